/*
 * Turns a byte stream into lines of text. Bytes are classified one at a time, and a lead byte
 * waits in PendingLead until the byte after it decides whether the two form a pair. Each character
 * goes through Character into the current string, which is held in Held until Qualifies says it
 * meets the length and double-byte rules. Past HoldLimit the held bytes move to the temporary
 * Spill file. Release then writes the prefix and what was held, and later characters go straight
 * to the writer. LineBreak and EndFile close a string, and Discard drops whatever a dropped string
 * left held. All of this state carries over from one Scan call to the next, so a pair or a string
 * may span blocks.
 */
#include "Strings.h"

#include "hiromoji/TextWriter.h"

#include <cinttypes>

namespace hiromoji {

namespace {

constexpr size_t HoldLimit = 1 << 20;
constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD

} // namespace

StringConsumer::StringConsumer(const StringOptions& options) : Options(options) {}

StringConsumer::~StringConsumer()
{
    if (Spill != nullptr)
        std::fclose(Spill);
}

void StringConsumer::BeginFile(const FileName& name, TextWriter&)
{
    // Standard input is shown by the name "-".
    Name = name.Standard ? "-" : name.Path;
    AtLineStart = true;
    PendingLead = false;
    Offset = 0;
    InString = false;
    Discard();
}

// The scan rules as a stream: a lead byte waits for the next byte, which
// makes it a pair or drops it and is then taken on its own.
void StringConsumer::Scan(const uint8_t* block, size_t n, TextWriter& out)
{
    for (size_t i = 0; i < n; ++i, ++Offset) {
        uint8_t b = block[i];
        if (PendingLead) {
            PendingLead = false;
            // Without AssignedPairsOnly any trail byte makes a pair; with it, the pair must also
            // be marked in the encoding's Assigned table, indexed as lead << 8 | trail.
            bool assigned = !Options.AssignedPairsOnly || Options.Encoding->Assigned[Lead << 8 | b];
            if (IsTrailByte(b) && assigned) {
                uint8_t pair[2] = {Lead, b};
                Character(pair, 2, LeadOffset, true, out);
                continue;
            }
        }
        // A lead byte not followed by a trail byte is dropped, and the byte after it falls through
        // to here. A NUL right after a line break or a tab is skipped, so a run of NULs ends a
        // string only once. Other control bytes, CR among them, are skipped without ending the
        // string.
        if ((b == 0x00 && !AtLineStart) || b == 0x0A) {
            LineBreak(Offset, out);
        } else if (b == 0x09) {
            Tab(Offset, out);
        } else if (b < 0x20) {
        } else if (b <= 0x7E) {
            Character(&b, 1, Offset, false, out);
        } else if (IsLeadByte(b)) {
            PendingLead = true;
            Lead = b;
            LeadOffset = Offset;
        } else if (Options.Kana && b >= 0xA1 && b <= 0xDF) {
            Character(&b, 1, Offset, false, out);
        }
    }
}

// A string that the file ends in has no line break: it is kept or dropped
// like any other, and the next file's text starts on a line of its own.
void StringConsumer::EndFile(TextWriter& out)
{
    PendingLead = false;
    if (!InString)
        return;
    if (!Released && Qualifies())
        Release(out);
    InString = false;
    Discard();
}

void StringConsumer::StartString(uint64_t offset)
{
    // Only the first character sets the offset, so a string's offset is that of its first byte;
    // for a pair, that is the lead byte.
    if (InString)
        return;
    InString = true;
    Released = false;
    StringOffset = offset;
    Length = 0;
    HasDoubleByte = false;
}

bool StringConsumer::Qualifies() const
{
    return Length >= Options.MinLength && (!Options.JapaneseOnly || HasDoubleByte);
}

void StringConsumer::Character(const uint8_t* bytes, size_t n, uint64_t offset, bool doubleByte, TextWriter& out)
{
    StartString(offset);
    AtLineStart = false;
    ++Length;
    HasDoubleByte = HasDoubleByte || doubleByte;
    std::string_view text(reinterpret_cast<const char*>(bytes), n);
    if (Options.Utf8) {
        const std::string& utf8 = doubleByte ? Options.Encoding->PairUtf8[bytes[0] << 8 | bytes[1]]
                                             : Options.Encoding->ByteUtf8[bytes[0]];
        // A byte or pair whose UTF-8 entry is empty is written as U+FFFD.
        text = utf8.empty() ? Replacement : std::string_view(utf8);
    }
    auto data = reinterpret_cast<const uint8_t*>(text.data());
    if (Released) {
        out.Append(data, text.size());
        return;
    }
    Hold(data, text.size());
    // Qualifies only turns true as Length grows, so once a string is released, the rest of it
    // streams out unheld.
    if (Qualifies())
        Release(out);
}

void StringConsumer::Tab(uint64_t offset, TextWriter& out)
{
    uint8_t tab = 0x09;
    Character(&tab, 1, offset, false, out);
    AtLineStart = true;
}

void StringConsumer::LineBreak(uint64_t offset, TextWriter& out)
{
    // Starting a string here makes an empty line a string too. With MinLength 0 and no
    // JapaneseOnly, it qualifies at Length 0 and is written as its prefix and a line break.
    StartString(offset);
    AtLineStart = true;
    if (!Released && Qualifies())
        Release(out);
    if (Released)
        out.Put(0x0A);
    InString = false;
    Discard();
}

void StringConsumer::Hold(const uint8_t* bytes, size_t n)
{
    Held.append(reinterpret_cast<const char*>(bytes), n);
    // Once Held reaches 1 MiB, its bytes are appended to Spill and Held starts over. If the file
    // cannot be made or written, Held keeps its bytes.
    if (Held.size() < HoldLimit)
        return;
    if (Spill == nullptr)
        Spill = std::tmpfile();
    if (Spill != nullptr && std::fwrite(Held.data(), 1, Held.size(), Spill) == Held.size())
        Held.clear();
}

// The prefix, then what was held; from here on the string is written as it comes.
void StringConsumer::Release(TextWriter& out)
{
    std::string prefix;
    if (Options.FileNames)
        prefix += Name + ": ";
    if (Options.Radix != 0) {
        char number[32];
        // The offset takes at least 8 columns, padded with spaces, in hex for 'x', octal for 'o'
        // and decimal otherwise.
        const char* format = Options.Radix == 'x' ? "%8" PRIx64 " " : Options.Radix == 'o' ? "%8" PRIo64 " " : "%8" PRIu64 " ";
        std::snprintf(number, sizeof number, format, StringOffset);
        prefix += number;
    }
    out.Append(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size());
    if (Spill != nullptr) {
        // The spilled bytes came before the ones in Held, so the file is read from its start and
        // written first.
        std::rewind(Spill);
        uint8_t chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, Spill)) > 0)
            out.Append(chunk, got);
    }
    out.Append(reinterpret_cast<const uint8_t*>(Held.data()), Held.size());
    Held.clear();
    Released = true;
}

void StringConsumer::Discard()
{
    Held.clear();
    if (Spill != nullptr) {
        std::fclose(Spill);
        Spill = nullptr;
    }
}

} // namespace hiromoji
