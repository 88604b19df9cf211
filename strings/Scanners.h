// The scanners of the string pipeline: each finds the strings of a file,
// holds each one's text until it ends, and hands it on with its record.
#pragma once

#include "Cp932.h"
#include "HeldText.h"
#include "Pipeline.h"
#include "Printers.h"

#include <memory>
#include <optional>
#include <string>

namespace hiromoji {

struct CharTables {
    Cp932 Cp;
};

bool LoadTables(CharTables& tables, std::string& error);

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

std::unique_ptr<StringScanner> MakeScanner(const PipelineOptions& options, const CharTables& tables, StringSink& sink);

} // namespace hiromoji
