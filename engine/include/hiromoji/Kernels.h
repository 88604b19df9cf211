// The scanners the build has, and the choice among them. The choice is made
// once, from what the processor supports; HIROMOJI_KERNEL=<name> forces one,
// so tests and benchmarks can run each.
#pragma once

#include "hiromoji/Run.h"

#include <string_view>
#include <vector>

namespace hiromoji {

struct KernelInfo {
    std::string_view Name;
    ScanFunction Scan;
};

// Every scanner this processor can run, the reference one first.
const std::vector<KernelInfo>& SupportedKernels();

// nullptr when the name is unknown or the processor cannot run it.
const KernelInfo* FindKernel(std::string_view name);

// The forced scanner if HIROMOJI_KERNEL names one, otherwise the fastest.
ScanFunction BestScanner();

} // namespace hiromoji
