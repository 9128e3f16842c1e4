// tuner_dump: every float the tuner shows, as hex bits, from this build of the core. Built
// natively and for WebAssembly (run in Node), so that a test can hold the two to the same bits.
//   tuner_dump preview INI
//   tuner_dump trace TRACE a|b|- [INI]
//   tuner_dump ini INI
//   tuner_dump lap CAPTURE INI [COMPARE_INI]
#include <cstdio>
#include <cstring>
#include <string>

#include "tuner_glue.h"

int main(int argc, char** argv) {
    std::string out;
    if (argc == 3 && std::strcmp(argv[1], "preview") == 0) {
        out = tuner::DumpPreview(argv[2]);
    } else if (argc == 3 && std::strcmp(argv[1], "ini") == 0) {
        out = tuner::DumpIni(argv[2]);
    } else if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "trace") == 0) {
        const char host = argv[3][0] == '-' ? 0 : argv[3][0];
        out = tuner::DumpTrace(argv[2], host, argc == 5 ? argv[4] : "");
    } else if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "lap") == 0) {
        out = tuner::DumpLapRun(argv[2], argv[3], argc == 5 ? argv[4] : "");
    } else {
        std::fprintf(stderr, "usage: tuner_dump preview INI | trace TRACE a|b|- [INI] | ini INI | "
                             "lap CAPTURE INI [COMPARE_INI]\n");
        return 2;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return out.compare(0, 6, "error:") == 0 ? 1 : 0;
}
