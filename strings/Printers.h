// The printers: how a kept string is written. Lines (the window's text,
// with optional name and offset prefixes), TSV with a header, or JSON Lines.
#pragma once

#include "Cp932.h"
#include "Encodings.h"
#include "HeldText.h"
#include "Pipeline.h"
#include "ZeroedVector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hiromoji {

// One string as the scanner found it; its text is held beside it.
struct Record {
    uint64_t Offset = 0;     // of its first byte in the input
    uint64_t Length = 0;     // in input bytes
    uint64_t Slot = 0;       // the room it has: its bytes and the NULs (or terminators) after it
    Encoding Source = Encoding::Sjis;
    uint64_t Characters = 0;
    bool Wide = false;       // holds a character beyond ASCII
    bool Terminated = true;  // ended by a line break, not by the input's end
    std::optional<double> Score;
};

// By code point: the byte or pair that CP932 writes it as, 0 for none (the
// code page's Codes).
ZeroedVector<uint16_t> SjisCodes(const Cp932& tables);

// Text from Shift-JIS or UTF-8 into the other, a piece at a time: a
// character cut between two pieces waits for the next. Into Shift-JIS it
// reads the tables' Codes, or makes them when they have none.
class Recoder {
public:
    Recoder(const Cp932& tables, bool toUtf8);
    void Convert(std::string_view piece, std::string& out);
    uint64_t Unrepresentable() const { return Missing; }

private:
    void FromSjis(std::string_view bytes, std::string& out);
    void FromUtf8(std::string_view bytes, std::string& out);

    const Cp932& Tables;
    bool ToUtf8;
    std::string Carry;
    ZeroedVector<uint16_t> Own; // SjisCodes, where the tables have none
    uint64_t Missing = 0;
};

class Printer {
public:
    virtual ~Printer() = default;
    virtual void BeginFile(std::string_view name, TextWriter& out) = 0;
    // `utf8` says what the held text is: UTF-8, or the window's Shift-JIS.
    virtual void Print(const Record& record, HeldText& text, bool utf8, TextWriter& out) = 0;
    virtual uint64_t Unrepresentable() const = 0;
};

std::unique_ptr<Printer> MakePrinter(const PipelineOptions& options, const Cp932& tables);

} // namespace hiromoji
