// The evaluation set's view of -e: the real pipeline run in process over
// bytes held in memory (the decoders, the filter, the overlap rule and the
// JSON printer, as `hiromoji-cli -e LIST --format=json` runs them), its
// records read back with a JSON parser; and iconv to put strings into the set
// in each encoding.
#pragma once

#include "Decoders.h"
#include "Pipeline.h"
#include "Scanners.h"
#include "Score.h"
#include "hiromoji/TextWriter.h"

#include <nlohmann/json.hpp>

#include <iconv.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hiromoji::eval {

constexpr std::array<const char*, 5> IconvNames = {"CP932", "EUC-JP", "UTF-8", "UTF-16LE", "UTF-16BE"};

inline const char* IconvName(Encoding e) { return IconvNames[static_cast<size_t>(e)]; }
inline const char* Name(Encoding e) { return EncodingName(e).data(); }

// Converts with iconv; false when a character cannot be converted.
inline bool Convert(const char* to, const char* from, std::string_view in, std::string& out)
{
    iconv_t handle = iconv_open(to, from);
    if (handle == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("iconv has no ") + from + " to " + to);
    out.assign(in.size() * 4 + 16, '\0');
    char* inAt = const_cast<char*>(in.data());
    char* outAt = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    const bool ok = iconv(handle, &inAt, &inLeft, &outAt, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(handle);
    out.resize(out.size() - outLeft);
    return ok;
}

struct Found {
    uint64_t Offset = 0, Length = 0;
    std::string Text;
    Encoding Source = Encoding::Sjis;
    double Score = 0;
};

// Parses the JSON Lines as the printer writes them.
class RecordSink final : public ByteSink {
public:
    int Write(const uint8_t* data, size_t n) override
    {
        for (size_t at = 0; at < n; ++at) {
            if (data[at] != '\n') {
                Line += static_cast<char>(data[at]);
                continue;
            }
            const nlohmann::json j = nlohmann::json::parse(Line);
            const std::optional<Encoding> e = FindEncoding(j.at("encoding").get<std::string>());
            if (!e)
                throw std::runtime_error("unknown encoding in " + Line);
            Records.push_back({j.at("offset"), j.at("length"), j.at("text"), *e, j.value("score", 0.0)});
            Line.clear();
        }
        return 0;
    }
    std::string Line;
    std::vector<Found> Records;
};

// The options of `-e LIST` with the filter, or with --all-strings.
inline PipelineOptions EvalOptions(std::vector<Encoding> encodings, bool filter, std::optional<double> minScore = {})
{
    PipelineOptions options;
    options.Encodings = std::move(encodings);
    options.ScoreFilter = filter;
    options.MinScore = minScore;
    options.MinLength = filter ? 0 : 4;
    options.Output = Format::Json;
    options.Writes = TextEncoding::Utf8;
    return options;
}

inline const std::shared_ptr<const StringTables>& EvalTables()
{
    static const std::shared_ptr<const StringTables> tables = [] {
        std::string error;
        auto loaded = LoadStringTables({AllEncodings.begin(), AllEncodings.end()}, error);
        if (!loaded)
            throw std::runtime_error(error);
        return loaded;
    }();
    return tables;
}

// The records `hiromoji-cli` would print for `bytes` as one file.
inline std::vector<Found> FindStrings(std::string_view bytes, const PipelineOptions& options)
{
    RecordSink sink;
    {
        TextWriter writer(sink, LineEnd::Lf);
        Pipeline pipeline(options, EvalTables());
        pipeline.BeginFile({"eval"}, writer);
        for (size_t at = 0; at < bytes.size(); at += 32768) {
            const std::string_view block = bytes.substr(at, 32768);
            pipeline.Scan(reinterpret_cast<const uint8_t*>(block.data()), block.size(), writer);
        }
        pipeline.EndFile(writer);
        writer.Flush();
        if (pipeline.Failure())
            throw std::runtime_error("the pipeline failed");
    }
    return std::move(sink.Records);
}

// `utf8` in encoding `e` and its text as the reference decoder reads the
// bytes back (for a few CP932 characters not what went in); nullopt when
// iconv cannot encode it or the bytes do not read as one whole string.
inline std::optional<std::pair<std::string, std::string>> Encode(Encoding e, const std::string& utf8)
{
    std::string bytes;
    if (!Convert(IconvName(e), "UTF-8", utf8, bytes))
        return std::nullopt;
    const std::vector<ReferenceRun> runs = ReferenceRuns({e, 0}, *EvalTables()->Decode, bytes, 1);
    if (runs.size() != 1 || runs[0].Offset != 0 || runs[0].Length != bytes.size())
        return std::nullopt;
    return std::make_pair(bytes, runs[0].Utf8);
}

} // namespace hiromoji::eval
