// Scan throughput in memory, one benchmark per kernel and input profile.
#include "hiromoji/Kernels.h"
#include "NaiveDecode.h"
#include "hiromoji/TextWriter.h"
#include "Profiles.h"
#include "Score.h"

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

// The filter's share: every string that the five encodings find in the
// profile and that is long enough to be scored, scored once per iteration.
// Bytes processed are the profile's, so the rate reads against Scan's.
struct FoundStrings {
    std::vector<eval::Run> Runs;
    size_t InputBytes = 0;
};

void ScoreProfile(benchmark::State& state, const FoundStrings* found)
{
    for (auto _ : state) {
        size_t kept = 0;
        for (const eval::Run& r : found->Runs)
            kept += Keep(FilterRule{}, r.Utf8, r.Characters, Score(r.Utf8, r.End));
        benchmark::DoNotOptimize(kept);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * found->InputBytes));
    state.counters["strings"] = static_cast<double>(found->Runs.size());
}

FoundStrings FindStrings(const eval::NaiveDecoder& decoder, std::string_view input)
{
    FoundStrings found;
    found.InputBytes = input.size();
    for (eval::Enc e : eval::AllEncodings)
        decoder.Runs(e, input, [&](const eval::Run& r) {
            if (LongEnough(FilterRule{}, r.Utf8, r.Characters))
                found.Runs.push_back(r);
        });
    return found;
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
    static const eval::NaiveDecoder decoder;
    static std::vector<FoundStrings> found;
    for (const std::string& input : inputs)
        found.push_back(FindStrings(decoder, std::string_view(input).substr(0, 4 << 20)));
    for (size_t p = 0; p < std::size(inputs); ++p)
        benchmark::RegisterBenchmark(("Score/" + std::string(names[p])).c_str(), ScoreProfile, &found[p])
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
