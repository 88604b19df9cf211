// Scan throughput in memory, one benchmark per kernel and input profile.
#include "hiromoji/Kernels.h"
#include "hiromoji/TextWriter.h"
#include "Profiles.h"

#include <benchmark/benchmark.h>

using namespace hiromoji;

namespace {

class NullSink final : public ByteSink {
public:
    int Write(const uint8_t* data, size_t n) override
    {
        benchmark::DoNotOptimize(data);
        Total += n;
        return 0;
    }
    size_t Total = 0;
};

void ScanProfile(benchmark::State& state, ScanFunction scan, const std::string* input)
{
    NullSink sink;
    TextWriter writer(sink);
    for (auto _ : state) {
        ScanState scanState;
        const auto* bytes = reinterpret_cast<const uint8_t*>(input->data());
        for (size_t at = 0; at < input->size(); at += BlockSize)
            scan(scanState, bytes + at, std::min(BlockSize, input->size() - at), writer);
        writer.Flush();
    }
    benchmark::DoNotOptimize(sink.Total);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
}

} // namespace

int main(int argc, char** argv)
{
    constexpr size_t Size = 16 << 20;
    static const std::string inputs[] = {bench::Executable(Size), bench::Random(Size), bench::JapaneseInNoise(Size)};
    static const char* names[] = {"exe", "random", "sjis"};
    for (const KernelInfo& kernel : SupportedKernels())
        for (size_t p = 0; p < std::size(inputs); ++p)
            benchmark::RegisterBenchmark(("Scan/" + std::string(kernel.Name) + "/" + names[p]).c_str(), ScanProfile,
                                         kernel.Scan, &inputs[p])
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
