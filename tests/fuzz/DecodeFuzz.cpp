// Differential fuzzing of the decoders of -e: every reading, through every
// kernel the build has, fed the same bytes cut into blocks at places the
// fuzzer chooses, must report exactly the reference decoder's runs, cut into
// pieces where the piece rule says, less the runs of ASCII only below their
// own minimum. The first four input bytes are the cut lengths (1 to 256,
// used in turn), the fifth the minimum of characters (1 to 8, low three
// bits) and for runs of ASCII only (0 to 7, the next three), the sixth the
// piece size (1 to 64 bytes, so that pieces happen); the rest is the data.
#include "FuzzSupport.h"
#include "Decoders.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

using namespace hiromoji;

namespace {

const CharTables& Tables()
{
    static const CharTables tables = [] {
        std::string error;
        std::optional<CharTables> loaded = LoadCharTables(error);
        if (!loaded) {
            std::fprintf(stderr, "decode-fuzz: %s\n", error.c_str());
            __builtin_trap();
        }
        return std::move(*loaded);
    }();
    return tables;
}

class Collect final : public RunSink {
public:
    void Found(const TextRun& run) override
    {
        ReferenceRun piece{run.Offset, run.Length, std::string(run.Utf8()), run.Characters, run.Terminator};
        if (run.Continues)
            piece.Terminator = NoTerminator;
        Pieces.push_back(std::move(piece));
    }
    std::vector<ReferenceRun> Pieces;
};

} // namespace

using hiromoji::fuzz::PrintLiteral;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const uint8_t* cuts = data;
    uint64_t min = 1 + data[4] % 8;
    DecoderOptions options;
    options.MinAsciiCharacters = (data[4] >> 3) % 8;
    options.PieceBytes = 1 + data[5] % 64;
    const uint8_t* bytes = data + 6;
    size_t n = size - 6;
    std::string_view input(reinterpret_cast<const char*>(bytes), n);
    for (Reading reading : AllReadings(AllEncodings)) {
        std::vector<ReferenceRun> expected;
        for (const ReferenceRun& run : ReferenceRuns(reading, Tables(), input, min)) {
            std::vector<ReferenceRun> pieces = ReferencePieces(reading, Tables(), input, run, min, options.PieceBytes);
            bool ascii = std::all_of(run.Utf8.begin(), run.Utf8.end(), [](char c) { return (c & 0x80) == 0; });
            if (pieces.size() > 1 || !ascii || run.Characters >= options.MinAsciiCharacters)
                expected.insert(expected.end(), pieces.begin(), pieces.end());
        }
        for (DecodeKernel kernel : SupportedDecodeKernels()) {
            options.Kernel = kernel;
            Decoder decoder(reading, Tables(), min, options);
            Collect sink;
            for (size_t at = 0, turn = 0; at < n; ++turn) {
                size_t block = std::min<size_t>(n - at, 1 + cuts[turn % 4]);
                decoder.Scan(bytes + at, block, sink);
                at += block;
            }
            decoder.Finish(sink);
            if (sink.Pieces != expected) {
                std::fprintf(stderr, "reading %s, kernel %.*s: %zu pieces where the reference has %zu\n",
                             ReadingName(reading).c_str(), static_cast<int>(DecodeKernelName(kernel).size()),
                             DecodeKernelName(kernel).data(), sink.Pieces.size(), expected.size());
                PrintLiteral(data, size);
                __builtin_trap();
            }
        }
    }
    return 0;
}
