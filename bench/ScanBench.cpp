// Scan throughput in memory, one benchmark per kernel and input profile, and
// memcpy of the same buffers to read them against (Copy/memcpy/<profile>);
// then the decoders of -e, per encoding (all its readings over the same
// blocks) and all seven readings together, as Decode/<encoding>/<profile>;
// then the filter's cost (Score/<profile>) and -e all through the whole
// pipeline (Strings/<profile>).
#include "hiromoji/Kernels.h"
#include "hiromoji/TextWriter.h"
#include "Decoders.h"
#include "Pipeline.h"
#include "Profiles.h"
#include "Score.h"

#include <benchmark/benchmark.h>

#include <cstdio>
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

void CopyProfile(benchmark::State& state, const std::string* input)
{
    std::string copy(input->size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), input->data(), input->size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
}

// A copy to a buffer of the input's size: what no scan of these bytes can beat.
void RegisterCopyRows(const std::vector<std::string>& inputs)
{
    for (size_t p = 0; p < inputs.size(); ++p)
        benchmark::RegisterBenchmark(("Copy/memcpy/" + std::string(bench::ProfileNames[p])).c_str(), CopyProfile,
                                     &inputs[p])
            ->Unit(benchmark::kMillisecond);
}

// Counts the runs; with Text, asks each for its UTF-8 (as a printer of
// every run would). Without, a block's whole runs are taken as a batch, as
// the filter's first look takes them, not one call each.
class CountingSink final : public RunSink {
public:
    explicit CountingSink(bool text) : Text(text) {}
    void Found(const TextRun& run) override
    {
        std::string_view bytes = Text ? run.Utf8() : run.Bytes;
        benchmark::DoNotOptimize(bytes.data());
        ++Runs;
        Bytes += bytes.size();
    }
    void FoundWholes(const WholeRuns& runs) override
    {
        if (Text) {
            RunSink::FoundWholes(runs);
            return;
        }
        for (const Segment* s = runs.First; s != runs.Last; ++s)
            Bytes += runs.BytesOf(*s).size();
        Runs += static_cast<uint64_t>(runs.Last - runs.First);
    }
    const bool Text;
    uint64_t Runs = 0, Bytes = 0;
};

struct DecodeCase {
    std::vector<Reading> Readings;
    DecodeKernel Kernel;
    bool Text;
    const std::string* Input;
    uint64_t Min = 4, MinAscii = 0;
};

// Every reading's decoder takes each block in turn, as a run over a file would.
void DecodeProfile(benchmark::State& state, const CharTables* tables, DecodeCase c)
{
    DecoderOptions options;
    options.Kernel = c.Kernel;
    options.MinAsciiCharacters = c.MinAscii;
    std::vector<Decoder> decoders;
    for (Reading reading : c.Readings)
        decoders.emplace_back(reading, *tables, c.Min, options);
    CountingSink sink(c.Text);
    for (auto _ : state) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.Input->data());
        for (size_t at = 0; at < c.Input->size(); at += BlockSize)
            for (Decoder& decoder : decoders)
                decoder.Scan(bytes + at, std::min(BlockSize, c.Input->size() - at), sink);
        for (Decoder& decoder : decoders)
            decoder.Finish(sink);
    }
    state.counters["runs"] = static_cast<double>(sink.Runs) / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(sink.Bytes) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.Input->size()));
}

// How the filter rows judge each run: not at all (the decoding alone), by
// the score of every run, or as the -e scanner does (the quick look, then
// the score of the few that pass).
enum class Judge { None, Full, Quick };

class JudgingSink final : public RunSink {
public:
    JudgingSink(Judge judge, const CharTables& tables) : How(judge), Quick(Rule, tables) {}
    void Found(const TextRun& run) override
    {
        ++Runs;
        if (How == Judge::None)
            return;
        const Ending ending = EndingOf(run.Terminator, IsUtf16(run.Source.Source));
        if (How == Judge::Quick && !Quick.MayKeep(run.Source, run.Bytes, run.Characters, ending))
            return;
        ++Scored;
        std::string_view utf8 = run.Utf8();
        if (LongEnough(Rule, utf8, run.Characters))
            Kept += Score(utf8, ending) >= Rule.MinScore;
    }
    const Judge How;
    const FilterRule Rule;
    const QuickFilter Quick;
    uint64_t Runs = 0, Scored = 0, Kept = 0;
};

// The seven readings at the filter's minimum of 2 characters over the
// profile. The filter's cost is Score/ less Unscored/; Score-full/ is what
// it cost before the quick look.
void FilterProfile(benchmark::State& state, const CharTables* tables, Judge judge, const std::string* input)
{
    std::vector<Decoder> decoders;
    for (Reading reading : AllReadings(AllEncodings))
        decoders.emplace_back(reading, *tables, 2);
    JudgingSink sink(judge, *tables);
    for (auto _ : state) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(input->data());
        for (size_t at = 0; at < input->size(); at += BlockSize)
            for (Decoder& decoder : decoders)
                decoder.Scan(bytes + at, std::min(BlockSize, input->size() - at), sink);
        for (Decoder& decoder : decoders)
            decoder.Finish(sink);
    }
    const auto perRun = [&](uint64_t n) { return static_cast<double>(n) / static_cast<double>(state.iterations()); };
    state.counters["runs"] = perRun(sink.Runs);
    state.counters["scored"] = perRun(sink.Scored);
    state.counters["kept"] = perRun(sink.Kept);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
}

// -e all --format=json in memory, filter on, to a sink that drops the bytes.
void StringsProfile(benchmark::State& state, std::shared_ptr<const StringTables> tables, const std::string* input)
{
    PipelineOptions options;
    options.Encodings.assign(AllEncodings.begin(), AllEncodings.end());
    options.ScoreFilter = true;
    options.Output = Format::Json;
    options.Writes = TextEncoding::Utf8;
    NullSink sink;
    for (auto _ : state) {
        TextWriter writer(sink, LineEnd::Lf);
        Pipeline pipeline(options, tables);
        pipeline.BeginFile({"bench"}, writer);
        const auto* bytes = reinterpret_cast<const uint8_t*>(input->data());
        for (size_t at = 0; at < input->size(); at += BlockSize)
            pipeline.Scan(bytes + at, std::min(BlockSize, input->size() - at), writer);
        pipeline.EndFile(writer);
        writer.Flush();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
}

void AddFilterRows(const CharTables* tables, const std::vector<std::string>& inputs)
{
    std::string error;
    static std::shared_ptr<const StringTables> strings =
        LoadStringTables({AllEncodings.begin(), AllEncodings.end()}, error);
    for (size_t p = 0; p < inputs.size(); ++p) {
        const std::string profile(bench::ProfileNames[p]);
        const std::pair<const char*, Judge> rows[] = {
            {"Unscored/", Judge::None}, {"Score/", Judge::Quick}, {"Score-full/", Judge::Full}};
        for (const auto& [name, judge] : rows)
            benchmark::RegisterBenchmark((name + profile).c_str(), FilterProfile, tables, judge, &inputs[p])
                ->Unit(benchmark::kMillisecond);
        if (strings)
            benchmark::RegisterBenchmark(("Strings/" + profile).c_str(), StringsProfile, strings, &inputs[p])
                ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    constexpr size_t Size = 16 << 20;
    static std::vector<std::string> inputs;
    for (std::string_view name : bench::ProfileNames)
        inputs.push_back(bench::Profile(name, Size));
    RegisterCopyRows(inputs);
    for (const KernelInfo& kernel : SupportedKernels())
        for (size_t p = 0; p < inputs.size(); ++p)
            benchmark::RegisterBenchmark(("Scan/" + std::string(kernel.Name) + "/" + std::string(bench::ProfileNames[p])).c_str(),
                                         ScanProfile, kernel.Scan, &inputs[p])
                ->Unit(benchmark::kMillisecond);

    std::string error;
    static std::optional<CharTables> tables = LoadCharTables(error);
    if (!tables) {
        std::fprintf(stderr, "scan-bench: %s\n", error.c_str());
        return 1;
    }
    // Decode/: where the strings are (offsets, lengths, characters, bytes);
    // DecodeText/: the same with every string's UTF-8 made; Decode-portable/:
    // the portable kernel, where AVX2 is the best; Decode-filter/: the
    // minimums the -e scanner sets under its filter (2 characters, 4 for
    // runs of ASCII only).
    auto add = [&](const std::string& name, std::vector<Reading> readings, DecodeKernel kernel, bool text,
                   const std::string* input, uint64_t min = 4, uint64_t minAscii = 0) {
        benchmark::RegisterBenchmark(name.c_str(), DecodeProfile, &*tables,
                                     DecodeCase{std::move(readings), kernel, text, input, min, minAscii})
            ->Unit(benchmark::kMillisecond);
    };
    for (size_t p = 0; p < inputs.size(); ++p) {
        std::string profile(bench::ProfileNames[p]);
        for (bool text : {false, true}) {
            std::string prefix = text ? "DecodeText/" : "Decode/";
            for (Encoding encoding : AllEncodings)
                add(prefix + std::string(EncodingName(encoding)) + "/" + profile, AllReadings(std::array{encoding}),
                    BestDecodeKernel(), text, &inputs[p]);
            add(prefix + "all/" + profile, AllReadings(AllEncodings), BestDecodeKernel(), text, &inputs[p]);
        }
        if (BestDecodeKernel() != DecodeKernel::Portable)
            add("Decode-portable/all/" + profile, AllReadings(AllEncodings), DecodeKernel::Portable, false, &inputs[p]);
        add("Decode-filter/all/" + profile, AllReadings(AllEncodings), BestDecodeKernel(), false, &inputs[p], 2, 4);
    }
    AddFilterRows(&*tables, inputs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
