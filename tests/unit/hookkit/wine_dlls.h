// The i386 PE DLLs Debian's wine32 installs: code nobody here wrote, for the differential tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CodeSection {
    uint32_t rva;
    std::vector<uint8_t> bytes;  // raw data, cut to the section's virtual size
};

struct WineDll {
    std::string path;
    uint32_t imageBase = 0;
    std::vector<CodeSection> code;     // executable sections
    std::vector<uint32_t> exportRvas;  // exported functions (forwarders left out)
};

// Every i386 DLL (by its PE header, whatever the file's extension) in the wine directory,
// sorted by path; empty when the directory is missing.
std::vector<std::string> WineDllPaths();
bool LoadWineDll(const std::string& path, WineDll* out);

// Loads the DLLs on `workers` threads, calling fn(dll, worker) for each; returns the count.
int ForEachWineDll(int workers, const std::function<void(const WineDll&, int)>& fn);
