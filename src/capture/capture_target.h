// Which capture targets are refused before they are opened.
#pragma once

// Whether `path` (in full, as GetFullPathNameA gives it) names a device rather than a file:
// the device namespace (\\.\), or a last part that Windows takes for a device in any folder
// and with any extension (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$; "COM1.csv",
// "nul .txt"). Writing to one can block for good (a serial port, a console nobody reads).
bool NamesDevice(const char* path);
