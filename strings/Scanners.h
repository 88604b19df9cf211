// The scanners of the string pipeline: each finds the strings of a file,
// holds each one's text until it ends, and hands it on with its record.
#pragma once

#include "Cp932.h"
#include "Encodings.h"
#include "HeldText.h"
#include "Pipeline.h"
#include "Printers.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace hiromoji {

struct StringTables {
    Cp932 Cp;                         // the window's rules and the printers
    std::optional<CharTables> Decode; // the decoders of -e, loaded only for it
};

bool LoadTables(const std::vector<Encoding>& encodings, StringTables& tables, std::string& error);


// Where a scanner's strings go; `utf8` says what form the held text is in.
class StringSink {
public:
    virtual ~StringSink() = default;
    virtual void Found(const Record& record, HeldText& text, bool utf8) = 0;
};

class StringScanner {
public:
    virtual ~StringScanner() = default;
    virtual void BeginFile() = 0;
    virtual void Scan(const uint8_t* block, size_t n) = 0;
    virtual void EndFile() = 0;
    virtual std::optional<RunFailure> Failure() const = 0;
};

// The scanner of -e LIST: every reading of the encodings over the same
// blocks, the strings that overlap resolved to one (ReadingScanner.cpp).
std::unique_ptr<StringScanner> MakeReadingScanner(const PipelineOptions& options, const StringTables& tables,
                                                  StringSink& sink);

// Of spans [offset, end) in the order of their rank, which are kept: each
// that overlaps none kept before it. The reading scanner's rule for a group
// of overlapping strings.
void KeepDisjoint(std::span<const std::pair<uint64_t, uint64_t>> spans, std::vector<uint8_t>& kept);

std::unique_ptr<StringScanner> MakeScanner(const PipelineOptions& options, const StringTables& tables, StringSink& sink);

} // namespace hiromoji
