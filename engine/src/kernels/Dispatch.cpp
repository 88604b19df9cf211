#include "hiromoji/Kernels.h"

#include "ChunkScan.h"
#include "hiromoji/TextWriter.h"

#include <algorithm>
#include <cstdlib>

namespace hiromoji {

namespace {

// A block through a chunk kernel. Every lead byte is also a trail byte, so a
// held lead byte and the block's first byte, scanned as a one-byte block,
// either make the pair or leave nothing held; the chunks follow, the block's
// last bytes as a chunk of their own. A long block is worked in slices of
// BlockSize, so that the room reserved in the writer, twice the input, stays
// small whatever the block's size.
void ScanWithChunks(ChunkFunction chunks, ScanState& state, const uint8_t* block, size_t n, TextWriter& output)
{
    const uint8_t* p = block;
    const uint8_t* end = block + n;
    if (state.PendingLead && p < end)
        ScanBlock(state, p++, 1, output);
    state.PendingLead = false;
    ChunkCarry carry{state.AtLineStart ? 0u : 1u, 0, false};
    for (bool last = false; !last;) {
        // One byte past the slice: the last chunk looks at the byte after it.
        size_t left = static_cast<size_t>(end - p);
        size_t part = std::min(left, BlockSize + 1);
        last = part == left;
        uint8_t* out = output.Reserve(2 * part + ChunkSize);
        p += chunks(carry, p, part, out, output.UsesCrLf(), last);
        output.Commit(out);
    }
    state.AtLineStart = carry.AfterText == 0;
    if (carry.LeadHeld) {
        state.PendingLead = true;
        state.PendingByte = end[-1];
    }
}

template <ChunkFunction Chunks>
void ScanBlockWith(ScanState& state, const uint8_t* block, size_t n, TextWriter& output)
{
    ScanWithChunks(Chunks, state, block, n, output);
}

} // namespace

const std::vector<KernelInfo>& SupportedKernels()
{
    static const std::vector<KernelInfo> kernels = [] {
        std::vector<KernelInfo> list{{"reference", ScanBlock}, {"portable", ScanBlockWith<ScanChunksPortable>}};
        __builtin_cpu_init();
        bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("popcnt");
        if (avx2)
            list.push_back({"avx2", ScanBlockWith<ScanChunksAvx2>});
        bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
        if (avx512)
            list.push_back({"avx512", ScanBlockWith<ScanChunksAvx512>});
        if (avx512 && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx512vbmi") &&
            __builtin_cpu_supports("avx512vbmi2"))
            list.push_back({"vbmi2", ScanBlockWith<ScanChunksVbmi2>});
        return list;
    }();
    return kernels;
}

std::string SupportedKernelNames()
{
    std::string names;
    for (const KernelInfo& kernel : SupportedKernels())
        names.append(names.empty() ? "" : ", ").append(kernel.Name);
    return names;
}

const KernelInfo* FindKernel(std::string_view name)
{
    for (const KernelInfo& kernel : SupportedKernels())
        if (kernel.Name == name)
            return &kernel;
    return nullptr;
}

const KernelInfo& FastestKernel()
{
    // VBMI2 packs a chunk in one instruction. Then AVX2: the AVX-512 kernel
    // packs with the same shuffles and, measured on AVX-512 parts without
    // VBMI2, gained nothing over it. (Forced on a Zen 5 part, which runs
    // VBMI2, it is now the faster of the two; no part without VBMI2 was at
    // hand to measure the order again.)
    for (std::string_view name : {"vbmi2", "avx2", "avx512", "portable"})
        if (const KernelInfo* kernel = FindKernel(name))
            return *kernel;
    return SupportedKernels().front();
}

KernelChoice ChooseKernel()
{
    const char* forced = std::getenv(KernelVariable);
    if (forced == nullptr)
        return {&FastestKernel(), {}};
    return {FindKernel(forced), forced};
}

ScanFunction BestScanner()
{
    static const ScanFunction chosen = [] {
        KernelChoice choice = ChooseKernel();
        return choice.Kernel != nullptr ? choice.Kernel->Scan : FastestKernel().Scan;
    }();
    return chosen;
}

} // namespace hiromoji
