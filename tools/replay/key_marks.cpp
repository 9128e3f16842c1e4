/*
 * Turns each key mark into a switch that names a settings file and a key state; the compare path
 * is looked up once, when the object is made, and one note is kept until taken if that path is
 * missing.
 */
#include "replay/key_marks.h"

#include "settings/key_names.h"
#include "settings/settings.h"

KeyMarks::KeyMarks(const char* ini) : ini_(ini) {
    char path[1024];
    if (ini_ != nullptr && ReadCompareFile(ini_, path, sizeof path)) {
        compareFile_ = path;
        haveCompareFile_ = true;
    }
}

SettingsSwitch KeyMarks::Switch(const TraceKeyMark& k) {
    SettingsSwitch sw{};
    sw.frame = k.frame;
    sw.file = ini_;
    sw.key = true;
    sw.keyState = (k.gameView ? kKeyGameView : 0u) | (k.compareFile ? kKeyCompareFile : 0u);
    // The count, from 1, sets apart two marks with equal choices.
    sw.keyState += ++count_ * kKeySwitchStep;
    if (k.compareFile && haveCompareFile_) {
        sw.file = compareFile_.c_str();
    } else if (k.compareFile && !noted_) {
        note_ = "frame " + std::to_string(k.frame) +
                ": the capture switched to CompareFile, which the settings file does not name: "
                "the first settings stay";
        noted_ = true;
    }
    return sw;
}

std::string KeyMarks::TakeNote() {
    std::string note;
    note.swap(note_);
    return note;
}
