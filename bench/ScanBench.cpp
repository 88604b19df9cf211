// Scan throughput in memory, one benchmark per kernel and input profile, and
// a plain copy of the same buffers through the same writer to read them against.
#include "hiromoji/Kernels.h"
#include "hiromoji/TextWriter.h"
#include "Profiles.h"

#include <benchmark/benchmark.h>

#include <cstring>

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

struct Profile {
    const char* Name;
    std::string Bytes;
};

const std::vector<Profile>& Profiles()
{
    constexpr size_t Size = 16 << 20;
    static const std::vector<Profile> profiles = {
        {"exe", bench::Executable(Size)}, {"random", bench::Random(Size)}, {"sjis", bench::JapaneseInNoise(Size)}};
    return profiles;
}

// The input in BlockSize pieces, as a run hands them over.
template <class Piece>
void ForEachBlock(const std::string& input, Piece piece)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    for (size_t at = 0; at < input.size(); at += BlockSize)
        piece(bytes + at, std::min(BlockSize, input.size() - at));
}

void ScanProfile(benchmark::State& state, ScanFunction scan, const std::string* input)
{
    NullSink sink;
    TextWriter writer(sink);
    for (auto _ : state) {
        ScanState scanState;
        ForEachBlock(*input, [&](const uint8_t* block, size_t n) { scan(scanState, block, n, writer); });
        writer.Flush();
    }
    benchmark::DoNotOptimize(sink.Total);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
}

void CopyProfile(benchmark::State& state, const std::string* input)
{
    std::string copy(input->size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), input->data(), input->size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
}

void RegisterScanRows()
{
    for (const KernelInfo& kernel : SupportedKernels())
        for (const Profile& profile : Profiles())
            benchmark::RegisterBenchmark(("Scan/" + std::string(kernel.Name) + "/" + profile.Name).c_str(),
                                         ScanProfile, kernel.Scan, &profile.Bytes)
                ->Unit(benchmark::kMillisecond);
}

// memcpy into the writer's buffer: what any scan of these buffers could at best reach.
void RegisterCopyRows()
{
    for (const Profile& profile : Profiles())
        benchmark::RegisterBenchmark((std::string("Copy/memcpy/") + profile.Name).c_str(), CopyProfile,
                                     &profile.Bytes)
            ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    RegisterCopyRows();
    RegisterScanRows();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
