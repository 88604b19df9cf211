// Strings as a user filters them: the scan rules, optionally with a stricter
// pair rule and half-width katakana, then each string (the text between two
// line breaks) kept or dropped by length and content, prefixed with its
// file's name or its offset, and written as Shift-JIS or UTF-8.
#pragma once

#include "Cp932.h"
#include "hiromoji/Run.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hiromoji {

struct StringOptions {
    size_t MinLength = 0;        // characters: a pair counts one, as does a tab
    bool JapaneseOnly = false;   // only strings with a double-byte character
    char Radix = 0;              // 'x', 'd' or 'o': each string's input offset first
    bool FileNames = false;      // "NAME: " first
    bool Kana = false;           // single bytes 0xA1-0xDF are characters too
    bool AssignedPairsOnly = false;
    bool Utf8 = false;
    const Cp932* Encoding = nullptr; // needed by AssignedPairsOnly and Utf8

    bool operator==(const StringOptions&) const = default;
};

// Streams: it holds a string only until the string is known to be kept, and
// past a megabyte it holds the rest in a temporary file.
class StringConsumer final : public BlockConsumer {
public:
    explicit StringConsumer(const StringOptions& options);
    ~StringConsumer() override;
    StringConsumer(const StringConsumer&) = delete;
    StringConsumer& operator=(const StringConsumer&) = delete;

    void BeginFile(const FileName& name, TextWriter& out) override;
    void Scan(const uint8_t* block, size_t n, TextWriter& out) override;
    void EndFile(TextWriter& out) override;

private:
    void Character(const uint8_t* bytes, size_t n, uint64_t offset, bool doubleByte, TextWriter& out);
    void Tab(uint64_t offset, TextWriter& out);
    void LineBreak(uint64_t offset, TextWriter& out);
    void StartString(uint64_t offset);
    bool Qualifies() const;
    void Hold(const uint8_t* bytes, size_t n);
    void Release(TextWriter& out);
    void Discard();

    const StringOptions Options;
    std::string Name;
    bool AtLineStart = true;
    bool PendingLead = false;
    uint8_t Lead = 0;
    uint64_t LeadOffset = 0;
    uint64_t Offset = 0; // of the next byte in the input

    bool InString = false;
    bool Released = false; // the string is known to be kept and is written as it comes
    uint64_t StringOffset = 0;
    size_t Length = 0;
    bool HasDoubleByte = false;
    std::string Held;
    std::FILE* Spill = nullptr;
};

} // namespace hiromoji
