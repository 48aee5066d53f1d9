// ImageTable.cpp: the build's generator of the built-in image table. Draws the table (foundation/BuiltinImagesDraw.cpp)
// and writes it as the body of a C++ byte array, which foundation/BuiltinImages.cpp compiles into the program's data.
//   qv_imagetable <output .inc file>
#include "foundation/BuiltinImages.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> table = BuiltinImages_DrawTable();
    if (table.empty()) {
        std::fprintf(stderr, "%s: the table could not be drawn\n", argv[0]);
        return 1;
    }
    // Written beside the output and renamed over it, so a failed run never leaves half a table for the compiler.
    const std::string partial = std::string(argv[1]) + ".partial";
    std::FILE* f = std::fopen(partial.c_str(), "wb");
    if (!f) {
        std::perror(partial.c_str());
        return 1;
    }
    for (size_t i = 0; i < table.size(); ++i) std::fprintf(f, "%u,%s", unsigned(table[i]), i % 32 == 31 ? "\n" : "");
    std::fputc('\n', f);
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    if (std::fclose(f) != 0 || !written || std::rename(partial.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}
