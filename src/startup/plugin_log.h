// KRV.CameraMod.log in the INI's folder: written only when something the player asked for (a
// key, the capture) has something to say. The file is made new by the first line of a run.
#pragma once

// One line; a log that cannot be opened or written is left out.
void PluginLogLine(const char* line);
