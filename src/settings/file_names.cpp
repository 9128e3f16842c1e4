#include "settings/file_names.h"

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The code point of the UTF-8 sequence at `p` and its length; length 0 when the sequence is
// not valid (a stray continuation, a cut or overlong sequence, a surrogate, beyond U+10FFFF).
struct CodePoint {
    unsigned value;
    int length;
};

CodePoint DecodeOne(const unsigned char* p) {
    const unsigned lead = p[0];
    if (lead < 0x80) return {lead, 1};
    int length = 0;
    unsigned value = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return {0, 0};  // a zero byte ends it here too
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
    return {value, length};
}

}  // namespace

IniNameKind KindOfIniName(const char* name) {
    if (name[0] == '\0') return IniNameKind::Empty;
    if (IsSeparator(name[0])) {
        return IsSeparator(name[1]) ? IniNameKind::Full : IniNameKind::Rooted;
    }
    if (IsLetter(name[0]) && name[1] == ':') {
        return IsSeparator(name[2]) ? IniNameKind::Full : IniNameKind::DriveRelative;
    }
    return IniNameKind::Relative;
}

bool ReadsAsUtf8(const char* text) {
    bool beyondAscii = false;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
        const CodePoint c = DecodeOne(p);
        if (c.length == 0) return false;
        beyondAscii = beyondAscii || c.length > 1;
        p += c.length;
    }
    return beyondAscii;
}
