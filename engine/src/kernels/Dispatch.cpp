#include "hiromoji/Kernels.h"

#include "FastScan.h"

#include <cstdlib>

namespace hiromoji {

const std::vector<KernelInfo>& SupportedKernels()
{
    static const std::vector<KernelInfo> kernels = [] {
        std::vector<KernelInfo> list{{"reference", ScanBlock}, {"portable", ScanBlockPortable}};
        __builtin_cpu_init();
        bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("popcnt");
        if (avx2)
            list.push_back({"avx2", ScanBlockAvx2});
        if (avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
            list.push_back({"avx512", ScanBlockAvx512});
        return list;
    }();
    return kernels;
}

const KernelInfo* FindKernel(std::string_view name)
{
    for (const KernelInfo& kernel : SupportedKernels())
        if (kernel.Name == name)
            return &kernel;
    return nullptr;
}

ScanFunction BestScanner()
{
    static const ScanFunction chosen = [] {
        const char* forced = std::getenv("HIROMOJI_KERNEL");
        if (forced != nullptr)
            if (const KernelInfo* kernel = FindKernel(forced))
                return kernel->Scan;
        // AVX2 first: the AVX-512 kernel packs with the same shuffles and, measured
        // on AVX-512 parts without VBMI2, gains nothing over it.
        for (std::string_view name : {"avx2", "avx512", "portable"})
            if (const KernelInfo* kernel = FindKernel(name))
                return kernel->Scan;
        return SupportedKernels().front().Scan;
    }();
    return chosen;
}

} // namespace hiromoji
