/*
 * Finds the i386 DLLs in Wine's directory and hands each one, parsed, to a callback on several
 * threads. The paths are listed first by a look at each file's header, then workers claim them one
 * at a time, read the whole file and extract its executable sections and exported code addresses.
 * Parsing works on file bytes through a bounds-checked read that yields zero past the end, so a
 * damaged file ends in zeros and failed checks. If the directory is absent the list is empty and
 * the result is 0.
 */
#include "wine_dlls.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

const char kWineDir[] = "/usr/lib/i386-linux-gnu/wine/i386-windows";

// Zero past the end lets callers treat a cut-off field like an absent one.
template <typename T>
T Read(const std::vector<uint8_t>& f, size_t at) {
    T v{};
    if (at + sizeof(T) <= f.size()) std::memcpy(&v, f.data() + at, sizeof(T));
    return v;
}

// A limit of 0 means the whole file. An error gives an empty vector, and a short read is trimmed
// to what arrived.
std::vector<uint8_t> ReadFile(const std::string& path, size_t limit) {
    std::error_code ec;
    size_t size = static_cast<size_t>(std::filesystem::file_size(path, ec));
    if (ec) return {};
    if (limit && size > limit) size = limit;
    std::vector<uint8_t> f(size);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(size));
    f.resize(static_cast<size_t>(in.gcount()));
    return f;
}

// Offset of the PE header of an i386 DLL, or 0.
size_t PeHeader(const std::vector<uint8_t>& f) {
    if (Read<uint16_t>(f, 0) != 0x5A4D) return 0;
    const size_t pe = Read<uint32_t>(f, 0x3C);
    // A header offset of 0 cannot pass, since the file's start already holds 0x5A4D, so 0 is free
    // to mean failure.
    if (Read<uint32_t>(f, pe) != 0x00004550 || Read<uint16_t>(f, pe + 4) != 0x014C) return 0;
    if (!(Read<uint16_t>(f, pe + 22) & 0x2000)) return 0;  // IMAGE_FILE_DLL
    if (Read<uint16_t>(f, pe + 24) != 0x10B) return 0;     // PE32 optional header
    return pe;
}

}  // namespace

std::vector<std::string> WineDllPaths() {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(kWineDir, ec)) {
        if (!e.is_regular_file()) continue;
        // Reading 4096 bytes keeps the listing cheap. A DLL whose header lies beyond them is left
        // out.
        if (PeHeader(ReadFile(e.path().string(), 4096))) paths.push_back(e.path().string());
    }
    // Directory order is unspecified.
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool LoadWineDll(const std::string& path, WineDll* out) {
    const std::vector<uint8_t> f = ReadFile(path, 0);
    const size_t pe = PeHeader(f);
    if (!pe) return false;
    // Filled locally, so *out is untouched on failure.
    WineDll d;
    d.path = path;
    const size_t opt = pe + 24;
    d.imageBase = Read<uint32_t>(f, opt + 28);
    const uint32_t exportRva = Read<uint32_t>(f, opt + 96),
                   exportSize = Read<uint32_t>(f, opt + 100);
    const unsigned sections = Read<uint16_t>(f, pe + 6);
    const size_t table = opt + Read<uint16_t>(f, pe + 20);
    struct Section {
        uint32_t rva, size, raw, rawSize, flags;
    };
    std::vector<Section> all;
    for (unsigned i = 0; i < sections; ++i) {
        const size_t s = table + 40 * i;
        Section x{Read<uint32_t>(f, s + 12), Read<uint32_t>(f, s + 8), Read<uint32_t>(f, s + 20),
                  Read<uint32_t>(f, s + 16), Read<uint32_t>(f, s + 36)};
        all.push_back(x);
        if (!(x.flags & 0x20000000)) continue;  // IMAGE_SCN_MEM_EXECUTE
        // The smaller size drops file padding: 0x1234 bytes in 0x1400 on disk give 0x1234. Memory
        // beyond the file's data is not made up.
        size_t n = x.size ? std::min(x.size, x.rawSize) : x.rawSize;
        if (x.raw >= f.size()) continue;
        n = std::min(n, f.size() - x.raw);
        d.code.push_back({x.rva, std::vector<uint8_t>(f.begin() + x.raw, f.begin() + x.raw + n)});
    }
    // Searches all sections, not only executable ones, because the export tables may lie
    // elsewhere. Zero means not found.
    auto fileOffset = [&](uint32_t rva) -> size_t {
        for (const Section& s : all)
            if (rva >= s.rva && rva < s.rva + std::max(s.size, s.rawSize))
                return s.raw + (rva - s.rva);
        return 0;
    };
    if (exportRva && exportSize) {
        const size_t dir = fileOffset(exportRva);
        const uint32_t count = Read<uint32_t>(f, dir + 20);
        const size_t functions = fileOffset(Read<uint32_t>(f, dir + 28));
        for (uint32_t i = 0; dir && functions && i < count; ++i) {
            const uint32_t rva = Read<uint32_t>(f, functions + 4 * i);
            // An address inside the export directory itself names a forwarding string, not code.
            // Zero is an unused slot.
            if (rva == 0 || (rva >= exportRva && rva < exportRva + exportSize))
                continue;  // forwarder
            d.exportRvas.push_back(rva);
        }
        std::sort(d.exportRvas.begin(), d.exportRvas.end());
        // Several exports may share one routine, which should be checked once. unique needs the
        // sort before it.
        d.exportRvas.erase(std::unique(d.exportRvas.begin(), d.exportRvas.end()),
                           d.exportRvas.end());
    }
    *out = std::move(d);
    return true;
}

// fn runs concurrently for different worker numbers but never twice at once for the same one, so
// state indexed by that number needs no lock.
int ForEachWineDll(int workers, const std::function<void(const WineDll&, int)>& fn) {
    const std::vector<std::string> paths = WineDllPaths();
    std::atomic<size_t> next{0};
    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            // The atomic increment gives each index to one worker only. A file that fails to load
            // is skipped and not counted.
            for (size_t i; (i = next++) < paths.size();) {
                WineDll dll;
                if (!LoadWineDll(paths[i], &dll)) continue;
                ++loaded;
                fn(dll, w);
            }
        });
    // The threads use locals by reference, so all must end before returning. The caller can then
    // read its results without locking.
    for (std::thread& t : threads) t.join();
    return loaded;
}
