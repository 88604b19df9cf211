// The input encodings of `-e LIST`, the readings they give, and the
// character tables their decoders need, read once from the system's iconv
// (CP932, EUC-JP) and from ICU (which code points are text).
#pragma once

#include "ZeroedVector.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hiromoji {

enum class Encoding : uint8_t { Sjis, EucJp, Utf8, Utf16Le, Utf16Be };

inline constexpr std::array<Encoding, 5> AllEncodings = {Encoding::Sjis, Encoding::EucJp, Encoding::Utf8,
                                                         Encoding::Utf16Le, Encoding::Utf16Be};

// "sjis", "eucjp", "utf8", "utf16le", "utf16be".
std::string_view EncodingName(Encoding encoding);

// The encoding of that name, or nullopt.
std::optional<Encoding> FindEncoding(std::string_view name);

// "all", or names separated by commas, each at most once: nullopt when a
// name is unknown, repeated or empty. The encodings come in the list's order.
std::optional<std::vector<Encoding>> ParseEncodingList(std::string_view list);

constexpr bool IsUtf16(Encoding encoding) { return encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be; }

// A UTF-16 code unit from its two bytes, and the two halves of a pair.
constexpr uint32_t Unit16(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? static_cast<uint32_t>(p[0] << 8 | p[1]) : static_cast<uint32_t>(p[1] << 8 | p[0]);
}
constexpr bool IsHighSurrogate(uint32_t u) { return (u & 0xFC00) == 0xD800; }
constexpr bool IsLowSurrogate(uint32_t u) { return (u & 0xFC00) == 0xDC00; }
// The byte at p, or in UTF-16 the unit: what ends a run there.
constexpr uint32_t CodeUnitAt(Encoding encoding, const uint8_t* p)
{
    return IsUtf16(encoding) ? Unit16(p, encoding == Encoding::Utf16Be) : p[0];
}

// One way of reading the bytes: an encoding, and for UTF-16 whether its
// code units start at even (0) or odd (1) input offsets. The 8-bit
// encodings have parity 0 only.
struct Reading {
    Encoding Source = Encoding::Sjis;
    uint8_t Parity = 0;
    friend bool operator==(const Reading&, const Reading&) = default;
};

// "sjis", ..., "utf16le" for parity 0, "utf16le/odd" for parity 1.
std::string ReadingName(Reading reading);

// Each encoding's readings in the list's order: one for an 8-bit encoding,
// even then odd for UTF-16. AllReadings(AllEncodings) gives seven.
std::vector<Reading> AllReadings(std::span<const Encoding> encodings);

constexpr uint32_t NotText = 0;

// The rows of the pair tables below (first << 8 | second) that can hold
// text, by their first byte: Shift-JIS's lead bytes; EUC-JP's 0x8E and
// 0xA1-0xFE; the triples' 0xA1-0xFE (0x8F b1 b2 at b1 << 8 | b2). Every
// entry of another row is NotText, and its pages are never written: what
// walks a table reads these rows only, so as not to touch them either.
constexpr bool SjisPairRow(int first) { return (first >= 0x81 && first <= 0x9F) || (first >= 0xE0 && first <= 0xFC); }
constexpr bool EucPairRow(int first) { return first == 0x8E || (first >= 0xA1 && first <= 0xFE); }
constexpr bool EucTripleRow(int first) { return first >= 0xA1 && first <= 0xFE; }

struct KernelTables; // the byte sets and bit sets of the fast paths (Decoders.cpp)

// Everything the decoders need, built once at start-up. A code point of
// NotText (0) marks a sequence that is no text character. No table is typed
// by hand: CP932 and EUC-JP come from iconv, the text set from ICU.
struct CharTables {
    // Text code points: general category not Cc, Cn, Cs or Co; tab too;
    // U+2028 and U+2029 not (they end a string like a line feed).
    ZeroedVector<uint64_t> Text; // a bit per code point, 0 .. 0x10FFFF
    bool IsText(uint32_t cp) const { return cp < 0x110000 && ((Text[cp >> 6] >> (cp & 63)) & 1) != 0; }

    // Which of the encodings' tables were loaded.
    std::array<bool, AllEncodings.size()> Loaded{};
    bool Has(Encoding encoding) const { return Loaded[static_cast<size_t>(encoding)]; }

    // sjis: each single byte (printable ASCII, tab, half-width katakana
    // 0xA1-0xDF) and each double-byte character, indexed lead << 8 | trail.
    // A pair that iconv maps into the private use area (the user-defined
    // area) or to nothing is not text.
    std::vector<uint32_t> SjisByte;   // 256
    ZeroedVector<uint32_t> SjisPair;  // 65536
    // eucjp: single bytes (printable ASCII and tab); JIS X 0208 pairs and
    // 0x8E half-width katakana, indexed first << 8 | second; JIS X 0212
    // triples 0x8F b1 b2, indexed b1 << 8 | b2.
    std::vector<uint32_t> EucByte;    // 256
    ZeroedVector<uint32_t> EucPair;   // 65536
    ZeroedVector<uint32_t> EucTriple; // 65536

    std::shared_ptr<const KernelTables> Kernels;
};

// The code point that the system's iconv reads in each of the sequences of
// `width` bytes laid end to end in `sequences`, from `encoding` (an iconv
// name such as "CP932"): -1 where iconv finds no character (it is invalid
// or cut short), -2 where it finds other than one code point. As if each
// were converted alone, in a few calls. nullopt when iconv has no such
// converter.
std::optional<std::vector<int32_t>> IconvCodePoints(const char* encoding, std::string_view sequences, size_t width);

// EUC-JP's JIS X 0208 pairs, 0xA1-0xFE by 0xA1-0xFE row by row, as
// IconvCodePoints reads them: the decoders' pair table and the score's
// classes both need them, so they are read once. nullopt without a
// converter.
const std::optional<std::vector<int32_t>>& EucJpPairPoints();

// Loads the text set and the tables of the given encodings (all five by
// default). nullopt with `error` set ("the system's iconv has no EUC-JP
// converter") when the system lacks what one of them needs.
std::optional<CharTables> LoadCharTables(std::span<const Encoding> encodings, std::string& error);
std::optional<CharTables> LoadCharTables(std::string& error);

} // namespace hiromoji
