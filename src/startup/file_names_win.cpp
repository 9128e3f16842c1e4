/*
 * Turns file names from the INI's bytes or the ANSI settings path into full UTF-16 paths, opens,
 * queries and deletes files through them, and spells them back in ANSI or UTF-8. The one shared
 * state is the settings file's wide path: names from the INI and files beside it are placed by its
 * folder, so it has to be set before those are resolved. Paths are held without an added long-path
 * prefix, which goes on only for the system call itself. An empty path stands for no path, and the
 * file calls here fail on it.
 */
#include "startup/file_names_win.h"

#include <string.h>

#include "settings/file_names.h"
#include "settings/settings.h"
#include "startup/plugin_log.h"

namespace {

WidePath SettingsWide{};

size_t Length(const WCHAR* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// The text of the INI (GetPrivateProfileStringA's bytes) in UTF-16.
bool WideFromIniText(const char* text, WidePath& out) {
    // A text that is not valid in the chosen code page fails instead of yielding a path with
    // replaced characters. The -1 counts the NUL, so even an empty text converts with n = 1.
    const UINT codePage = ReadsAsUtf8(text) ? CP_UTF8 : CP_ACP;
    const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, -1, out.text,
                                      static_cast<int>(kWidePathChars));
    if (n <= 0) out.text[0] = 0;
    return n > 0;
}

// `a` followed by `b` in `out`; false when the whole does not fit.
bool Join(const WCHAR* a, size_t aLength, const WCHAR* b, WidePath& out) {
    const size_t bLength = Length(b);
    // The sum leaves out the NUL, so equality is already one character too many.
    if (aLength + bLength >= kWidePathChars) return false;
    // `a` may be the text of `out` itself, as when AnsiNameOf extends shortName in place. `b` must
    // lie elsewhere, since this first move could overwrite it.
    memmove(out.text, a, aLength * sizeof(WCHAR));
    memmove(out.text + aLength, b, (bLength + 1) * sizeof(WCHAR));
    return true;
}

// `path` with "\\?\" in front when it is too long for the plain calls; false when it does not fit.
bool ForLongCalls(const WidePath& path, WCHAR (&out)[kWidePathChars + 8]) {
    const WCHAR* p = path.text;
    size_t at = 0;
    switch (LongPrefixFor(p, Length(p))) {
        case LongPrefix::None:
            break;
        case LongPrefix::Drive:
            memcpy(out, L"\\\\?\\", 4 * sizeof(WCHAR));
            at = 4;
            break;
        case LongPrefix::Unc:
            memcpy(out, L"\\\\?\\UNC", 7 * sizeof(WCHAR));
            at = 7;
            ++p;  // "\\server" becomes "\\?\UNC\server"
            break;
    }
    const size_t rest = Length(p);
    // The 8 spare characters cover the longest prefix: Unc adds 7 and drops one backslash, 6 in
    // all, and Drive adds 4.
    if (at + rest >= sizeof out / sizeof out[0]) return false;
    memcpy(out + at, p, (rest + 1) * sizeof(WCHAR));
    return true;
}

// `path` in the ANSI code page when every character of it has its own byte there.
bool CleanAnsi(const WCHAR* path, char (&out)[MAX_PATH]) {
    BOOL defaulted = FALSE;
    // Without this flag a character could become a mere look-alike, and the result would name a
    // different file.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, out, MAX_PATH,
                                      nullptr, &defaulted);
    if (n <= 0 || defaulted) out[0] = '\0';
    return n > 0 && !defaulted;
}

// The short name of `path` (which must exist), without any "\\?\".
bool ShortName(const WidePath& path, WidePath& out) {
    WCHAR long_[kWidePathChars + 8];
    if (!ForLongCalls(path, long_)) return false;
    WCHAR got[kWidePathChars + 8];
    const DWORD n = GetShortPathNameW(long_, got, kWidePathChars + 8);
    // When the buffer is too small, the call returns the size needed instead of 0, so both cases
    // are refused.
    if (n == 0 || n >= kWidePathChars + 8) return false;
    const WCHAR* p = got;
    // Tested before the shorter prefix, which would match here too: "\\?\UNC\server\share" becomes
    // "\\server\share".
    if (memcmp(p, L"\\\\?\\UNC\\", 8 * sizeof(WCHAR)) == 0) return Join(L"\\\\", 2, p + 8, out);
    if (memcmp(p, L"\\\\?\\", 4 * sizeof(WCHAR)) == 0) p += 4;
    return Join(p, Length(p), L"", out);
}

}  // namespace

WidePath SettingsFileWide() {
    if (SettingsWide.text[0] != 0) return SettingsWide;
    WidePath named{}, full{};
    const char* ansi = SettingsFilePath();
    if (ansi[0] == '\0' ||
        MultiByteToWideChar(CP_ACP, 0, ansi, -1, named.text, static_cast<int>(kWidePathChars)) <= 0)
        return WidePath{};
    // This fallback is not stored, so a relative name is taken from the current directory at each
    // call.
    const DWORD n = GetFullPathNameW(named.text, kWidePathChars, full.text, nullptr);
    return n != 0 && n < kWidePathChars ? full : WidePath{};
}

void SetSettingsFileWide(const WidePath& path) {
    SettingsWide = path;
}

bool FolderOf(const WidePath& path, WidePath& out) {
    const size_t folder = FolderLength(path.text);
    return folder != 0 && Join(path.text, folder, L"", out);
}

NameResult ResolveIniName(const char* text, WidePath& out) {
    // Emptied first, so that `out` holds a path only when the result is Resolved; CompareFileNamed
    // relies on this.
    out.text[0] = 0;
    const IniNameKind kind = KindOfIniName(text);
    if (kind == IniNameKind::Empty) return NameResult::Empty;
    if (kind == IniNameKind::DriveRelative) return NameResult::DriveRelative;
    const WidePath ini = SettingsFileWide();
    // Checked whatever the kind of name, so without a settings folder even a full path is
    // Unusable.
    if (FolderLength(ini.text) == 0) return NameResult::Unusable;
    WidePath name, joined;
    if (!WideFromIniText(text, name) ||
        !Join(ini.text, JoinPoint(ini.text, kind), name.text, joined))
        return NameResult::TooLong;
    const DWORD n = GetFullPathNameW(joined.text, kWidePathChars, out.text, nullptr);
    if (n != 0 && n < kWidePathChars) return NameResult::Resolved;
    out.text[0] = 0;
    // Zero is a failed call; any other value here is the size the full path would have needed.
    return n == 0 ? NameResult::Unusable : NameResult::TooLong;
}

bool BesideSettings(const char* leaf, WidePath& out) {
    WidePath folder;
    if (!FolderOf(SettingsFileWide(), folder)) return false;
    const size_t at = Length(folder.text);
    const size_t n = strlen(leaf);
    if (at + n >= kWidePathChars) return false;
    out = folder;
    // Each byte becomes one UTF-16 unit, which suits ASCII leaf names; the cast prevents sign
    // extension, and i == n copies the NUL.
    for (size_t i = 0; i <= n; ++i) out.text[at + i] = static_cast<unsigned char>(leaf[i]);
    return true;
}

HANDLE OpenWide(const WidePath& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    WCHAR name[kWidePathChars + 8];
    if (path.text[0] == 0 || !ForLongCalls(path, name)) {
        // Callers such as StartCapture report GetLastError, so a refusal made before any system
        // call must set it too.
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
}

DWORD AttributesWide(const WidePath& path) {
    WCHAR name[kWidePathChars + 8];
    if (path.text[0] == 0 || !ForLongCalls(path, name)) return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(name);
}

bool AnsiNameOf(const WidePath& path, char (&out)[MAX_PATH]) {
    out[0] = '\0';
    if (path.text[0] == 0) return false;
    if (Length(path.text) < MAX_PATH && CleanAnsi(path.text, out)) return true;
    // The folder's short name (asked without its last backslash, given back with it), then
    // the file's own name.
    const size_t leaf = FolderLength(path.text);
    WidePath folder, shortName;
    // Only the folder has to exist for this try, so it also serves a file not yet created. A file
    // directly under the root has no folder name to shorten.
    if (leaf > RootLength(path.text) + 1 && Join(path.text, leaf - 1, L"", folder) &&
        ShortName(folder, shortName)) {
        size_t n = Length(shortName.text);
        if (n > 0 && !IsPathSeparator(shortName.text[n - 1]) &&
            Join(shortName.text, n, L"\\", shortName))
            ++n;
        if (Join(shortName.text, n, path.text + leaf, shortName) &&
            Length(shortName.text) < MAX_PATH && CleanAnsi(shortName.text, out))
            return true;
    }
    // Shortens the file's own name as well, which works only when the file exists.
    if (ShortName(path, shortName) && Length(shortName.text) < MAX_PATH &&
        CleanAnsi(shortName.text, out))
        return true;
    out[0] = '\0';
    return false;
}

bool DeleteWide(const WidePath& path) {
    WCHAR name[kWidePathChars + 8];
    return path.text[0] != 0 && ForLongCalls(path, name) && DeleteFileW(name) != 0;
}

bool SamePathText(const WidePath& a, const WidePath& b) {
    // Ignores case without regard to locale, and compares spelling only: one file under two names
    // counts as different, which is why Refusal also uses SameFile.
    return a.text[0] != 0 && CompareStringOrdinal(a.text, -1, b.text, -1, TRUE) == CSTR_EQUAL;
}

void AnsiSpelling(const WidePath& path, char* out, int size) {
    // Best-fit characters are allowed here, unlike in CleanAnsi, so the result may not name the
    // same file.
    if (WideCharToMultiByte(CP_ACP, 0, path.text, -1, out, size, nullptr, nullptr) <= 0)
        out[0] = '\0';
}

size_t AppendPathToLine(char* line, size_t at, size_t size, const WidePath& path) {
    // A UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair takes 4 for two units), so a
    // whole path fits.
    char utf8[3 * kWidePathChars];
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, path.text, -1, utf8, sizeof utf8, nullptr, nullptr);
    if (n <= 0) utf8[0] = '\0';
    return AppendToLine(line, at, size, utf8);
}
