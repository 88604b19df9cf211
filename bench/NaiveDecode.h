// A byte-at-a-time reading of the five encodings into maximal runs of text
// characters, for measuring the filter before the streaming decoders are in
// the tree: the same text characters, built from the same iconv and ICU data;
// and the pipeline around it that -e all runs: the filter on each reading,
// then one record for each part of the input.
#pragma once

#include "Cp932.h"
#include "Score.h"
#include "hiromoji/Scan.h"

#include <unicode/uchar.h>

#include <iconv.h>

#include <algorithm>
#include <array>
#include <map>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hiromoji::eval {

// The order of the values is the last tie-break in FindStrings and the index into the name arrays,
// so they must change together.
enum class Enc { Sjis, EucJp, Utf8, Utf16Le, Utf16Be };
constexpr std::array<Enc, 5> AllEncodings = {Enc::Sjis, Enc::EucJp, Enc::Utf8, Enc::Utf16Le, Enc::Utf16Be};
constexpr std::array<const char*, 5> EncodingNames = {"sjis", "eucjp", "utf8", "utf16le", "utf16be"};
constexpr std::array<const char*, 5> IconvNames = {"CP932", "EUC-JP", "UTF-8", "UTF-16LE", "UTF-16BE"};

inline const char* Name(Enc e) { return EncodingNames[static_cast<size_t>(e)]; }

// One maximal run from Runs: Offset and Length in input bytes, Utf8 its characters re-encoded,
// Characters their count, End what the bytes right after it are.
struct Run {
    uint64_t Offset = 0, Length = 0; // in input bytes
    std::string Utf8;
    uint64_t Characters = 0;
    Ending End = Ending::Other;
    Enc Encoding = Enc::Sjis;
};

// Encodes one code point with no range or surrogate check; callers pass only values IsText accepts
// or halfwidth katakana. Example: 0x3042 gives E3 81 82.
inline void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Converts with iconv; nullopt-like empty result with ok = false when any
// character cannot be converted.
inline bool Convert(const char* to, const char* from, std::string_view in, std::string& out)
{
    iconv_t handle = iconv_open(to, from);
    if (handle == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("iconv has no ") + from + " to " + to);
    // One iconv call is made, so the buffer allows four bytes per input byte plus slack; running
    // out would leave inLeft nonzero and make the result false.
    out.assign(in.size() * 4 + 16, '\0');
    char* inAt = const_cast<char*>(in.data());
    char* outAt = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    // Success needs both no error and every input byte consumed, so input left unconverted counts
    // as a failure.
    const bool ok = iconv(handle, &inAt, &inLeft, &outAt, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(handle);
    out.resize(out.size() - outLeft);
    return ok;
}

// The constructor does all the table work, one ICU lookup per code point and two iconv conversions
// per JIS cell; afterwards Runs is const.
class NaiveDecoder {
public:
    NaiveDecoder()
    {
        auto cp932 = LoadCp932();
        if (!cp932)
            throw std::runtime_error("iconv has no CP932");
        Sjis = std::move(*cp932);
        // Filled only from 0x80; lower code points go through IsAsciiText instead. Unassigned,
        // control, surrogate and private-use characters are not text.
        Text.assign(0x110000, false);
        for (UChar32 c = 0x80; c < 0x110000; ++c) {
            const int8_t t = u_charType(c);
            Text[c] = t != U_UNASSIGNED && t != U_CONTROL_CHAR && t != U_SURROGATE && t != U_PRIVATE_USE_CHAR;
        }
        // Indexed row * 94 + cell; an empty string marks a cell that does not convert to exactly
        // one text character.
        Jis0208.assign(94 * 94, std::string());
        Jis0212.assign(94 * 94, std::string());
        for (int r = 0; r < 94; ++r) {
            for (int c = 0; c < 94; ++c) {
                // Row r and cell c as EUC-JP bytes 0xA1 + r, 0xA1 + c, so r = 3, c = 1 gives A4
                // A2; behind 0x8F the same pair is the JIS X 0212 form.
                const char two[2] = {static_cast<char>(0xA1 + r), static_cast<char>(0xA1 + c)};
                const char three[3] = {'\x8F', two[0], two[1]};
                std::string out;
                // Text must already be filled here, since IsTextUtf8 goes through Utf8At and
                // IsText; the one character must also span the whole conversion.
                if (Convert("UTF-8", "EUC-JP", std::string_view(two, 2), out) && IsTextUtf8(out))
                    Jis0208[r * 94 + c] = out;
                if (Convert("UTF-8", "EUC-JP", std::string_view(three, 3), out) && IsTextUtf8(out))
                    Jis0212[r * 94 + c] = out;
            }
        }
    }

    // Calls sink(const Run&) for every maximal run of text characters.
    template <class Sink>
    void Runs(Enc e, std::string_view bytes, Sink&& sink) const
    {
        // UTF-16 is read at both byte parities so text at an odd offset is found; the passes are
        // separate, so runs from the two may overlap.
        const bool wide = e == Enc::Utf16Le || e == Enc::Utf16Be;
        for (size_t parity = 0; parity < (wide ? 2u : 1u); ++parity) {
            Run run;
            run.Encoding = e;
            bool open = false;
            for (size_t at = parity; at < bytes.size();) {
                std::string piece;
                const size_t n = CharAt(e, bytes, at, piece);
                if (n > 0) {
                    if (!open) {
                        run.Offset = at;
                        run.Utf8.clear();
                        run.Characters = 0;
                        open = true;
                    }
                    run.Utf8 += piece;
                    ++run.Characters;
                    at += n;
                    continue;
                }
                // A run closes at the first position where no text character starts, and End is
                // taken from the bytes there.
                if (open) {
                    run.Length = at - run.Offset;
                    run.End = EndingAt(e, bytes, at);
                    sink(static_cast<const Run&>(run));
                    open = false;
                }
                at += wide ? 2 : 1;
            }
            if (open) {
                // A UTF-16 run stops before a trailing odd byte: with 7 bytes, parity 0 ends at 6
                // and parity 1 at 7. Reaching the end counts as a line break.
                const size_t end = wide ? bytes.size() - (bytes.size() - parity) % 2 : bytes.size();
                run.Length = end - run.Offset;
                run.End = Ending::LineBreak;
                sink(static_cast<const Run&>(run));
            }
        }
    }

private:
    static bool IsAsciiText(uint32_t c) { return c == 0x09 || (c >= 0x20 && c <= 0x7E); }

    bool IsTextUtf8(const std::string& s) const
    {
        size_t at = 0;
        std::string piece;
        return !s.empty() && Utf8At(s, at, piece) == s.size();
    }

    bool IsText(char32_t c) const { return c < 0x80 ? IsAsciiText(c) : c < 0x110000 && Text[c]; }

    // UTF-16 units are read in the encoding's byte order. End of input, CR and LF give LineBreak;
    // NUL, or in UTF-16 any other unit below 0x20, gives Terminator; anything else Other.
    static Ending EndingAt(Enc e, std::string_view b, size_t at)
    {
        uint32_t unit;
        if (e == Enc::Utf16Le || e == Enc::Utf16Be) {
            if (at + 1 >= b.size())
                return Ending::LineBreak;
            const uint8_t lo = b[at + (e == Enc::Utf16Be)], hi = b[at + (e == Enc::Utf16Le)];
            unit = static_cast<uint32_t>(hi << 8 | lo);
        } else {
            if (at >= b.size())
                return Ending::LineBreak;
            unit = static_cast<uint8_t>(b[at]);
        }
        if (unit == 0x0A || unit == 0x0D)
            return Ending::LineBreak;
        const bool wide = e == Enc::Utf16Le || e == Enc::Utf16Be;
        return unit == 0 || (wide && unit < 0x20) ? Ending::Terminator : Ending::Other;
    }

    // Accepts only well-formed UTF-8: the narrowed second-byte ranges reject overlong forms,
    // surrogates (ED above 9F) and values past 0x10FFFF. Past the end byte() is 0, which no
    // continuation check accepts, so truncated sequences fail. E3 81 82 gives (3 << 12) | (1 << 6)
    // | 2 = 0x3042.
    size_t Utf8At(std::string_view b, size_t at, std::string& piece) const
    {
        const auto byte = [&](size_t i) -> uint32_t { return i < b.size() ? static_cast<uint8_t>(b[i]) : 0; };
        const uint32_t c0 = byte(at);
        const auto cont = [&](size_t i, uint32_t lo = 0x80, uint32_t hi = 0xBF) {
            return byte(i) >= lo && byte(i) <= hi;
        };
        char32_t c;
        size_t n;
        if (c0 < 0x80) {
            c = c0, n = 1;
        } else if (c0 >= 0xC2 && c0 <= 0xDF && cont(at + 1)) {
            c = (c0 & 0x1F) << 6 | (byte(at + 1) & 0x3F), n = 2;
        } else if (c0 >= 0xE0 && c0 <= 0xEF &&
                   cont(at + 1, c0 == 0xE0 ? 0xA0 : 0x80, c0 == 0xED ? 0x9F : 0xBF) && cont(at + 2)) {
            c = (c0 & 0xF) << 12 | (byte(at + 1) & 0x3F) << 6 | (byte(at + 2) & 0x3F), n = 3;
        } else if (c0 >= 0xF0 && c0 <= 0xF4 &&
                   cont(at + 1, c0 == 0xF0 ? 0x90 : 0x80, c0 == 0xF4 ? 0x8F : 0xBF) && cont(at + 2) && cont(at + 3)) {
            c = (c0 & 7) << 18 | (byte(at + 1) & 0x3F) << 12 | (byte(at + 2) & 0x3F) << 6 | (byte(at + 3) & 0x3F), n = 4;
        } else {
            return 0;
        }
        if (!IsText(c))
            return 0;
        piece.assign(b.substr(at, n));
        return n;
    }

    // Returns the byte count of the text character at `at` with its UTF-8 in piece, or 0 when none
    // starts there; piece may still be changed on 0.
    size_t CharAt(Enc e, std::string_view b, size_t at, std::string& piece) const
    {
        const auto byte = [&](size_t i) -> uint32_t { return i < b.size() ? static_cast<uint8_t>(b[i]) : 0; };
        const uint32_t c0 = byte(at);
        switch (e) {
        case Enc::Sjis:
            // Single bytes are ASCII text or halfwidth katakana A1 to DF, converted through the
            // CP932 tables.
            if (IsAsciiText(c0) || (c0 >= 0xA1 && c0 <= 0xDF)) {
                piece = Sjis.ByteUtf8[c0];
                return 1;
            }
            // A pair needs its trail byte inside the input and an assigned CP932 entry, indexed by
            // the 16-bit value lead << 8 | trail.
            if (IsLeadByte(static_cast<uint8_t>(c0)) && at + 1 < b.size() && Sjis.Assigned[c0 << 8 | byte(at + 1)]) {
                piece = Sjis.PairUtf8[c0 << 8 | byte(at + 1)];
                return 2;
            }
            return 0;
        case Enc::EucJp:
            if (IsAsciiText(c0)) {
                piece.assign(1, static_cast<char>(c0));
                return 1;
            }
            if (at + 1 >= b.size())
                return 0;
            // Halfwidth katakana map linearly: 8E B1 gives 0xFF61 + 0x10 = 0xFF71.
            if (c0 == 0x8E && byte(at + 1) >= 0xA1 && byte(at + 1) <= 0xDF) {
                piece.clear();
                AppendUtf8(piece, 0xFF61 + byte(at + 1) - 0xA1);
                return 2;
            }
            if (c0 >= 0xA1 && c0 <= 0xFE && byte(at + 1) >= 0xA1 && byte(at + 1) <= 0xFE) {
                piece = Jis0208[(c0 - 0xA1) * 94 + byte(at + 1) - 0xA1];
                return piece.empty() ? 0 : 2;
            }
            // 0x8F is below A1, so the two-byte branch never takes these three-byte JIS X 0212
            // forms.
            if (c0 == 0x8F && at + 2 < b.size() && byte(at + 1) >= 0xA1 && byte(at + 1) <= 0xFE &&
                byte(at + 2) >= 0xA1 && byte(at + 2) <= 0xFE) {
                piece = Jis0212[(byte(at + 1) - 0xA1) * 94 + byte(at + 2) - 0xA1];
                return piece.empty() ? 0 : 3;
            }
            return 0;
        case Enc::Utf8:
            return Utf8At(b, at, piece);
        case Enc::Utf16Le:
        case Enc::Utf16Be: {
            const bool le = e == Enc::Utf16Le;
            // 0x10000 lies outside the 16-bit range, so a half unit at the end rejects the
            // character and never pairs as a surrogate.
            const auto unit = [&](size_t i) -> uint32_t {
                return i + 1 < b.size() ? (le ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1)) : 0x10000;
            };
            const uint32_t u = unit(at);
            char32_t c = u;
            size_t n = 2;
            // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600. A lone surrogate is left as it is and IsText rejects it.
            if (u >= 0xD800 && u <= 0xDBFF && unit(at + 2) >= 0xDC00 && unit(at + 2) <= 0xDFFF) {
                c = 0x10000 + ((u - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
                n = 4;
            }
            if (u >= 0x10000 || !IsText(c))
                return 0;
            piece.clear();
            AppendUtf8(piece, c);
            return n;
        }
        }
        return 0;
    }

    Cp932 Sjis;
    std::vector<bool> Text;
    std::vector<std::string> Jis0208, Jis0212;
};

struct Record {
    uint64_t Offset, Length;
    std::string Text;
    Enc Encoding;
    double Score = 0;
};

// Every encoding's runs that the filter keeps; where readings overlap, the
// higher score first (with the filter on), then the longer in characters,
// then the order of the encodings; each byte in at most one record.
inline std::vector<Record> FindStrings(const NaiveDecoder& decoder, std::string_view bytes, const std::vector<Enc>& encodings,
                                  bool filter, const FilterRule& rule, bool longerFirst = false)
{
    // Score orders the candidates; with longerFirst it is 0 for all of them, so length decides
    // first.
    struct Candidate {
        double Score;
        uint64_t Characters;
        Record R;
    };
    std::vector<Candidate> kept;
    for (Enc e : encodings) {
        decoder.Runs(e, bytes, [&](const Run& r) {
            // The score is computed only when the filter is on and the run is long enough under
            // the rule; otherwise it stays 0.
            const double score = filter && LongEnough(rule, r.Utf8, r.Characters) ? Score(r.Utf8, r.End) : 0;
            const bool keep = filter ? Keep(rule, r.Utf8, r.Characters, score)
                                     : r.Characters >= std::max<uint64_t>(4, rule.MinCharacters);
            if (keep)
                kept.push_back({longerFirst ? 0 : score, r.Characters, {r.Offset, r.Length, r.Utf8, e, score}});
        });
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
        if (a.Score != b.Score)
            return a.Score > b.Score;
        if (a.Characters != b.Characters)
            return a.Characters > b.Characters;
        if (a.R.Encoding != b.R.Encoding)
            return a.R.Encoding < b.R.Encoding;
        return a.R.Offset < b.R.Offset;
    });
    std::map<uint64_t, uint64_t> taken; // start -> end
    std::vector<Record> records;
    for (auto& [score, characters, r] : kept) {
        const uint64_t end = r.Offset + r.Length;
        // A candidate is dropped if the next taken range starts before its end or the previous one
        // ends after its start. With 10 -> 20 taken, [15, 25) is dropped and [20, 30) kept, as
        // ends are exclusive.
        auto next = taken.lower_bound(r.Offset);
        if (next != taken.end() && next->first < end)
            continue;
        if (next != taken.begin() && std::prev(next)->second > r.Offset)
            continue;
        taken.emplace(r.Offset, end);
        records.push_back(std::move(r));
    }
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.Offset < b.Offset; });
    return records;
}

} // namespace hiromoji::eval
