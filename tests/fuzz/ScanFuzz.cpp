// Differential fuzzing: every scanner the build has, fed the same bytes cut
// into blocks at places the fuzzer chooses, must give the reference
// scanner's bytes on the whole sequence, with either line end. The first four input bytes are the
// cut lengths (1 to 256, used in turn); the rest is the data.
#include "FuzzSupport.h"
#include "hiromoji/Kernels.h"
#include "hiromoji/TextWriter.h"

#include <cstdio>
#include <string>

using namespace hiromoji;

namespace {

std::string ScanCut(ScanFunction scan, LineEnd lineEnd, const uint8_t* cuts, const uint8_t* data, size_t n,
                    ScanState& state)
{
    MemorySink sink;
    TextWriter writer(sink, lineEnd, 512);
    for (size_t at = 0, turn = 0; at < n; ++turn) {
        size_t size = std::min<size_t>(n - at, 1 + cuts[turn % 4]);
        scan(state, data + at, size, writer);
        at += size;
    }
    writer.Flush();
    return sink.Bytes;
}

} // namespace

using hiromoji::fuzz::PrintLiteral;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t* cuts = data;
    for (LineEnd lineEnd : {LineEnd::CrLf, LineEnd::Lf}) {
        ScanState referenceState;
        std::string reference = ScanCut(ScanBlock, lineEnd, cuts, data + 4, size - 4, referenceState);
        for (const KernelInfo& kernel : SupportedKernels()) {
            ScanState state;
            std::string out = ScanCut(kernel.Scan, lineEnd, cuts, data + 4, size - 4, state);
            if (out != reference || !(state == referenceState)) {
                std::fprintf(stderr, "kernel %.*s differs from the reference scanner (%s)\n",
                             static_cast<int>(kernel.Name.size()), kernel.Name.data(),
                             lineEnd == LineEnd::CrLf ? "CR LF" : "LF");
                PrintLiteral(data, size);
                __builtin_trap();
            }
        }
    }
    return 0;
}
