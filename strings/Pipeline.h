// The string pipeline behind the command line's options: a scanner finds the
// strings of each file (the window's rules, or the readings of -e LIST), a
// filter decides which are kept, and a printer writes them as lines, TSV or
// JSON Lines. It is a block consumer, so the engine's run drives it.
#pragma once

#include "Encodings.h"
#include "hiromoji/Run.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hiromoji {

enum class Format { Text, Tsv, Json };
enum class TextEncoding { Sjis, Utf8 };

struct PipelineOptions {
    // What counts as text. No encodings: the window's rules.
    std::vector<Encoding> Encodings;
    bool AssignedPairsOnly = false; // the window's rules: only assigned CP932 pairs
    bool Kana = false;              // the window's rules: half-width katakana bytes too

    // What is kept.
    uint64_t MinLength = 0;   // characters; a pair or a tab is one
    bool JapaneseOnly = false;
    bool ScoreFilter = false; // keep only strings that read as text
    std::optional<double> MinScore; // the filter's threshold; nullopt: its default

    // How it is written.
    Format Output = Format::Text;
    TextEncoding Writes = TextEncoding::Sjis; // of the text format's lines
    char Radix = 0;         // 'x', 'd' or 'o': each string's input offset first
    bool FileNames = false; // "NAME: " first

    // How it runs: the readings of -e over this many threads (the output
    // does not depend on it).
    unsigned Threads = 1;

    friend bool operator==(const PipelineOptions&, const PipelineOptions&) = default;
};

// Everything the scanners and printers look up, loaded once; nullptr and a
// reason when the system's converters lack something.
struct StringTables;
std::shared_ptr<const StringTables> LoadStringTables(const std::vector<Encoding>& encodings, std::string& error);

class Pipeline final : public BlockConsumer {
public:
    Pipeline(const PipelineOptions& options, std::shared_ptr<const StringTables> tables);
    ~Pipeline() override;

    void BeginFile(const FileName& name, TextWriter& out) override;
    void Scan(const uint8_t* block, size_t n, TextWriter& out) override;
    void EndFile(TextWriter& out) override;
    std::optional<RunFailure> Failure() const override;

    // Characters that --sjis output could not hold and wrote as '?'.
    uint64_t Unrepresentable() const;

private:
    struct Parts;
    std::unique_ptr<Parts> P;
};

} // namespace hiromoji
