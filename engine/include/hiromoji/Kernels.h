// The scanners the build has, and the choice among them. The choice is made
// once, from what the processor supports; HIROMOJI_KERNEL=<name> forces one,
// so tests and benchmarks can run each. A name that is unknown, or that this
// processor cannot run, is an error for the front end to report: never a
// silent fall-back.
#pragma once

#include "hiromoji/Scan.h"

#include <string>
#include <string_view>
#include <vector>

namespace hiromoji {

struct KernelInfo {
    std::string_view Name;
    ScanFunction Scan;
};

inline constexpr const char* KernelVariable = "HIROMOJI_KERNEL";

// Every scanner this processor can run, the reference one first.
const std::vector<KernelInfo>& SupportedKernels();

// Their names, "reference, portable, ...", for a message that lists them.
std::string SupportedKernelNames();

// nullptr when the name is unknown or the processor cannot run it.
const KernelInfo* FindKernel(std::string_view name);

// The fastest scanner this processor can run.
const KernelInfo& FastestKernel();

// What HIROMOJI_KERNEL asks for: Kernel is null when it names no supported
// kernel, and Forced is the name it gave (empty when it is unset).
struct KernelChoice {
    const KernelInfo* Kernel;
    std::string_view Forced;
};
KernelChoice ChooseKernel();

// The kernel ChooseKernel gives; front ends refuse a bad name before a run.
ScanFunction BestScanner();

} // namespace hiromoji
