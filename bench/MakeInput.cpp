// Writes one of the benchmark profiles to a file: make-input PROFILE BYTES FILE
#include "Profiles.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make-input exe|random|sjis|utf16le|utf8|eucjp BYTES FILE\n");
        return 2;
    }
    // Profile gives an empty string for an unknown name and also for a BYTES of 0, which strtoull
    // returns for non-numeric text; both end here with status 2.
    std::string bytes = hiromoji::bench::Profile(argv[1], std::strtoull(argv[2], nullptr, 10));
    if (bytes.empty()) {
        std::fprintf(stderr, "make-input: unknown profile '%s'\n", argv[1]);
        return 2;
    }
    std::FILE* file = std::fopen(argv[3], "wb");
    // Failing to open, write or close each exits with status 1.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
