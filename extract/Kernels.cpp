/*
 * Lists the scanners this build offers, finds one by name, and picks the scanner a run uses. That
 * is the one named by HIROMOJI_KERNEL when the name is listed, otherwise the last in the list.
 */
#include "Kernels.h"

#include <cstdlib>

namespace hiromoji {

const std::vector<KernelInfo>& SupportedKernels()
{
    static const std::vector<KernelInfo> kernels = [] {
        std::vector<KernelInfo> list{{"reference", ScanBlock}};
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
    // Chosen once, on the first call, so later changes to the environment are not seen.
    static const ScanFunction chosen = [] {
        const char* forced = std::getenv("HIROMOJI_KERNEL");
        if (forced != nullptr)
            if (const KernelInfo* kernel = FindKernel(forced))
                return kernel->Scan;
        return SupportedKernels().back().Scan;
    }();
    return chosen;
}

} // namespace hiromoji
