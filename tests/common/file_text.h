// A file's bytes as a string (empty when it cannot be opened), for tests that check what the
// plug-in wrote.
#pragma once

#include <cstdio>
#include <string>

inline std::string ReadAll(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}
