#include "Score.h"

#include "Decoders.h"
#include "DecodeKernels.h"
#include "UnitSums.h"

#include <unicode/brkiter.h>
#include <unicode/ucharstrie.h>
#include <unicode/udata.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace hiromoji {

namespace {

// What a character says about its string. Noise draws evenly from the whole
// table of its encoding; real Japanese text draws hiragana, level 1 kanji and
// a little punctuation, and almost never mixes half-width katakana in.
enum Class : uint8_t {
    Invalid, // unassigned, control, surrogate or private use
    Lower,
    Upper,
    Digit,
    Space,
    Punct,
    Hiragana,
    Katakana,
    Kanji1,     // JIS X 0208 level 1, and the iteration marks
    Kanji2,     // JIS X 0208 level 2
    KanjiRare,  // Han outside JIS X 0208
    JaPunct,    // the punctuation of Japanese sentences
    JisSymbol,  // the other symbols of JIS X 0208 rows 1, 2 and 8
    WideAlnum,  // full-width digits and letters (row 3)
    JisForeign, // Greek and Cyrillic of rows 6 and 7
    HalfKana,   // U+FF61..U+FF9F
    Latin,      // non-ASCII Latin letters
    Hangul,
    Foreign,    // letters of other scripts
    Symbol,     // other symbols and punctuation
    ClassCount,
};

constexpr bool IsAscii(Class c) { return c >= Lower && c <= Punct; }
constexpr bool IsKanji(Class c) { return c == Kanji1 || c == Kanji2 || c == KanjiRare; }
constexpr bool IsWord(Class c) { return c == Hiragana || c == Katakana || IsKanji(c); }
constexpr bool IsFullWidthJapanese(Class c) { return IsWord(c) || c == JaPunct || c == WideAlnum || c == JisSymbol; }

// Each class's weight in the log-odds of real text against noise.
constexpr std::array<double, ClassCount> Weight = {
    -6.0, // Invalid
    0, 0, 0, 0, 0, // ASCII: weighed by the shape of its words instead
    2.0,  // Hiragana
    1.2,  // Katakana
    0.8,  // Kanji1
    -2.0, // Kanji2
    -2.5, // KanjiRare
    0.8,  // JaPunct
    -0.8, // JisSymbol
    0.2,  // WideAlnum
    -1.5, // JisForeign
    -0.05, // HalfKana
    -1.0, // Latin
    -1.5, // Hangul
    -1.2, // Foreign
    -1.5, // Symbol
};

// The table entry of a BMP code point: its class in the low 5 bits, its
// Unicode block (ICU's UBlockCode) above them.
constexpr int ClassBits = 5;
static_assert(ClassCount <= 1 << ClassBits);

struct Tables {
    ZeroedVector<uint16_t> Bmp = ZeroedVector<uint16_t>(0x10000);
    bool Jis = false;
};

// The class of a character beyond ASCII of general category `type`.
Class ClassOfType(UChar32 c, int8_t type)
{
    if (type == U_UNASSIGNED || type == U_CONTROL_CHAR || type == U_SURROGATE || type == U_PRIVATE_USE_CHAR)
        return Invalid;
    if (c >= 0xFF61 && c <= 0xFF9F)
        return HalfKana;
    UErrorCode error = U_ZERO_ERROR;
    switch (uscript_getScript(c, &error)) {
    case USCRIPT_HAN: return KanjiRare;
    case USCRIPT_HIRAGANA: return Hiragana;
    case USCRIPT_KATAKANA: return Katakana;
    case USCRIPT_HANGUL: return Hangul;
    case USCRIPT_LATIN: return Latin;
    case USCRIPT_COMMON:
    case USCRIPT_INHERITED: return Symbol;
    default: return Foreign;
    }
}

Class AsciiClass(UChar32 c)
{
    if (c >= 'a' && c <= 'z')
        return Lower;
    if (c >= 'A' && c <= 'Z')
        return Upper;
    if (c >= '0' && c <= '9')
        return Digit;
    if (c == ' ' || c == '\t')
        return Space;
    return c > 0x20 && c < 0x7F ? Punct : Invalid;
}

Class UnicodeClass(UChar32 c) { return c < 0x80 ? AsciiClass(c) : ClassOfType(c, u_charType(c)); }

bool IsSentencePunct(char32_t c)
{
    switch (c) {
    case 0x3000: case 0x3001: case 0x3002: case 0xFF0C: case 0xFF0E: case 0x30FB: case 0xFF1A:
    case 0xFF1B: case 0xFF1F: case 0xFF01: case 0x301C: case 0xFF5E: case 0x2026: case 0x2025:
    case 0x2018: case 0x2019: case 0x201C: case 0x201D: case 0xFF08: case 0xFF09: case 0x3014:
    case 0x3015: case 0xFF3B: case 0xFF3D: case 0x3008: case 0x3009: case 0x300A: case 0x300B:
    case 0x300C: case 0x300D: case 0x300E: case 0x300F: case 0x3010: case 0x3011: case 0xFF0F:
    case 0x2015: case 0x2010: case 0xFF05: case 0xFF0B: case 0x2212: case 0xFF1D: case 0xFF06:
    case 0xFF3F: case 0xFF5C: case 0xFF1C: case 0xFF1E:
        return true;
    default:
        return false;
    }
}

// JIS X 0208 as glibc's EUC-JP decodes it: row r, cell c is the pair
// 0xA0 + r, 0xA0 + c. Level 1 wins over the few kanji that rows 1 and 2 repeat.
Class JisClass(int row, char32_t c)
{
    if (row >= 16 && row <= 47)
        return Kanji1;
    if (row >= 48 && row <= 84)
        return Kanji2;
    if (c == 0x3005 || c == 0x3006 || c == 0x3007 || c == 0x4EDD)
        return Kanji1; // 々 〆 〇 仝 stand where kanji stand
    if (c == 0x30FC || c == 0x30FD || c == 0x30FE)
        return Katakana;
    if (c == 0x309D || c == 0x309E)
        return Hiragana;
    switch (row) {
    case 3: return WideAlnum;
    case 4: return Hiragana;
    case 5: return Katakana;
    case 6: case 7: return JisForeign;
    default: return IsSentencePunct(c) ? JaPunct : JisSymbol;
    }
}

// The pairs' code points are the decoders' own (EucJpPairPoints); read
// once, by whichever of the two asks first.
bool LoadJis(ZeroedVector<uint16_t>& bmp)
{
    const std::optional<std::vector<int32_t>>& points = EucJpPairPoints();
    if (!points)
        return false;
    std::vector<bool> level(0x10000); // where level 1 claimed the code point
    for (int row = 1; row <= 94; ++row) {
        for (int cell = 1; cell <= 94; ++cell) {
            const int32_t c = (*points)[(row - 1) * 94 + (cell - 1)];
            if (c < 0 || c >= 0x10000 || level[c])
                continue;
            const Class cls = JisClass(row, static_cast<char32_t>(c));
            level[c] = cls == Kanji1;
            bmp[c] = static_cast<uint16_t>((bmp[c] & ~((1 << ClassBits) - 1)) | cls);
        }
    }
    return true;
}

// Each BMP code point's block above its class, as ClassifyOne makes it:
// the general categories by ICU's ranges of one (the invalid ones need no
// more), and the blocks by 16 code points where both ends are in one block,
// which is then theirs too, a block being one range.
void ClassifyBmp(uint16_t* bmp)
{
    const auto range = [](const void* context, UChar32 start, UChar32 limit, UCharCategory type) -> UBool {
        auto* out = static_cast<uint16_t*>(const_cast<void*>(context));
        for (UChar32 c = start; c < std::min(limit, 0x10000); ++c)
            out[c] = c < 0x80 ? AsciiClass(c) : ClassOfType(c, static_cast<int8_t>(type));
        return limit < 0x10000;
    };
    u_enumCharTypes(range, bmp);
    for (UChar32 c = 0; c < 0x10000; c += 16) {
        const UBlockCode first = ublock_getCode(c), last = ublock_getCode(c + 15);
        for (UChar32 i = c; i < c + 16; ++i) {
            const UBlockCode block = first == last && first != UBLOCK_NO_BLOCK ? first : ublock_getCode(i);
            bmp[i] = static_cast<uint16_t>(block << ClassBits | bmp[i]);
        }
    }
}

uint16_t ClassifyOne(UChar32 c) { return static_cast<uint16_t>(ublock_getCode(c) << ClassBits | UnicodeClass(c)); }

// EUC-JP's pairs are read meanwhile on another thread (LoadTables), or
// here if none has asked for them.
Tables BuildTables()
{
    Tables tables;
    ClassifyBmp(tables.Bmp.data());
    tables.Jis = LoadJis(tables.Bmp);
    return tables;
}

const Tables& GetTables()
{
    static const Tables tables = BuildTables();
    return tables;
}

struct Character {
    char32_t Code;
    Class Cls;
    uint16_t Block;
};

// Decodes one character of valid UTF-8; a malformed byte is one Invalid character.
Character Next(const uint16_t* bmp, std::string_view s, size_t& at)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t b = byte(at);
    char32_t c = b;
    size_t n = 1;
    if (b >= 0xF0 && at + 3 < s.size()) {
        c = (b & 7) << 18 | (byte(at + 1) & 0x3F) << 12 | (byte(at + 2) & 0x3F) << 6 | (byte(at + 3) & 0x3F);
        n = 4;
    } else if (b >= 0xE0 && at + 2 < s.size()) {
        c = (b & 0xF) << 12 | (byte(at + 1) & 0x3F) << 6 | (byte(at + 2) & 0x3F);
        n = 3;
    } else if (b >= 0xC0 && at + 1 < s.size()) {
        c = (b & 0x1F) << 6 | (byte(at + 1) & 0x3F);
        n = 2;
    } else if (b >= 0x80) {
        at += 1;
        return {0xFFFD, Invalid, 0};
    }
    at += n;
    if (c < 0x10000) {
        const uint16_t entry = bmp[c];
        return {c, static_cast<Class>(entry & ((1 << ClassBits) - 1)), static_cast<uint16_t>(entry >> ClassBits)};
    }
    const Class cls = UnicodeClass(static_cast<UChar32>(c));
    return {c, cls == Invalid ? Invalid : KanjiRare == cls ? KanjiRare : Symbol,
            static_cast<uint16_t>(ublock_getCode(static_cast<UChar32>(c)))};
}

constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr char Folded(char c) { return IsUpper(c) ? static_cast<char>(c | 0x20) : c; }
constexpr bool IsVowel(char c)
{
    c = Folded(c);
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

// Case runs that no word shape explains: a lone lower-case letter between
// capitals ("xKqZ" has two), or a lone capital at a word's end ("fooX").
// "getProcAddress", "HTTPServer", "DLLs" and "Name" have none.
int CaseBreaks(std::string_view w)
{
    int breaks = 0;
    for (size_t at = 0; at < w.size();) {
        size_t end = at;
        while (end < w.size() && IsUpper(w[end]) == IsUpper(w[at]))
            ++end;
        const bool upper = IsUpper(w[at]);
        const bool last = end == w.size();
        if (end - at == 1 && !upper && !(last && at >= 2 && w[at] == 's') && !(at == 0 && w.size() == 1))
            ++breaks;
        else if (upper && last && at > 0)
            ++breaks; // "fooX", "egTL"
        at = end;
    }
    return breaks;
}

// A run of ASCII letters: English words and identifiers have vowels, few
// long consonant clusters, no triple letters and few of j, q, x and z.
double LetterRunWeight(std::string_view w)
{
    const size_t n = w.size();
    double llr = 0.35 * static_cast<double>(std::min<size_t>(n, 12)) - 1.5 * CaseBreaks(w);
    if (n == 1 && w[0] != 'a' && w[0] != 'A' && w[0] != 'I')
        llr -= 0.7; // a letter alone, where English has only "a" and "I"
    size_t vowels = 0, consonants = 0, vowelRun = 0, same = 1;
    bool allUpper = true;
    for (size_t i = 0; i < n; ++i)
        allUpper &= IsUpper(w[i]);
    for (size_t i = 0; i < n; ++i) {
        const char c = Folded(w[i]);
        if (IsVowel(c)) {
            ++vowels;
            consonants = 0;
            if (++vowelRun >= 3)
                llr -= 0.7;
        } else {
            vowelRun = 0;
            if (++consonants >= 4 && !allUpper)
                llr -= 1.0;
        }
        same = i > 0 && c == Folded(w[i - 1]) ? same + 1 : 1;
        if (same == 3)
            llr -= 2.0;
        if (c == 'j' || c == 'q' || c == 'x' || c == 'z')
            llr -= 0.5;
        if (c == 'q' && (i + 1 == n || Folded(w[i + 1]) != 'u'))
            llr -= 1.0;
    }
    // "AWAVAUATUSH" is push r15 .. push rbx: a letter at every other place.
    int alternations = 0;
    for (size_t i = 2; i < n; ++i)
        alternations += Folded(w[i]) == Folded(w[i - 2]) && Folded(w[i]) != Folded(w[i - 1]);
    if (alternations >= 2 && allUpper)
        llr -= 2.5 * (alternations - 1);
    if (n >= 3 && vowels == 0)
        llr -= allUpper && n <= 5 ? 0.5 : n == 3 ? 1.0 : n == 4 ? 1.5 : 2.5; // "std", "html", "GTK"
    if (n >= 6 && vowels * 5 < n)
        llr -= 1.0;
    // A word with nothing odd about it: random letters rarely are one.
    if (n >= 3 && llr == 0.35 * static_cast<double>(std::min<size_t>(n, 12)))
        llr += 0.6;
    return llr;
}

// A unit of measure of two letters or more, as it follows a number ("10 MB",
// "%.1f kB", "%d ms"): its case is the unit's own, not a random draw. (One
// letter after a digit, "1B", is what noise gives most.)
bool IsUnit(std::string_view w)
{
    static constexpr std::string_view units[] = {
        "kB", "KB", "MB", "GB", "TB", "PB", "EB", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "kb", "Kb", "Mb", "Gb",
        "Tb", "Pb", "Eb", "bps", "kbps", "Mbps", "Gbps", "Hz", "kHz", "KHz", "MHz", "GHz", "ms", "us", "ns", "px",
        "pt", "dB", "dpi", "fps",
    };
    return std::find(std::begin(units), std::end(units), w) != std::end(units);
}

// The conversions that print a number.
constexpr std::string_view NumericConversions = "diouxXeEfFgGaA";

// The length of a printf conversion at s[at] ("%s", "%-08.3lf", "%%", and
// "%2$s", which translations use to put the arguments in their own order),
// or 0.
size_t FormatLength(std::string_view s, size_t at)
{
    size_t i = at + 1;
    const auto skip = [&](std::string_view set) {
        while (i < s.size() && set.find(s[i]) != std::string_view::npos)
            ++i;
    };
    skip("0123456789");
    if (i == at + 1 || i == s.size() || s[i] != '$' || s[at + 1] == '0')
        i = at + 1; // no argument's number
    else
        ++i;
    skip("-+ #0'");
    skip("0123456789*");
    if (i < s.size() && s[i] == '.') {
        ++i;
        skip("0123456789*");
    }
    skip("hlLqjzt");
    if (i < s.size() && std::string_view("diouxXeEfFgGaAcspn%").find(s[i]) != std::string_view::npos)
        return i + 1 - at;
    // strftime: "%H:%M", "%-d"
    i = at + 1 + (at + 1 < s.size() && std::string_view("-_0^#").find(s[at + 1]) != std::string_view::npos);
    return i < s.size() && IsLetter(s[i]) ? i + 1 - at : 0;
}

constexpr bool IsAlnum(char c) { return IsLetter(c) || IsDigit(c); }

// The marks that PunctWeight knows: those that may join names, the common
// ones, and those at home after a closing and after an opening mark.
constexpr std::string_view JoinerMarks = "./\\_-:@";
constexpr std::string_view CommonMarks = ".,:;'\"()-_/!?";
constexpr std::string_view AfterCloser = ".,:;)]}\"'";
constexpr std::string_view AfterOpener = "([{\"'%-.";

constexpr bool Closes(char c) { return c == ')' || c == ']' || c == '}' || c == '"' || c == '\''; }
constexpr bool Opens(char c) { return c == '(' || c == '[' || c == '{' || c == '"' || c == '\''; }

// A menu mnemonic: "(_F)" in GTK, "(&F)" on Windows, "&File".
size_t MnemonicLength(std::string_view s, size_t at)
{
    if (s.size() - at >= 4 && s[at] == '(' && (s[at + 1] == '_' || s[at + 1] == '&') && IsLetter(s[at + 2]) && s[at + 3] == ')')
        return 4;
    return 0;
}

// A conversion stands apart from letters and digits ("%s: %d"); glued into
// them ("pc%bp") it is what random bytes give.
bool Separated(std::string_view s, size_t at, size_t n)
{
    return (at == 0 || !IsAlnum(s[at - 1])) && (at + n == s.size() || !IsAlnum(s[at + n]));
}

// AsciiWeight's classes of a byte, one bit each, for one look-up in place
// of the compares and the searches of the sets above; a byte beyond ASCII
// has none.
enum : uint16_t {
    LetterByte = 1 << 0,
    UpperByte = 1 << 1,
    VowelByte = 1 << 2,
    RareByte = 1 << 3, // j, q, x and z
    DigitByte = 1 << 4,
    JoinerByte = 1 << 5,
    CommonMarkByte = 1 << 6,
    AfterCloserByte = 1 << 7,
    AfterOpenerByte = 1 << 8,
    ClosesByte = 1 << 9,
    OpensByte = 1 << 10,
};

constexpr bool IsRare(char c)
{
    c = Folded(c);
    return c == 'j' || c == 'q' || c == 'x' || c == 'z';
}

// A byte's classes by the plain code's predicates and sets.
constexpr uint16_t PlainClassesOf(char c)
{
    const auto in = [c](std::string_view set) { return set.find(c) != std::string_view::npos; };
    return (IsLetter(c) ? LetterByte : 0) | (IsUpper(c) ? UpperByte : 0) | (IsLetter(c) && IsVowel(c) ? VowelByte : 0) |
           (IsLetter(c) && IsRare(c) ? RareByte : 0) | (IsDigit(c) ? DigitByte : 0) | (in(JoinerMarks) ? JoinerByte : 0) |
           (in(CommonMarks) ? CommonMarkByte : 0) | (in(AfterCloser) ? AfterCloserByte : 0) |
           (in(AfterOpener) ? AfterOpenerByte : 0) | (Closes(c) ? ClosesByte : 0) | (Opens(c) ? OpensByte : 0);
}

constexpr std::array<uint16_t, 256> AsciiClasses = [] {
    std::array<uint16_t, 256> table{};
    for (int b = 0; b < 0x80; ++b)
        table[b] = PlainClassesOf(static_cast<char>(b));
    return table;
}();

// The table is the predicates' and the sets' own, for every byte, beyond
// ASCII too.
static_assert([] {
    for (int b = 0; b < 256; ++b)
        if (AsciiClasses[b] != PlainClassesOf(static_cast<char>(b)))
            return false;
    return true;
}());

uint16_t ClassOf(char c) { return AsciiClasses[static_cast<uint8_t>(c)]; }
bool IsAlnumByte(char c) { return (ClassOf(c) & (LetterByte | DigitByte)) != 0; }

// A run of at most MaskedLetters letters as masks, bit j for the letter
// j places before its last (bit 0 the last letter, so that a letter read
// shifts the masks up by one): the capitals, the vowels, j, q, x and z, and
// the letters that repeat the one before them whatever the case.
constexpr size_t MaskedLetters = 21;
struct LetterMasks {
    uint64_t Upper = 0, Vowel = 0, Rare = 0, Repeat = 0;
    size_t End = 0; // where the letters read end
};

// A letter's three masks' bits side by side, 21 apart, and bit 63 for any
// letter, so that `lanes * 2 + entry` reads a letter into all three at once
// and lets its own letter bit fall off with the next letter: "Ax" reads as
// ((0 * 2 + A) * 2 + x), and A's capital and vowel bits end at bits 1 and
// 22, x's rare bit at 42.
constexpr int VowelLane = 21, RareLane = 42;
constexpr uint64_t LaneMask = (uint64_t{1} << MaskedLetters) - 1, AnyLetter = uint64_t{1} << 63;
constexpr std::array<uint64_t, 256> LetterLanes = [] {
    std::array<uint64_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const uint16_t k = AsciiClasses[b];
        if (k & LetterByte)
            table[b] = AnyLetter | uint64_t{(k & UpperByte) != 0} | uint64_t{(k & VowelByte) != 0} << VowelLane |
                       uint64_t{(k & RareByte) != 0} << RareLane;
    }
    return table;
}();

// The letters from s[at] on: read to the first byte that is no letter, or
// to MaskedLetters letters, and then the run may go on.
LetterMasks ReadLetters(std::string_view s, size_t at)
{
    const size_t last = std::min(s.size(), at + MaskedLetters);
    uint64_t lanes = 0, repeat = 0;
    unsigned before = 0; // the letter before, folded
    size_t i = at;
    for (; i < last; ++i) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        const uint64_t entry = LetterLanes[b];
        if (entry == 0)
            break;
        lanes = lanes * 2 + entry;
        const unsigned folded = b | 0x20;
        repeat = repeat * 2 + (folded == before);
        before = folded;
    }
    return {lanes & LaneMask, lanes >> VowelLane & LaneMask, lanes >> RareLane & LaneMask, repeat, i};
}

// The set bits of a mask of a few letters, one a turn: without -mpopcnt,
// std::popcount is a library call that costs more here.
int CountBits(uint64_t m)
{
    int n = 0;
    for (; m != 0; m &= m - 1)
        ++n;
    return n;
}

// CaseBreaks from the masks of the run w: a lone lower-case letter is one
// with no lower-case neighbour ("xKqZ": lower 1010, both lone).
int MaskedCaseBreaks(std::string_view w, uint64_t all, uint64_t upper)
{
    const size_t n = w.size();
    const uint64_t lower = all & ~upper, lone = lower & ~(lower << 1) & ~(lower >> 1);
    int breaks = CountBits(lone);
    if ((lone & 1) && n >= 3 && w[n - 1] == 's')
        --breaks; // "DLLs"
    if (n == 1 && lone)
        --breaks;
    if ((upper & 1) && upper != all)
        ++breaks; // "fooX"
    return breaks;
}

// LetterRunWeight from the masks of the run w: the same subtractions in the
// same order, so the same double. Most words take none of the letters' own,
// and then there is nothing to walk.
double MaskedLetterRunWeight(std::string_view w, const LetterMasks& m)
{
    const size_t n = w.size();
    const uint64_t all = (uint64_t{1} << n) - 1;
    const bool allUpper = m.Upper == all;
    double llr = 0.35 * static_cast<double>(std::min<size_t>(n, 12)) - 1.5 * MaskedCaseBreaks(w, all, m.Upper);
    if (n == 1 && w[0] != 'a' && w[0] != 'A' && w[0] != 'I')
        llr -= 0.7;
    // The third vowel in a row, the fourth consonant, the third of a letter:
    // a letter's bit and the bits above it, for the letters before it.
    const uint64_t consonant = all & ~m.Vowel;
    const uint64_t vowels3 = m.Vowel & m.Vowel >> 1 & m.Vowel >> 2;
    const uint64_t consonants4 = allUpper ? 0 : consonant & consonant >> 1 & consonant >> 2 & consonant >> 3;
    const uint64_t same3 = m.Repeat & m.Repeat >> 1 & ~(m.Repeat >> 2);
    // In the order of the letters: from the highest bit down.
    for (uint64_t events = vowels3 | consonants4 | same3 | m.Rare; events != 0;) {
        const int j = std::bit_width(events) - 1;
        const uint64_t bit = uint64_t{1} << j;
        const size_t i = n - 1 - static_cast<size_t>(j);
        events &= ~bit;
        if (vowels3 & bit)
            llr -= 0.7;
        if (consonants4 & bit)
            llr -= 1.0;
        if (same3 & bit)
            llr -= 2.0;
        if (m.Rare & bit) {
            llr -= 0.5;
            if (Folded(w[i]) == 'q' && (i + 1 == n || Folded(w[i + 1]) != 'u'))
                llr -= 1.0;
        }
    }
    if (allUpper) {
        int alternations = 0;
        for (size_t i = 2; i < n; ++i)
            alternations += w[i] == w[i - 2] && w[i] != w[i - 1];
        if (alternations >= 2)
            llr -= 2.5 * (alternations - 1);
    }
    const size_t vowels = static_cast<size_t>(CountBits(m.Vowel));
    if (n >= 3 && vowels == 0)
        llr -= allUpper && n <= 5 ? 0.5 : n == 3 ? 1.0 : n == 4 ? 1.5 : 2.5;
    if (n >= 6 && vowels * 5 < n)
        llr -= 1.0;
    if (n >= 3 && llr == 0.35 * static_cast<double>(std::min<size_t>(n, 12)))
        llr += 0.6;
    return llr;
}

// The marks that join the parts of names, paths and URLs: "index.html",
// "x86_64-linux-gnu", "C:\\Windows", "user@host", "https://".
bool IsJoiner(std::string_view s, size_t at)
{
    const char c = s[at];
    if ((c == ':' || c == '/') && (s.substr(at, 3) == "://" || (c == '/' && at > 0 && s[at - 1] == ':'))) {
        const size_t before = c == '/' ? 2 : 1; // the letter before ":" of "://" or ":/"
        return at >= before && IsLetter(s[at - before]);
    }
    if ((ClassOf(c) & JoinerByte) == 0)
        return false;
    const bool left = at > 0 && IsAlnumByte(s[at - 1]);
    const bool right = at + 1 < s.size() && (IsAlnumByte(s[at + 1]) || s[at + 1] == '%');
    return left && right;
}

// Punctuation in its places: after a word, before a space, paired brackets.
// Random bytes are a third punctuation, in clusters and in any order.
double PunctWeight(std::string_view s, size_t at, int& depth)
{
    const char c = s[at];
    if (at > 0 && s[at - 1] == c)
        return 0; // "----", "***", "..": one mark drawn long
    if (IsJoiner(s, at))
        return 0;
    const uint16_t k = ClassOf(c);
    double llr = (k & CommonMarkByte) ? -0.3 : -0.8;
    if (c == '(' || c == '[' || c == '{')
        ++depth;
    if (c == ')' || c == ']' || c == '}') {
        if (depth == 0)
            llr -= 1.0;
        else
            --depth;
    }
    if (at > 0) {
        const char p = s[at - 1];
        const uint16_t before = ClassOf(p);
        const bool cluster = (before & (LetterByte | DigitByte)) == 0 && p != ' ' && p != '\t';
        if (cluster && p != c && !((before & ClosesByte) && (k & AfterCloserByte)) &&
            !((before & OpensByte) && (k & AfterOpenerByte)))
            llr -= 0.6;
    }
    return llr;
}

// An ASCII run, alone or between other characters: words, numbers, format
// conversions, punctuation and the spaces between words.
// afterNumber: a number and a space stand right before s (outside it);
// *endsInNumber, when asked: s ends in a digit or a numeric conversion.
// Masked: a byte's classes by one look-up and each letter run read once into
// masks; without, each letter is asked of the sets, as the tests' reference.
template <bool Masked>
double AsciiWeightBy(std::string_view s, bool afterNumber, bool* endsInNumber)
{
    double llr = 0;
    int depth = 0;
    // After the last digit or numeric conversion.
    size_t numberEnd = afterNumber ? 0 : std::string_view::npos;
    for (size_t at = 0; at < s.size();) {
        const char c = s[at];
        const uint16_t k = Masked ? ClassOf(c) : 0;
        size_t conversion = 0;
        if (Masked ? (k & LetterByte) != 0 : IsLetter(c)) {
            const LetterMasks m = Masked ? ReadLetters(s, at) : LetterMasks{0, 0, 0, 0, at};
            size_t end = m.End;
            while (end < s.size() && IsLetter(s[end]))
                ++end;
            const std::string_view word = s.substr(at, end - at);
            const bool counted = numberEnd != std::string_view::npos &&
                                 (numberEnd == at || (numberEnd + 1 == at && s[numberEnd] == ' '));
            // A unit weighs as a plain word of its length.
            llr += counted && IsUnit(word) ? 0.35 * static_cast<double>(word.size()) + (word.size() >= 3 ? 0.6 : 0)
                   : Masked && end == m.End ? MaskedLetterRunWeight(word, m)
                                            : LetterRunWeight(word);
            at = end;
        } else if (Masked ? (k & DigitByte) != 0 : IsDigit(c)) {
            numberEnd = at + 1;
            // "x86", "utf8" switch once; "A4x5", "6I3E" keep switching.
            if (at >= 2 && IsLetter(s[at - 1]) && IsDigit(s[at - 2]))
                llr -= 1.0;
            if (at + 1 < s.size() && IsLetter(s[at + 1]) && at >= 1 && IsLetter(s[at - 1]))
                llr -= 1.0;
            ++at;
        } else if (c == '%' && (conversion = FormatLength(s, at)) > 0 && Separated(s, at, conversion)) {
            llr += 1.5;
            at += conversion;
            if (NumericConversions.find(s[at - 1]) != std::string_view::npos)
                numberEnd = at;
        } else if (c == ':' && s.substr(at, 3) == "://" && at > 0 && IsLetter(s[at - 1])) {
            llr += 1.5; // a URL's scheme
            at += 3;
        } else if (c == '(' && MnemonicLength(s, at) > 0) {
            llr += 1.0;
            at += 4;
        } else if (c == ' ' || c == '\t') {
            const bool between = c == ' ' && at > 0 && at + 1 < s.size() && s[at - 1] != ' ' && s[at + 1] != ' ';
            llr += between ? 0.6 : 0;
            ++at;
        } else {
            llr += PunctWeight(s, at, depth);
            ++at;
        }
    }
    if (endsInNumber != nullptr)
        *endsInNumber = numberEnd == s.size();
    return llr;
}

double AsciiWeight(std::string_view s, bool afterNumber = false, bool* endsInNumber = nullptr)
{
    return AsciiWeightBy<true>(s, afterNumber, endsInNumber);
}

constexpr bool TakesVoicedMark(char32_t c) { return c == 0xFF73 || (c >= 0xFF76 && c <= 0xFF84) || (c >= 0xFF8A && c <= 0xFF8E); }
constexpr bool IsClause(char32_t c) { return c == 0x3001 || c == 0x3002 || c == 0xFF0C || c == 0xFF0E; }
constexpr bool IsCloser(char32_t c) { return c == 0x300D || c == 0x300F || c == 0xFF09 || c == 0x3011; }
constexpr bool IsOpener(char32_t c) { return c == 0x300C || c == 0x300E || c == 0xFF08 || c == 0x3010; }
constexpr bool IsHalfPunct(char32_t c) { return c >= 0xFF61 && c <= 0xFF65; }

// Small kana and the long vowel mark lean on the kana before them.
constexpr bool IsDependentKana(char32_t c)
{
    switch (c) {
    case 0x3041: case 0x3043: case 0x3045: case 0x3047: case 0x3049: case 0x3063: case 0x3083: case 0x3085:
    case 0x3087: case 0x308E: case 0x30A1: case 0x30A3: case 0x30A5: case 0x30A7: case 0x30A9: case 0x30C3:
    case 0x30E3: case 0x30E5: case 0x30E7: case 0x30EE: case 0x30FC:
        return true;
    default:
        return false;
    }
}

// Small kana in both widths, full-width folded onto half-width below:
// ァ (U+30A1) .. ョ (U+30E7) map to ｧ (U+FF67) .. ｮ (U+FF6E) and ッ to ｯ.
constexpr char32_t HalfSmall(char32_t c)
{
    switch (c) {
    case 0x3041: case 0x30A1: return 0xFF67;
    case 0x3043: case 0x30A3: return 0xFF68;
    case 0x3045: case 0x30A5: return 0xFF69;
    case 0x3047: case 0x30A7: return 0xFF6A;
    case 0x3049: case 0x30A9: return 0xFF6B;
    case 0x3083: case 0x30E3: return 0xFF6C;
    case 0x3085: case 0x30E5: return 0xFF6D;
    case 0x3087: case 0x30E7: return 0xFF6E;
    case 0x3063: case 0x30C3: return 0xFF6F;
    default: return c >= 0xFF67 && c <= 0xFF6F ? c : 0;
    }
}
constexpr bool IsSmallKana(char32_t c) { return HalfSmall(c) != 0; }
constexpr bool IsSmallY(char32_t c) { return HalfSmall(c) >= 0xFF6C && HalfSmall(c) <= 0xFF6E; }
// ん, ン, ー, を and their half-width forms take no small kana after them.
constexpr bool TakesNoSmallKana(char32_t c)
{
    return c == 0x3093 || c == 0x30F3 || c == 0x30FC || c == 0x3092 || c == 0x30F2 || c == 0xFF9D || c == 0xFF70 ||
           c == 0xFF66;
}
// The kana of the i column (き し ち に ひ み り and their voiced forms), which
// small ゃ ゅ ょ follow. Hiragana, katakana and half-width alike.
constexpr bool IsIColumn(char32_t c)
{
    constexpr char32_t Hiragana[] = {0x304D, 0x304E, 0x3057, 0x3058, 0x3061, 0x3062, 0x306B, 0x3072,
                                     0x3073, 0x3074, 0x307F, 0x308A};
    constexpr char32_t Half[] = {0xFF77, 0xFF7C, 0xFF81, 0xFF86, 0xFF8B, 0xFF90, 0xFF98};
    for (char32_t h : Hiragana)
        if (c == h || c == h + 0x60)
            return true;
    for (char32_t h : Half)
        if (c == h)
            return true;
    return false;
}

// Kana that modern text no longer writes: ゐ ゑ ヰ ヱ ヷ ヸ ヹ ヺ.
constexpr bool IsObsoleteKana(char32_t c) { return c == 0x3090 || c == 0x3091 || c == 0x30F0 || c == 0x30F1 || (c >= 0x30F7 && c <= 0x30FA); }

// A character that may stand three times in a row: long vowel marks, dots,
// lines and spaces, not letters.
bool MayRepeat(const Character& c) { return c.Cls == JaPunct || c.Cls == JisSymbol || c.Cls == Symbol || c.Code == 0x30FC || c.Code == 0xFF70; }

// The predicates above that the walk asks of each character, as bits.
enum KanaFlag : uint16_t {
    DependentFlag = 1,  // IsDependentKana
    SmallFlag = 2,      // IsSmallKana
    SmallYFlag = 4,     // IsSmallY
    NoSmallFlag = 8,    // TakesNoSmallKana
    IColumnFlag = 16,   // IsIColumn
    ObsoleteFlag = 32,  // IsObsoleteKana
    ClauseFlag = 64,    // IsClause
    CloserFlag = 128,   // IsCloser
    OpenerFlag = 256,   // IsOpener
};

constexpr uint16_t PlainKanaFlags(char32_t c)
{
    return static_cast<uint16_t>((IsDependentKana(c) ? DependentFlag : 0) | (IsSmallKana(c) ? SmallFlag : 0) |
                                 (IsSmallY(c) ? SmallYFlag : 0) | (TakesNoSmallKana(c) ? NoSmallFlag : 0) |
                                 (IsIColumn(c) ? IColumnFlag : 0) | (IsObsoleteKana(c) ? ObsoleteFlag : 0) |
                                 (IsClause(c) ? ClauseFlag : 0) | (IsCloser(c) ? CloserFlag : 0) |
                                 (IsOpener(c) ? OpenerFlag : 0));
}

// Every one of those predicates holds only in U+3000-U+30FF and
// U+FF00-U+FFFF: the table holds those two pages, the first at 0, the
// second at 0x100 (ッ U+30C3 at 0xC3, ｯ U+FF6F at 0x16F).
constexpr std::array<uint16_t, 0x200> KanaTable = [] {
    std::array<uint16_t, 0x200> table{};
    for (char32_t i = 0; i < 0x100; ++i) {
        table[i] = PlainKanaFlags(0x3000 + i);
        table[0x100 + i] = PlainKanaFlags(0xFF00 + i);
    }
    return table;
}();

constexpr uint16_t KanaFlags(char32_t c)
{
    const char32_t page = c >> 8;
    return page == 0x30 ? KanaTable[c & 0xFF] : page == 0xFF ? KanaTable[0x100 | (c & 0xFF)] : 0;
}

// The table against the predicates on its two pages and the pages beside
// them (Score.KanaMeasuresAsEachCharacter tries every character of the BMP;
// a sweep of all of them here is more than a compiler's constant evaluation
// allows).
static_assert([] {
    for (char32_t from : {0x2F00, 0xFE00})
        for (char32_t c = from; c < from + 0x300 && c < 0x10100; ++c)
            if (KanaFlags(c) != PlainKanaFlags(c))
                return false;
    return true;
}());

// One character alone: kana that modern text does not write, and a code
// point whose low byte is zero, which is how UTF-16 of ASCII reads one byte
// off ("A" 41 00 read from the 00 before it is U+4100).
double CharacterWeight(const Character& c, uint16_t kana)
{
    double llr = Weight[c.Cls];
    if (kana & ObsoleteFlag)
        llr -= 3.0;
    if (c.Code >= 0x100 && (c.Code & 0xFF) == 0)
        llr -= c.Cls == Kanji1 || c.Cls == Hiragana || c.Cls == Katakana ? 1.0 : 4.0;
    return llr;
}

// The marks of IsGlued as bits of their code (all of Punct is below 0x80):
// '#' (0x23) is bit 35 of the first word, '~' (0x7E) bit 62 of the second.
constexpr std::array<uint64_t, 2> GluedMarks = [] {
    std::array<uint64_t, 2> marks{};
    for (char m : std::string_view("#$&;@\\^|~+_"))
        marks[m >> 6] |= uint64_t{1} << (m & 63);
    return marks;
}();

// ASCII that Japanese text does not put right beside its own characters:
// letters and the rarer marks; brackets, quotes, digits and spaces frame it.
bool IsGlued(const Character& c)
{
    return c.Cls == Lower || c.Cls == Upper || (c.Cls == Punct && (GluedMarks[c.Code >> 6 & 1] >> (c.Code & 63) & 1) != 0);
}

// What the order of two neighbours says: kanji and hiragana alternate in
// real text, small kana and sound marks follow the letters that take them,
// punctuation follows words.
double PairWeight(const Character& p, uint16_t pk, const Character& c, uint16_t ck)
{
    double llr = 0;
    if ((IsKanji(p.Cls) && c.Cls == Hiragana) || (p.Cls == Hiragana && IsKanji(c.Cls)))
        llr += 0.4;
    const bool halfP = p.Cls == HalfKana, halfC = c.Cls == HalfKana;
    if (halfP != halfC && (halfP ? c.Cls : p.Cls) >= Lower && (halfP ? c.Cls : p.Cls) <= Punct &&
        (halfP ? c.Cls : p.Cls) != Digit && (halfP ? c.Cls : p.Cls) != Space)
        llr -= 1.0;
    if (c.Code == 0xFF9E || c.Code == 0xFF9F) {
        if (halfP && TakesVoicedMark(p.Code) && (c.Code == 0xFF9E || p.Code >= 0xFF8A))
            llr += 0.5; // "ﾃﾞ": one in a hundred pairs of random half-width bytes
        else
            llr -= 2.0;
    } else if (c.Code >= 0xFF67 && c.Code <= 0xFF70 && !(halfP && p.Code >= 0xFF66)) {
        llr -= 1.5;
    }
    if ((ck & DependentFlag) && !(p.Cls == Hiragana || p.Cls == Katakana || (c.Code == 0x30FC && IsKanji(p.Cls))))
        llr -= 1.5;
    if ((ck & SmallFlag) && (pk & (SmallFlag | NoSmallFlag)))
        llr -= 1.5;
    if ((ck & SmallYFlag) && !(pk & IColumnFlag))
        llr -= 1.0;
    if ((ck & ClauseFlag) && (IsWord(p.Cls) || (pk & CloserFlag)))
        llr += 0.3;
    const bool foreignP = p.Cls >= Latin && p.Cls <= Symbol, foreignC = c.Cls >= Latin && c.Cls <= Symbol;
    if ((foreignP && IsFullWidthJapanese(c.Cls)) || (foreignC && IsFullWidthJapanese(p.Cls)))
        llr -= 1.0;
    // Japanese text takes ASCII in words set off by spaces or quotes; noise
    // switches between the two at every other character.
    const bool asciiP = IsGlued(p), asciiC = IsGlued(c);
    if ((asciiP && IsFullWidthJapanese(c.Cls)) || (asciiC && IsFullWidthJapanese(p.Cls)))
        llr -= 0.7;
    return llr;
}

// The kanji that count and measure after a number.
bool IsCounter(char16_t c)
{
    static constexpr std::u16string_view Counters = u"月日年時分秒個件回目人本枚円度番行列週台冊歳点章節位倍通字桁語文区";
    return Counters.find(c) != std::u16string_view::npos;
}

icu::BreakIterator* WordBreaker()
{
    thread_local const std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode error = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createWordInstance(icu::Locale::getJapanese(), error));
        return U_FAILURE(error) ? nullptr : std::move(b);
    }();
    return breaker.get();
}

// ICU's dictionary of Japanese words: two kanji that form a word are text,
// two level 1 kanji drawn at random form one less than once in a hundred.
double DictionaryWeight(std::string_view run, bool afterDigit)
{
    icu::BreakIterator* breaker = WordBreaker();
    if (breaker == nullptr)
        return 0;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), static_cast<int32_t>(run.size())));
    breaker->setText(text);
    double llr = 0;
    int32_t from = breaker->first();
    for (int32_t to = breaker->next(); to != icu::BreakIterator::DONE; from = to, to = breaker->next()) {
        bool kanji = false, hiragana = false;
        for (int32_t i = from; i < to; ++i) {
            const UChar u = text[i];
            kanji |= u >= 0x3400 && u <= 0x9FFF;
            hiragana |= u >= 0x3041 && u <= 0x309F;
        }
        // Katakana runs are one segment whatever they hold: they say nothing.
        if (from == 0 && to == 1 && afterDigit && IsCounter(text[from])) {
            llr += 1.0; // "5月", "%d個"
            continue;
        }
        if (kanji || hiragana)
            llr += to - from >= 2 ? 1.5 : kanji ? -1.0 : -0.5;
    }
    return llr;
}

// The words of that dictionary, as the trie that ICU's break iterator walks
// (its "cjdict" data: eight indexes, the first the trie's offset, the
// fifth its type, 1 for UTF-16 units with 8 for values), so that a run
// with no word in it need not be broken at all. Null when the data is not
// in that form: the bound then falls back to the looser one.
const char16_t* DictionaryTrie()
{
    // Open for the rest of the run, as the break iterator keeps its own.
    static UDataMemory* const data = [] {
        UErrorCode error = U_ZERO_ERROR;
        UDataMemory* opened = udata_open(U_ICUDATA_NAME U_TREE_SEPARATOR_STRING "brkitr", "dict", "cjdict", &error);
        return U_FAILURE(error) ? nullptr : opened;
    }();
    static const char16_t* const trie = []() -> const char16_t* {
        if (data == nullptr)
            return nullptr;
        const auto* indexes = static_cast<const int32_t*>(udata_getMemory(data));
        constexpr int32_t UCharsTrie = 1, TypeMask = 7, NoTransform = 0;
        if (indexes[0] < 8 * 4 || (indexes[4] & TypeMask) != UCharsTrie || indexes[5] != NoTransform)
            return nullptr;
        return reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(indexes) + indexes[0]);
    }();
    return trie;
}

// The characters whose runs ICU breaks with the dictionary alone, each as
// itself: hiragana, katakana and the unified kanji, none of which NFKC
// changes. Outside them (ー, 々, half-width kana, rarer Han) the break
// iterator's rules and normalisation come in.
bool Dictionarised(char16_t u)
{
    return (u >= 0x3041 && u <= 0x3096) || (u >= 0x30A1 && u <= 0x30FA) || (u >= 0x3400 && u <= 0x4DBF) ||
           (u >= 0x4E00 && u <= 0x9FFF);
}

// A table of the calling thread's own, made on its first use. Not a
// thread_local table itself: the system clears a thread's static storage
// whenever a thread starts, 192 KiB for these two, and most threads (the
// writer's, the reader's, the jobs') never score a string.
template <class Table>
Table& OwnTable()
{
    thread_local std::unique_ptr<Table> table;
    if (!table)
        table = std::make_unique<Table>();
    return *table;
}

// Moves the trie past a word's first unit; false when no word of two units
// or more starts with it. The first step is the dearest, a search among the
// root's twenty thousand branches, so each thread remembers where it led
// for the units it met lately.
bool AfterFirst(icu::UCharsTrie& trie, char16_t unit)
{
    struct Step {
        char16_t Unit = 0; // none yet: no unit of a dictionary run is 0
        bool Goes = false;
        icu::UCharsTrie::State After;
    };
    auto& steps = OwnTable<std::array<Step, 4096>>();
    Step& step = steps[unit % steps.size()];
    if (step.Unit != unit) {
        step.Unit = unit;
        step.Goes = USTRINGTRIE_HAS_NEXT(trie.first(unit));
        if (step.Goes)
            trie.saveState(step.After);
        return step.Goes;
    }
    if (step.Goes)
        trie.resetToState(step.After);
    return step.Goes;
}

// The most DictionaryWeight can give a run, from the words in it. ICU
// breaks a run of such characters into dictionary words, single
// characters and katakana runs, so a segment of two units or more that
// holds kanji or hiragana is a word of the dictionary: the run adds at
// most 1.5 for each word in the most words that fit side by side, and a
// character that no word covers is a segment alone and adds its own
// weight (a kanji -1.0, a hiragana -0.5, the counter first after a digit
// 1.0). "設定画面" with the words 設定, 画面 and 定画: two side by side,
// 3.0; "亜唖娃" with none: -3.0.
std::optional<double> MostDictionaryWeight(std::string_view run, bool afterDigit)
{
    const char16_t* words = DictionaryTrie();
    constexpr int32_t MaxUnits = 16;
    // Every character of the set is three bytes of UTF-8: 1110xxxx 10xxxxxx 10xxxxxx.
    const int32_t n = static_cast<int32_t>(run.size() / 3);
    if (words == nullptr || n == 0 || n > MaxUnits || run.size() % 3 != 0)
        return std::nullopt;
    std::array<char16_t, MaxUnits> text{};
    for (int32_t i = 0; i < n; ++i) {
        const auto* b = reinterpret_cast<const uint8_t*>(run.data()) + 3 * i;
        if ((b[0] & 0xF0) != 0xE0 || (b[1] & 0xC0) != 0x80 || (b[2] & 0xC0) != 0x80)
            return std::nullopt;
        text[i] = static_cast<char16_t>((b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F));
        if (!Dictionarised(text[i]))
            return std::nullopt;
    }
    // ends[i]: bit k set when a word of k units (2 or more) starts at i.
    std::array<uint32_t, MaxUnits> ends{};
    uint32_t covered = 0;
    icu::UCharsTrie trie(words);
    for (int32_t i = 0; i + 1 < n; ++i) {
        if (!AfterFirst(trie, text[i]))
            continue;
        UStringTrieResult step = USTRINGTRIE_NO_VALUE;
        for (int32_t k = 2; i + k <= n && USTRINGTRIE_HAS_NEXT(step); ++k) {
            step = trie.next(text[i + k - 1]);
            if (USTRINGTRIE_HAS_VALUE(step)) {
                ends[i] |= uint32_t{1} << k;
                covered |= ((uint32_t{1} << k) - 1) << i;
            }
        }
    }
    // most[i]: the most words side by side in units i and after.
    std::array<int, MaxUnits + 1> most{};
    for (int32_t i = n - 1; i >= 0; --i) {
        most[i] = most[i + 1];
        for (uint32_t k = ends[i]; k != 0; k &= k - 1)
            most[i] = std::max(most[i], 1 + most[i + __builtin_ctz(k)]);
    }
    double llr = 1.5 * most[0];
    const bool counter = afterDigit && IsCounter(text[0]);
    for (int32_t i = 0; i < n; ++i) {
        const char16_t u = text[i];
        if (i == 0 && counter)
            llr += 1.0; // alone, or in a word that the count above may not hold
        else if ((covered >> i & 1) == 0)
            llr += u >= 0x3400 ? -1.0 : u <= 0x309F ? -0.5 : 0.0;
    }
    return llr;
}

// The weights of the word runs that this thread asked of the dictionary
// lately: real text repeats its words, and ICU's dictionary is the dearest
// part of the score. A run is at most 12 characters (Measure asks no longer
// one), and each slot holds its last run whole, so a hit is the weight.
double RememberedDictionaryWeight(std::string_view run, bool afterDigit)
{
    struct Entry {
        uint8_t Length = 0xFF; // no run
        bool AfterDigit = false;
        char Text[48];
        double Llr = 0;
    };
    auto& remembered = OwnTable<std::array<Entry, 1024>>();
    if (run.size() > sizeof Entry::Text)
        return DictionaryWeight(run, afterDigit);
    Entry& e = remembered[(std::hash<std::string_view>{}(run) * 2 + afterDigit) % remembered.size()];
    if (e.Length == run.size() && e.AfterDigit == afterDigit && std::memcmp(e.Text, run.data(), run.size()) == 0)
        return e.Llr;
    e.Llr = DictionaryWeight(run, afterDigit);
    e.Length = static_cast<uint8_t>(run.size());
    e.AfterDigit = afterDigit;
    std::memcpy(e.Text, run.data(), run.size());
    return e.Llr;
}

constexpr size_t MaxWordRuns = 4;

struct Tally {
    ScoreParts Parts{};
    uint64_t Characters = 0;
    bool NonAscii = false;
    size_t NonAsciiCharacters = 0, WordCharacters = 0, FullWidth = 0, HalfWidth = 0, HalfPunct = 0;
    std::array<std::string_view, MaxWordRuns> DictionaryRuns{};
    std::array<bool, MaxWordRuns> AfterDigit{};
    size_t DictionaryRunCount = 0;
    std::array<uint16_t, 4> ForeignBlocks{};
    size_t ForeignBlockCount = 0;
};

void CountForeignBlock(Tally& t, uint16_t block)
{
    for (size_t i = 0; i < std::min(t.ForeignBlockCount, t.ForeignBlocks.size()); ++i)
        if (t.ForeignBlocks[i] == block)
            return;
    if (t.ForeignBlockCount < t.ForeignBlocks.size())
        t.ForeignBlocks[t.ForeignBlockCount] = block;
    ++t.ForeignBlockCount;
    if (t.ForeignBlockCount >= 2)
        t.Parts[Signal::Blocks] -= 1.5;
}

bool AllLetters(std::string_view s)
{
    for (char c : s)
        if (!IsLetter(c))
            return false;
    return true;
}

// An ASCII run between Japanese characters: words and format conversions
// stand there, but one or two letters glued to kanji are what machine code
// reads as ("H拐H", REX prefixes and moves), and what random bytes mix in.
double AsciiRunWeight(std::string_view run, bool touchesJapanese, bool afterNumber, bool& endsInNumber)
{
    double llr = AsciiWeight(run, afterNumber, &endsInNumber);
    if (touchesJapanese && run.size() <= 2 && AllLetters(run))
        llr -= 1.5;
    return llr;
}

class Measurer {
public:
    // Counts into t, a Tally fresh from its defaults (not a copy of one:
    // the string's own is made once). passAscii: ASCII after ASCII is
    // passed over, not stepped through.
    Measurer(std::string_view s, Tally& t, bool passAscii = true) : S(s), PassesAscii(passAscii), T(t) {}

    void Run()
    {
        for (size_t at = 0; at < S.size();) {
            const size_t start = at;
            const Character c = Next(Bmp, S, at);
            // The plain walk asks the predicates themselves, as a reference.
            const uint16_t kana = PassesAscii ? KanaFlags(c.Code) : PlainKanaFlags(c.Code);
            Step(c, kana, start, at == S.size());
            PrevPrev = Prev.Cls;
            Prev = c;
            PrevKana = kana;
            if (PassesAscii && IsAscii(c.Cls) && at < S.size() && static_cast<uint8_t>(S[at]) < 0x80)
                at = PassAscii(at);
        }
        EndAscii(S.size(), false);
        EndWordRun(S.size());
        if (Lone && !LoneLeftPlain)
            T.Parts[Signal::Order] -= 1.5;
        // One character of Shift-JIS's pairs in front of ASCII that starts
        // with a letter: a reading that took the byte before a string (a
        // Pascal string's length, a stray lead) for a pair with the string's
        // first letter ("傍CustomDictionary", "ⅳannot open"). Real text does
        // not start so: no line of the message catalogs does. Accented Latin
        // letters do, in European words ("Élan"), so the Latin letters below
        // U+2000 are left out (not the roman numerals of row 13), and so are
        // half-width katakana, which are single bytes.
        if (FirstPair && T.NonAsciiCharacters == 1 && SecondLetter && T.Characters >= 4)
            T.Parts[Signal::Order] -= 3.0;
        if (T.FullWidth > 0)
            T.Parts[Signal::Widths] -= 2.0 * static_cast<double>(T.HalfWidth); // real text keeps to one width
        else if (T.HalfWidth > 0 && T.HalfWidth * 4 < T.Characters)
            T.Parts[Signal::Widths] -= 2.0 * static_cast<double>(T.HalfWidth); // a few among ASCII
        if (T.HalfPunct * 5 > T.HalfWidth)
            T.Parts[Signal::Widths] -= 1.5 * static_cast<double>(T.HalfPunct);
    }

private:
    // The ASCII characters from `at` on, after an ASCII character: a step
    // changes nothing but the count for them. The ASCII run is open
    // (AsciiStart), no word run is (EndWordRun), nothing is Lone, and each
    // adds 0 for itself and for its pair with the one before (ASCII weighs
    // by AsciiWeight when its run ends), which leaves every sum as it is.
    // The count of repeats only tells beyond ASCII, where a character is not
    // the ASCII one before it, and the second character's letter only after
    // a first one beyond ASCII (FirstPair). Gives where they end.
    size_t PassAscii(size_t at)
    {
        size_t end = at;
        while (end < S.size() && static_cast<uint8_t>(S[end]) < 0x80 && IsAscii(ClassAt(end)))
            ++end;
        if (end == at)
            return at;
        T.Characters += end - at;
        PrevPrev = end - at >= 2 ? ClassAt(end - 2) : Prev.Cls;
        const uint8_t b = static_cast<uint8_t>(S[end - 1]);
        Prev = {b, ClassAt(end - 1), static_cast<uint16_t>(Bmp[b] >> ClassBits)}; // as Next reads it
        PrevKana = 0;
        return end;
    }

    Class ClassAt(size_t at) const { return static_cast<Class>(Bmp[static_cast<uint8_t>(S[at])] & ((1 << ClassBits) - 1)); }

    void Step(const Character& c, uint16_t kana, size_t start, bool last)
    {
        ++T.Characters;
        if (start == 0)
            FirstPair = !IsAscii(c.Cls) && (c.Cls != Latin || c.Code >= 0x2000) && c.Cls != HalfKana && !(kana & OpenerFlag);
        else if (T.Characters == 2)
            SecondLetter = IsLetterClass(c.Cls);
        T.NonAsciiCharacters += !IsAscii(c.Cls);
        if (IsAscii(c.Cls)) {
            if (AsciiStart == std::string_view::npos) {
                AsciiStart = start;
                AsciiAfterJapanese = start > 0 && IsFullWidthJapanese(Prev.Cls);
            }
        } else {
            T.NonAscii = true;
            EndAscii(start, IsFullWidthJapanese(c.Cls));
            // "%.1f kB" is written with a no-break space as often as a plain one.
            SpaceAfterNumber = (c.Code == 0xA0 || c.Code == 0x202F) && AsciiEnd == start && AsciiEndsInNumber;
        }
        if (IsWord(c.Cls)) {
            ++T.WordCharacters;
            if (WordStart == std::string_view::npos) {
                WordStart = start;
                // A counter counts what a digit or a conversion such as %d gives.
                WordAfterNumber = AsciiEnd == start && AsciiEndsInNumber;
            }
            WordHasKanaOrKanji |= IsKanji(c.Cls) || c.Cls == Hiragana;
        } else {
            EndWordRun(start);
        }
        Isolation(c, start);
        T.FullWidth += IsFullWidthJapanese(c.Cls);
        T.HalfWidth += c.Cls == HalfKana;
        T.HalfPunct += IsHalfPunct(c.Code);
        if (c.Cls >= Latin && c.Cls <= Symbol)
            CountForeignBlock(T, c.Block);
        T.Parts[Signal::Characters] += CharacterWeight(c, kana);
        Same = start > 0 && c.Code == Prev.Code ? Same + 1 : 1;
        if (Same >= 3 && !IsAscii(c.Cls) && !MayRepeat(c))
            T.Parts[Signal::Order] -= 2.5;
        if (start == 0) {
            if (kana & (ClauseFlag | CloserFlag | DependentFlag))
                T.Parts[Signal::Order] -= 1.5;
        } else {
            T.Parts[Signal::Order] += PairWeight(Prev, PrevKana, c, kana);
        }
        if (last && (kana & OpenerFlag))
            T.Parts[Signal::Order] -= 1.0;
    }

    // One Japanese character beside ASCII letters is what random bytes give
    // ("1egTLふ"); beside digits, spaces and punctuation it is a counter, a
    // unit or a particle ("3つ", "%s を").
    void Isolation(const Character& c, size_t start)
    {
        const bool japanese = IsFullWidthJapanese(c.Cls);
        if (Lone && !japanese && !(LoneLeftPlain && Plain(c.Cls)))
            T.Parts[Signal::Order] -= 1.5;
        if (Lone || !japanese) {
            Lone = false;
            if (!japanese)
                return;
        }
        if (start == 0 || !IsFullWidthJapanese(Prev.Cls)) {
            Lone = true;
            LoneLeftPlain = start == 0 || (Plain(Prev.Cls) && !(Prev.Cls == Digit && IsLetterClass(PrevPrev)));
        }
    }

    static bool IsLetterClass(Class c) { return c == Lower || c == Upper; }
    // Beside a digit that follows a letter ("osy2縮") is beside the letter.
    static bool Plain(Class c) { return !IsLetterClass(c); }

    void EndAscii(size_t at, bool beforeJapanese)
    {
        if (AsciiStart == std::string_view::npos)
            return;
        T.Parts[Signal::Ascii] += AsciiRunWeight(S.substr(AsciiStart, at - AsciiStart), AsciiAfterJapanese || beforeJapanese,
                                                 SpaceAfterNumber, AsciiEndsInNumber);
        AsciiStart = std::string_view::npos;
        AsciiEnd = at;
    }

    void EndWordRun(size_t at)
    {
        if (WordStart != std::string_view::npos && WordHasKanaOrKanji) {
            if (T.DictionaryRunCount < MaxWordRuns)
                T.DictionaryRuns[T.DictionaryRunCount] = S.substr(WordStart, at - WordStart),
                T.AfterDigit[T.DictionaryRunCount] = WordAfterNumber;
            ++T.DictionaryRunCount;
        }
        WordStart = std::string_view::npos;
        WordHasKanaOrKanji = false;
    }

    std::string_view S;
    bool PassesAscii;
    const uint16_t* Bmp = GetTables().Bmp.data();
    Tally& T;
    bool FirstPair = false, SecondLetter = false;
    Character Prev{0, Invalid, 0};
    uint16_t PrevKana = 0; // KanaFlags of Prev
    Class PrevPrev = Invalid;
    size_t AsciiStart = std::string_view::npos, WordStart = std::string_view::npos;
    bool AsciiAfterJapanese = false, WordHasKanaOrKanji = false, WordAfterNumber = false;
    // The last ASCII run's end and whether a number ends it; whether the
    // last character beyond ASCII is a space right after such a run (so,
    // while an ASCII run is open, whether one stands before it).
    size_t AsciiEnd = std::string_view::npos;
    bool AsciiEndsInNumber = false, SpaceAfterNumber = false;
    bool Lone = false, LoneLeftPlain = false; // the last character is Japanese after a non-Japanese one
    int Same = 0;
};

// Short strings are where noise is: a MiB of random bytes holds a hundred
// thousand runs of two to four characters in each encoding, and few long ones.
double LengthPrior(uint64_t characters, bool nonAscii)
{
    const double n = static_cast<double>(std::min<uint64_t>(characters, 12));
    return nonAscii ? -4.0 + 0.4 * n : -4.5 + 0.3 * n;
}

constexpr double EndingWeight(Ending ending)
{
    return ending == Ending::Terminator ? 2.5 : ending == Ending::LineBreak ? 1.0 : 0.0;
}

// The log-odds are divided by this before the logistic, so that long strings
// keep distinct scores (a reading of real text and a misreading of it beside
// it are told apart by score) instead of all becoming 1.
constexpr double ScoreScale = 4.0;

// Below this the dictionary cannot lift a string over the threshold, above it
// cannot pull one under: it is asked only in between.
constexpr double DictionaryBand = 6.0;

// The most one character can add to the log-odds: its own weight exactly,
// and at their best the bonuses it can share in: the pair bonus as the
// second of two neighbours (at most one of them applies) and the shapes of
// ASCII (a letter of a plain word of three:
// 1.65 / 3 = 0.55; a space between words; the conversion, URL scheme or
// mnemonic that starts at '%', ':' or '(').
double BestShare(const Character& c)
{
    double llr = CharacterWeight(c, KanaFlags(c.Code));
    if (IsKanji(c.Cls) || c.Cls == Hiragana)
        llr += 0.4;
    else if (c.Code == 0xFF9E || c.Code == 0xFF9F)
        llr += 0.5;
    else if (IsClause(c.Code))
        llr += 0.3;
    if (c.Cls == Lower || c.Cls == Upper)
        llr += 0.55;
    else if (c.Code == ' ')
        llr += 0.6;
    else if (c.Code == '%' || c.Code == ':')
        llr += 1.5;
    else if (c.Code == '(')
        llr += 1.0;
    return llr;
}

// A bound's table entry: BestShare in eighths, rounded up (so the sum of a
// string's entries is never below what its characters add), in the low
// byte as a signed number, and above it the classes that the width signal
// and the pair penalties look at. Hiragana あ: 2.0 + 0.4 = 2.4, 19.2
// eighths, stored as 20.
enum BoundFlag : uint16_t {
    HalfFlag = 1 << 8,       // half-width katakana
    AsciiMarkFlag = 2 << 8,  // an ASCII letter or mark (not a digit or space)
    ForeignFlag = 4 << 8,    // Latin, Hangul, other letters, symbols
    FullFlag = 8 << 8,       // full-width Japanese
    GluedFlag = 16 << 8,     // ASCII that Japanese does not put beside itself (IsGlued)
    HalfPunctFlag = 32 << 8, // ｡ ｢ ｣ ､ ･
    NonAsciiFlag = 64 << 8,
    WordFlag = 128 << 8,     // kana and kanji, whose runs the dictionary reads
};
constexpr int PairShift = 8; // the five flags of PairWeight's penalties, from HalfFlag up
constexpr uint16_t PairFlags = 31 << PairShift;

uint16_t BoundEntry(const Character& c)
{
    const double eighths = std::ceil(BestShare(c) * 8);
    const auto value = static_cast<int8_t>(std::clamp(eighths, -128.0, 127.0));
    uint16_t flags = c.Code >= 0x80 ? NonAsciiFlag : 0;
    flags |= c.Cls == HalfKana ? HalfFlag : 0;
    flags |= c.Cls == Lower || c.Cls == Upper || c.Cls == Punct ? AsciiMarkFlag : 0;
    flags |= c.Cls >= Latin && c.Cls <= Symbol ? ForeignFlag : 0;
    flags |= IsFullWidthJapanese(c.Cls) ? FullFlag : 0;
    flags |= IsGlued(c) ? GluedFlag : 0;
    flags |= IsHalfPunct(c.Code) ? HalfPunctFlag : 0;
    flags |= IsWord(c.Cls) ? WordFlag : 0;
    return static_cast<uint16_t>(flags | static_cast<uint8_t>(value));
}

// The penalties of PairWeight that the classes of two neighbours decide, in
// eighths rounded up (-0.7 is -5.6 eighths, stored as -5), indexed by the
// two characters' pair flags.
std::array<int8_t, 1024> PairPenalties()
{
    std::array<int8_t, 1024> table{};
    for (unsigned p = 0; p < 32; ++p) {
        for (unsigned c = 0; c < 32; ++c) {
            const auto has = [](unsigned f, uint16_t flag) { return (f << PairShift & flag) != 0; };
            double llr = 0;
            const bool halfP = has(p, HalfFlag), halfC = has(c, HalfFlag);
            if (halfP != halfC && has(halfP ? c : p, AsciiMarkFlag))
                llr -= 1.0;
            if ((has(p, ForeignFlag) && has(c, FullFlag)) || (has(c, ForeignFlag) && has(p, FullFlag)))
                llr -= 1.0;
            if ((has(p, GluedFlag) && has(c, FullFlag)) || (has(c, GluedFlag) && has(p, FullFlag)))
                llr -= 0.7;
            table[p << 5 | c] = static_cast<int8_t>(std::ceil(llr * 8));
        }
    }
    return table;
}

// What PunctWeight takes for an ASCII mark at least, in eighths rounded up,
// where nothing can excuse it: marks that no conversion, URL or mnemonic
// swallows, not drawn long (the same mark before it), and, for the marks
// that join names ('\\', '@'), not after a letter or digit.
int8_t PunctPenalty(char c)
{
    if (std::string_view("!\",;?").find(c) != std::string_view::npos)
        return -2; // -0.3
    if (std::string_view("$<=>@[\\]^`{|}~").find(c) != std::string_view::npos)
        return -6; // -0.8
    return 0;
}

// A string's parts but the dictionary's, their sum, and whether the
// dictionary is asked: for a few short word runs, when the rest leaves the
// string within DictionaryBand of even odds.
struct Measured {
    Tally T;
    double Llr = 0;
    bool AsksDictionary = false;
};

// Printable ASCII and tabs only: what most strings of executables are.
bool PlainAscii(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; });
}

// What Measurer gives plain ASCII, without its walk: every character weighs
// 0 and every pair of them 0 (their weights are for kana, kanji and other
// scripts), nothing counts for the widths, blocks or the dictionary, and
// the whole string is one ASCII run, beside no Japanese.
void AsciiTally(std::string_view s, Tally& t)
{
    t.Characters = s.size();
    t.Parts[Signal::Ascii] += AsciiWeight(s);
}

Measured Measure(std::string_view utf8, Ending ending, bool shortcut = true)
{
    Measured m;
    if (shortcut && PlainAscii(utf8))
        AsciiTally(utf8, m.T);
    else
        Measurer(utf8, m.T, shortcut).Run();
    Tally& t = m.T;
    // Half-width katakana sprinkled in ASCII, with nothing else beyond
    // ASCII, is ASCII with stray bytes in it ("PRawByteStringﾀ8T", a type
    // name before a pointer): it gets ASCII's prior, which is the lower.
    const bool sprinkled = t.NonAsciiCharacters == t.HalfWidth && t.HalfWidth * 4 < t.Characters;
    t.Parts[Signal::Length] = LengthPrior(t.Characters, t.NonAscii && !sprinkled);
    t.Parts[Signal::Ending] = EndingWeight(ending);
    for (double p : t.Parts)
        m.Llr += p;
    m.AsksDictionary = t.DictionaryRunCount > 0 && t.DictionaryRunCount <= MaxWordRuns && t.WordCharacters <= 12 &&
                       std::abs(m.Llr) < DictionaryBand;
    return m;
}

void AddDictionary(Tally& t)
{
    for (size_t i = 0; i < t.DictionaryRunCount; ++i)
        t.Parts[Signal::Dictionary] += RememberedDictionaryWeight(t.DictionaryRuns[i], t.AfterDigit[i]);
}

// The last score that the quick filter made on this thread: the scanner asks
// Score for each string that the filter passed, right after the filter
// scored it. Score is a function of its arguments, so a copy is as good.
struct LastScore {
    std::string Text;
    Ending End = Ending::Other;
    double Score = 0;
};
thread_local LastScore Last;

// The UTF-16 units of UTF-8: one for each byte but continuations, two for
// a character beyond the BMP.
constexpr size_t PlainUtf16Units(std::string_view utf8)
{
    size_t units = 0;
    for (char c : utf8) {
        const auto b = static_cast<uint8_t>(c);
        units += ((b & 0xC0) != 0x80) + (b >= 0xF0); // a character beyond the BMP is two units
    }
    return units;
}

// PlainUtf16Units eight bytes at a time. Bit 7 of each byte marks it: a
// shift by one brings bit 6 beside it, by three bit 4, and nothing crosses
// from the byte below into bit 7. A continuation (10xxxxxx) has bit 7 and
// not bit 6; a lead of four bytes (11110xxx) has bits 7 to 4. The marks
// counted by one multiply: 0x80 0x00 0x80 ... shifted down to 1 0 1 ...,
// times 0x0101010101010101, sum into the top byte.
constexpr size_t Utf16Units(std::string_view utf8)
{
    constexpr uint64_t High = 0x8080808080808080;
    const auto count = [](uint64_t marks) { return static_cast<size_t>(((marks >> 7) * 0x0101010101010101) >> 56); };
    size_t units = 0;
    for (size_t at = 0; at < utf8.size(); at += 8) {
        // The last bytes fewer than eight, zeros above them: neither mark.
        const size_t n = std::min<size_t>(8, utf8.size() - at);
        uint64_t x = 0;
        for (size_t i = n; i-- > 0;)
            x = x << 8 | static_cast<uint8_t>(utf8[at + i]);
        units += n - count(x & ~(x << 1) & High) + count(x & (x << 1) & (x << 2) & (x << 3) & High);
    }
    return units;
}
static_assert([] {
    // ASCII, two, three and four bytes at every offset and length.
    constexpr std::string_view text = "a\u00E9\u3042\U0002000Bz\u6F22\U0002000B\U0002000B9\u00DF\uFF71\u5B57xy\U0001F600";
    for (size_t from = 0; from < text.size(); ++from)
        for (size_t n = 0; from + n <= text.size(); ++n)
            if (Utf16Units(text.substr(from, n)) != PlainUtf16Units(text.substr(from, n)))
                return false;
    return true;
}());

// The most the dictionary can add to a word run of a measured string, by
// its length alone. ICU cuts each word run into segments; one of two UTF-16
// units or more that holds kanji or hiragana adds 1.5, a shorter one takes
// away, and a counter of one unit first after a digit adds 1.0. So a run of
// u units adds at most 1.5 for each two, or after a digit 1.0 and 1.5 for
// each two of the rest: "5月" (u = 1 after a digit) at most 1.0, "設定"
// (u = 2) 1.5.
double BestRunDictionary(std::string_view run, bool afterDigit)
{
    const size_t units = Utf16Units(run);
    double most = 1.5 * static_cast<double>(units / 2);
    if (afterDigit)
        most = std::max(most, 1.0 + 1.5 * static_cast<double>((units - 1) / 2));
    return most;
}

double BestDictionary(const Tally& t)
{
    double best = 0;
    for (size_t i = 0; i < t.DictionaryRunCount; ++i)
        best += BestRunDictionary(t.DictionaryRuns[i], t.AfterDigit[i]);
    return best;
}

// The most the dictionary can add to a measured string: for each run, the
// bound by its length, or the one from its words where the trie can tell
// and it is lower.
double MostDictionary(const Tally& t)
{
    double most = 0;
    for (size_t i = 0; i < t.DictionaryRunCount; ++i) {
        const std::string_view run = t.DictionaryRuns[i];
        const double best = BestRunDictionary(run, t.AfterDigit[i]);
        most += std::min(best, MostDictionaryWeight(run, t.AfterDigit[i]).value_or(best));
    }
    return most;
}

// The lead bytes of code page 932's pairs; no single text byte is one.
constexpr uint32_t IsSjisLead(uint32_t b) { return (b - 0x81 < 0x1F) | (b >= 0xE0); }

// IsSjisLead as one compare, without a table load on the walk's chain of
// character lengths. Adding 0x20 takes the leads 0x81-0x9F to 0xA1-0xBF
// and carries 0xE0-0xFF over to 0x100-0x11F; the xor with 0x1BF swaps
// those two ranges into 0x100-0x11E and 0xA0-0xBF, and sets bit 8 of every
// other byte, which lands at 0x11F or above: 0x88 gives 0xA8 ^ 0x1BF =
// 0x117, a lead, 0x80 gives 0xA0 ^ 0x1BF = 0x11F and 0xB1 (a katakana)
// 0xD1 ^ 0x1BF = 0x16E, no leads.
constexpr bool SjisLead(uint32_t b) { return ((b + 0x20) ^ 0x1BF) < 0x11F; }
static_assert([] {
    for (uint32_t b = 0; b < 256; ++b)
        if (SjisLead(b) != (IsSjisLead(b) != 0))
            return false;
    return true;
}());

// The first tier's entry of a kind: its bound entry's eighths with the
// dictionary's most for a word character (0.75, for a neighbour that makes
// a word with it) and for a digit (1.0, for a counter after it), and the
// counts of the width signal, packed so that one add sums them all:
// eighths (signed) in bits 0-20, half-width katakana from bit 21, full-width
// Japanese from bit 34 and half-width marks from bit 47, 13 bits each. A
// string of at most QuickFilter::MaxBytes keeps every field in its bits:
// eighths within 4096 * 141 < 2^20 either side of 0, counts to 4096 < 2^13.
// A negative eighths borrows from the counts above it; Unpack gives it back.
constexpr int LooseEighthBits = 21, LooseHalfShift = 21, LooseFullShift = 34, LooseHalfPunctShift = 47;
constexpr uint64_t LooseCountMask = (1 << 13) - 1;
constexpr int WalkLetterShift = 60;
static_assert(QuickFilter::MaxBytes <= LooseCountMask && QuickFilter::MaxBytes * 141 < 1 << (LooseEighthBits - 1));

uint64_t PackedEntry(int eighths, uint16_t entry)
{
    return static_cast<uint64_t>(static_cast<int64_t>(eighths)) +
           (uint64_t{(entry & HalfFlag) != 0} << LooseHalfShift) +
           (uint64_t{(entry & FullFlag) != 0} << LooseFullShift) +
           (uint64_t{(entry & HalfPunctFlag) != 0} << LooseHalfPunctShift);
}

uint64_t LooseEntry(uint16_t entry, bool digit)
{
    return PackedEntry(static_cast<int8_t>(entry & 0xFF) + ((entry & WordFlag) != 0 ? 6 : 0) + (digit ? 8 : 0), entry);
}

struct LooseSums {
    int64_t Eighths;
    uint64_t Half, Full, HalfPunct;
};

// The fields of a sum of packed entries. The low bits hold the eighths as
// a signed number; taking it out leaves the counts, which the borrows of
// negative eighths had lowered, exactly. Two entries, -12 eighths and
// 5 eighths with one half-width katakana: 2^64 - 12 + 5 + 2^21 wraps to
// 2^21 - 7 = 0x1FFFF9; its low 21 bits are 2^20 or more, so the eighths are
// 0x1FFFF9 - 2^21 = -7, and 0x1FFFF9 + 7 = 2^21 holds one half-width count.
int64_t SignedEighths(uint64_t packed)
{
    // The low bits moved to the top and back, the sign spread (C++20).
    constexpr int high = 64 - LooseEighthBits;
    return static_cast<int64_t>(packed << high) >> high;
}

LooseSums Unpack(uint64_t packed)
{
    const int64_t eighths = SignedEighths(packed);
    const uint64_t counts = (packed - static_cast<uint64_t>(eighths)) >> LooseEighthBits;
    return {eighths, counts & LooseCountMask, (counts >> (LooseFullShift - LooseHalfShift)) & LooseCountMask,
            (counts >> (LooseHalfPunctShift - LooseHalfShift)) & LooseCountMask};
}

// The width signal in eighths, exactly as Measurer::Run counts it (2.0 for
// each half-width katakana, 1.5 for each half-width mark).
int64_t WidthsEighths(uint64_t full, uint64_t half, uint64_t halfPunct, uint64_t characters)
{
    int64_t eighths = 0;
    if (full > 0 || (half > 0 && half * 4 < characters))
        eighths -= 16 * static_cast<int64_t>(half);
    if (halfPunct * 5 > half)
        eighths -= 12 * static_cast<int64_t>(halfPunct);
    return eighths;
}

} // namespace

ScoreParts Explain(std::string_view utf8, Ending ending)
{
    if (utf8.empty())
        return {};
    Measured m = Measure(utf8, ending);
    if (m.AsksDictionary)
        AddDictionary(m.T);
    return m.T.Parts;
}

ScoreParts ExplainEachCharacter(std::string_view utf8, Ending ending)
{
    if (utf8.empty())
        return {};
    Measured m = Measure(utf8, ending, false);
    if (m.AsksDictionary)
        AddDictionary(m.T);
    return m.T.Parts;
}

double AsciiRunSignal(std::string_view ascii, bool afterNumber, bool* endsInNumber)
{
    return AsciiWeight(ascii, afterNumber, endsInNumber);
}

double PlainAsciiRunSignal(std::string_view ascii, bool afterNumber, bool* endsInNumber)
{
    return AsciiWeightBy<false>(ascii, afterNumber, endsInNumber);
}

double ScoreFromParts(const ScoreParts& parts)
{
    double llr = 0;
    for (double p : parts)
        llr += p;
    return 1 / (1 + std::exp(-llr / ScoreScale));
}

double Score(std::string_view utf8, Ending ending)
{
    if (utf8.empty())
        return 0;
    if (Last.End == ending && Last.Text == utf8)
        return Last.Score;
    return ScoreFromParts(Explain(utf8, ending));
}

const std::array<const char*, Signal::Count> SignalNames = {"characters", "order",  "ascii",  "widths",
                                                            "blocks",     "dictionary", "length", "ending"};

double DictionaryRunWeight(std::string_view run, bool afterDigit) { return DictionaryWeight(run, afterDigit); }

std::optional<double> MostDictionaryRunWeight(std::string_view run, bool afterDigit)
{
    return MostDictionaryWeight(run, afterDigit);
}

bool ScoreTablesLoaded() { return GetTables().Jis; }

// Eight bytes at a time: each byte of 0x80 or more has its top bit set in
// the word (bytes 41 E3 81 82 ..: 0x..8281E341 & 0x8080.. != 0).
bool HasNonAscii(std::string_view bytes)
{
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        any |= word;
    }
    for (; i < bytes.size(); ++i)
        any |= static_cast<uint8_t>(bytes[i]);
    return (any & 0x8080808080808080) != 0;
}

bool LongEnough(const FilterRule& rule, std::string_view utf8, uint64_t characters)
{
    return characters >= rule.MinCharacters && LongEnoughWith(rule, HasNonAscii(utf8), characters);
}

bool LongEnoughWith(const FilterRule& rule, bool nonAscii, uint64_t characters)
{
    return characters >= rule.MinCharacters && characters >= (nonAscii ? 2u : 4u);
}

bool Keep(const FilterRule& rule, std::string_view utf8, uint64_t characters, double score)
{
    return LongEnough(rule, utf8, characters) && score >= rule.MinScore;
}

QuickFilter::QuickFilter(const FilterRule& rule, const CharTables& tables)
    : Rule(rule), MinCharacters(std::max<uint64_t>(rule.MinCharacters, 2)), Tables(tables), Sjis(0x10000),
      Euc(0x10000), EucTriple(0x10000), SjisByUnit(0x10000), EucByUnit(0x10000)
{
    // Out of (0, 1) the look is left to the score (at 1 only a score rounded
    // up to 1 passes, which no bound in log-odds tells).
    Threshold = rule.MinScore > 0 && rule.MinScore < 1 ? ScoreScale * std::log(rule.MinScore / (1 - rule.MinScore))
                                                       : -HUGE_VAL;
    BuildNeeds();
    CopyKinds();
    // A single byte at its value, a pair at first << 8 | second (no pair
    // starts below 0x80); an EUC-JP triple 0x8F b1 b2 at b1 << 8 | b2. The
    // tables start as zeros, which is also what no character gives: only
    // the entries of text are written (an encoding not loaded has none).
    // Of a pair table, only the rows that can hold text are read
    // (SjisPairRow and the others). Through plain pointers: a byte stored
    // may alias anything, and would have every vector's pointer loaded again.
    const auto fill = [bmp = Bmp, supplementary = Supplementary](ZeroedVector<uint8_t>& kinds,
                                                               std::span<const uint32_t> t, size_t from, size_t to) {
        uint8_t* out = kinds.data();
        const uint32_t* points = t.data();
        for (size_t i = from, end = std::min(to, t.size()); i < end; ++i)
            if (points[i] != NotText)
                out[i] = points[i] < 0x10000 ? bmp[points[i]] : supplementary;
    };
    const auto fillRows = [&](ZeroedVector<uint8_t>& kinds, std::span<const uint32_t> t, bool (*rows)(int)) {
        for (size_t first = 0; first < 256; ++first)
            if (rows(static_cast<int>(first)))
                fill(kinds, t, first << 8, (first + 1) << 8);
    };
    fill(Sjis, tables.SjisByte, 0, 0x100);
    fillRows(Sjis, tables.SjisPair, SjisPairRow);
    fill(Euc, tables.EucByte, 0, 0x100);
    fillRows(Euc, tables.EucPair, EucPairRow);
    fillRows(EucTriple, tables.EucTriple, EucTripleRow);
    Pairs = PairPenalties();
    for (uint32_t b = 0; b < 256; ++b)
        ByteEndings[b] = static_cast<uint8_t>(EndingOf(b, false));
    for (size_t c = 0; c < 128; ++c) {
        Punct[c] = PunctPenalty(static_cast<char>(c));
        JoinsAfter[c] = static_cast<uint8_t>(IsAlnum(static_cast<char>(c)) | IsDigit(static_cast<char>(c)) << 1);
        Digit[c] = IsDigit(static_cast<char>(c));
        Numeral[c] = IsDigit(static_cast<char>(c)) ||
                     (c != 0 && NumericConversions.find(static_cast<char>(c)) != std::string_view::npos);
        Letter[c] = IsLetter(static_cast<char>(c));
        // Bit 0: excused after a letter or digit; bit 1: after a digit, as
        // the '$' of a conversion with its argument's number ("%2$s").
        Joins[c] = c == '\\' || c == '@' ? 1 : c == '$' ? 2 : 0;
    }
    SjisSingleFrom = SjisSinglesFrom(tables.SjisByte);
    BuildByUnit();
    BuildWalkTables();
    for (size_t n = 2; n <= 12; ++n)
        LetterRunBests[n] = static_cast<int8_t>(std::ceil(8 * (0.35 * static_cast<double>(n) + (n >= 3 ? 0.6 : 0))));
    BuildShapeTables();
}

namespace {

// A character's class for the shapes: neither ASCII nor Japanese,
// full-width Japanese, then the ASCII ones: a digit, any mark but '%' and
// '(', which may swallow the letters after them in the same ASCII run into
// a conversion or a mnemonic, a letter so swallowed, and any other letter,
// "a", "A" and "I" apart (their best alone is higher).
enum ShapeClass : uint32_t {
    ShapeOther,
    ShapeFull,
    ShapeDigit,
    ShapeMark,
    ShapeSwallow,
    ShapeSwallowed,
    ShapeLetter,
    ShapeLetterAlone,
};
constexpr bool IsShapeLetter(uint32_t c) { return c >= ShapeSwallowed; }

// What PlainShapes takes away for the character that ends a window of four
// classes (the first oldest): a lone Japanese character that has a letter
// on its right, or on its left a letter or a digit after one, and one or two
// letters between characters that are not ASCII, Japanese on either side.
int ShapeWindowEighths(const std::array<uint32_t, 4>& w)
{
    const auto full = [&](size_t i) { return w[i] == ShapeFull; };
    const auto ascii = [&](size_t i) { return w[i] >= ShapeDigit; };
    const auto letter = [&](size_t i) { return IsShapeLetter(w[i]); };
    const bool lone = full(2) && !full(1) && !full(3) && (letter(1) || (w[1] == ShapeDigit && letter(0)) || letter(3));
    const bool one = !ascii(1) && letter(2) && !ascii(3) && (full(1) || full(3));
    const bool two = !ascii(0) && letter(1) && letter(2) && !ascii(3) && (full(0) || full(3));
    return -12 * (lone + one + two);
}

} // namespace

// The shapes' tables: each ASCII character's class (0x80 for any other),
// in its ASCII run before a '%' or '(' and after one; the next run's state
// by the last one and the class; a letter run's best by its length and
// whether its first letter stands alone; the windows' penalties.
void QuickFilter::BuildShapeTables()
{
    for (uint32_t swallowed = 0; swallowed < 2; ++swallowed) {
        for (uint32_t c = 0; c < 0x80; ++c) {
            const char ch = static_cast<char>(c);
            const uint32_t letter = swallowed ? ShapeSwallowed : c == 'a' || c == 'A' || c == 'I' ? ShapeLetterAlone : ShapeLetter;
            ShapeClasses[swallowed * 256 + c] = static_cast<uint8_t>(IsLetter(ch)                ? letter
                                                                     : IsDigit(ch)                ? ShapeDigit
                                                                     : ch == '%' || ch == '(' ? ShapeSwallow
                                                                                              : ShapeMark);
        }
        ShapeClasses[swallowed * 256 + 0x80] = ShapeOther;
        for (uint32_t cls = 0; cls < 8; ++cls)
            SwallowAfter[swallowed * 8 + cls] = static_cast<uint16_t>(
                256 * (cls == ShapeSwallow || (swallowed && cls >= ShapeDigit)));
    }
    // Shapes adds the full flag to the class.
    for (uint32_t c = 0; c < 0x80; ++c)
        for (uint8_t kind : {Bmp[c], Sjis[c], Euc[c]})
            if (Kinds[kind] & FullFlag)
                throw std::logic_error("QuickFilter: a full-width character in a single byte below 0x80");
    for (uint32_t n = 1; n <= 12; ++n)
        for (uint32_t alone = 0; alone < 2; ++alone)
            RunBests[n * 2 + alone] = static_cast<int8_t>(LetterRunBest(n, alone ? 'a' : 'x'));
    for (uint32_t i = 0; i < ShapeWindows.size(); ++i) {
        std::array<uint32_t, 4> w;
        for (size_t k = 0; k < 4; ++k)
            w[k] = i >> (9 - 3 * k) & 7;
        ShapeWindows[i] = static_cast<int8_t>(ShapeWindowEighths(w));
    }
}

// The walk's two look-ups a character. WalkPairs, by the word bit of the
// character before the last (bit 12), the pair flags and word bit of the
// last (bits 6 to 11) and of this one (bits 0 to 5): the pair penalty, and
// the dictionary's 0.75 for each word character beside another, counted
// when its run reaches it: 6 for this one after a word, and 6 more when
// the last has no word before it (words "WWW" give 0 + 12 + 6 = 18, three
// characters' worth). WalkMarks, by the WalkCode of the last character and
// of this one (the ASCII character, else 0x80 and 0x81 for a word): the
// penalty of an ASCII mark that nothing excuses, and a counter's 1.0 for a
// word right after a number.
void QuickFilter::BuildWalkTables()
{
    // The walk's packed entry of an ASCII letter also counts it, above the
    // widths' counts: 15 at most are told apart from none.
    static_assert(LooseHalfPunctShift + 13 <= WalkLetterShift);
    for (uint32_t c = 0; c < 0x80; ++c)
        if (Letter[c])
            for (uint8_t kind : {Bmp[c], Sjis[c], Euc[c]})
                Packed[kind] |= uint64_t{1} << WalkLetterShift;
    // The walk takes a character's code from its bytes, so no single byte
    // below 0x80 may be a word character.
    for (uint32_t b = 0; b < 0x80; ++b)
        if ((PairWords[Bmp[b]] | PairWords[Sjis[b]] | PairWords[Euc[b]]) >> 5)
            throw std::logic_error("QuickFilter: a word character in a single byte below 0x80");
    for (uint32_t i = 0; i < WalkPairs.size(); ++i) {
        const uint32_t before = i >> 12 & 1, last = i >> 6 & 63, now = i & 63;
        const uint32_t words = (last >> 5) & (now >> 5);
        WalkPairs[i] = static_cast<int8_t>(Pairs[(last & 31) << 5 | (now & 31)] + 6 * static_cast<int>(words * (2 - before)));
    }
    for (uint32_t last = 0; last < WalkCodes; ++last)
        for (uint32_t now = 0; now < WalkCodes; ++now) {
            const uint32_t l = std::min(last, 0x80u), n = std::min(now, 0x80u);
            const bool excused = n == l || (Joins[n] & JoinsAfter[l]) != 0;
            WalkMarks[last * WalkCodes + now] =
                static_cast<int8_t>((excused ? 0 : Punct[n]) + (now == 0x81 ? 8 * Numeral[l] : 0));
        }
}

namespace {

// The kinds of the BMP's characters, the same for every filter: built once.
// The tables hold a byte for each character, the number of its entry in
// Kinds: a few dozen kinds of character, and small tables stay in cache.
struct KindTables {
    std::vector<uint8_t> Bmp = std::vector<uint8_t>(0x10000);
    std::array<uint16_t, 256> Kinds{};
    std::array<uint64_t, 256> Loose{}, Packed{};
    std::array<uint8_t, 256> PairWords{};
    // The first tier's entry with the pair penalty after the character
    // before: at PairRows[kind before] + kind; the first character's row is 0.
    std::vector<uint64_t> PairedLoose;
    std::array<uint16_t, 256> PairRows{};
    uint8_t Supplementary = 0;
    std::vector<int8_t> UnitEighths[2]; // by loaded unit, little-endian and big-endian
};

// From U+0080 to U+FF00, but for the Japanese punctuation and kana of
// U+3000-U+30FF (some have rules of their own: IsClause, IsObsoleteKana)
// and the code points whose low byte is zero, no rule of BoundEntry looks
// at the code point, only at its class: the entry of the first code point
// of a class there is every one's.
bool EntryOfClass(char32_t c)
{
    return c >= 0x80 && c < 0xFF00 && (c < 0x3000 || c >= 0x3100) && (c & 0xFF) != 0;
}

// A row of PairedLoose for each pair flags that some kind has (a few of
// the 32), the flags of nothing (0) first, for the first character.
void PairKinds(KindTables& t, size_t count)
{
    const std::array<int8_t, 1024> pairs = PairPenalties();
    std::vector<uint32_t> flags{0};
    for (size_t k = 0; k < count; ++k) {
        const uint32_t f = t.PairWords[k] & 31u;
        const auto row = std::find(flags.begin(), flags.end(), f);
        t.PairRows[k] = static_cast<uint16_t>((row - flags.begin()) * count);
        if (row == flags.end())
            flags.push_back(f);
    }
    t.PairedLoose.resize(flags.size() * count);
    for (size_t r = 0; r < flags.size(); ++r)
        for (size_t k = 0; k < count; ++k)
            t.PairedLoose[r * count + k] =
                t.Loose[k] + static_cast<uint64_t>(static_cast<int64_t>(pairs[flags[r] << 5 | (t.PairWords[k] & 31u)]));
}

// What the tiers add for each kind, packed.
void PackKinds(KindTables& t, size_t count, uint8_t nothing)
{
    for (size_t k = 0; k < count; ++k) {
        const uint16_t entry = t.Kinds[k];
        t.Loose[k] = k == nothing ? 0 : LooseEntry(entry, t.Bmp['0'] == k);
        t.Packed[k] = PackedEntry(static_cast<int8_t>(entry & 0xFF), entry);
        t.PairWords[k] = static_cast<uint8_t>((entry & PairFlags) >> PairShift | ((entry & WordFlag) != 0) << 5);
    }
    PairKinds(t, count);
}

// Each unit's first-tier eighths, for UTF-16's first look: one look-up a
// unit where the packed sum takes two, by the unit's bytes as loaded, so
// that neither byte order swaps them. Empty if a unit's do not fit a byte.
// A unit's are its kind's, worked out once a kind. The loaded unit of bytes
// b, c is b * first + c * second: on a little-endian machine first is 1
// and second 256, and 0x41 0x30 load as 0x3041.
void BuildUnitEighths(KindTables& t, size_t count)
{
    std::array<bool, 256> used{};
    for (uint32_t u = 0; u < 0x10000; ++u)
        used[t.Bmp[u]] = true;
    std::array<int8_t, 256> eighths{};
    for (size_t k = 0; k < count; ++k) {
        const int64_t e = SignedEighths(t.Loose[k]);
        if (used[k] && (e < INT8_MIN || e > INT8_MAX))
            return;
        eighths[k] = static_cast<int8_t>(e);
    }
    const uint8_t bytes[2] = {1, 0};
    const uint32_t first = LoadedUnit(bytes), second = 0x101 - first;
    std::vector<int8_t> byOrder[2] = {std::vector<int8_t>(0x10000), std::vector<int8_t>(0x10000)};
    for (uint32_t high = 0; high < 256; ++high)
        for (uint32_t low = 0; low < 256; ++low) {
            const int8_t e = eighths[t.Bmp[high << 8 | low]];
            byOrder[0][low * first + high * second] = e;
            byOrder[1][high * first + low * second] = e;
        }
    t.UnitEighths[0] = std::move(byOrder[0]);
    t.UnitEighths[1] = std::move(byOrder[1]);
}

KindTables BuildKinds()
{
    KindTables t;
    size_t count = 0;
    const auto add = [&](uint16_t entry) {
        if (count == t.Kinds.size())
            throw std::logic_error("QuickFilter: more kinds of character than a byte numbers");
        t.Kinds[count] = entry;
        return static_cast<uint8_t>(count++);
    };
    // Looked for among the kinds so far: a few dozen, asked for by a
    // thousand code points or so (the others take their class's).
    const auto kind = [&](uint16_t entry) -> uint8_t {
        const auto found = std::find(t.Kinds.begin(), t.Kinds.begin() + count, entry);
        return found != t.Kinds.begin() + count ? static_cast<uint8_t>(found - t.Kinds.begin()) : add(entry);
    };
    const uint16_t* classes = GetTables().Bmp.data();
    std::array<int32_t, ClassCount> byClass;
    byClass.fill(-1);
    // A row of 256 at a time: EntryOfClass holds from the row's first code
    // point that it holds for to the row's end.
    for (char32_t row = 0; row < 0x10000; row += 0x100) {
        char32_t from = row;
        while (from < row + 0x100 && !EntryOfClass(from))
            ++from;
        for (char32_t c = row; c < from; ++c)
            t.Bmp[c] = kind(BoundEntry({c, static_cast<Class>(classes[c] & ((1 << ClassBits) - 1)), 0}));
        for (char32_t c = from; c < row + 0x100; ++c) {
            const auto cls = static_cast<Class>(classes[c] & ((1 << ClassBits) - 1));
            if (byClass[cls] < 0)
                byClass[cls] = kind(BoundEntry({c, cls, 0}));
            t.Bmp[c] = static_cast<uint8_t>(byClass[cls]);
        }
    }
    // A character beyond the BMP is Symbol or KanjiRare (Next): the better
    // of the two, and no pair or width flags (leaving out a penalty keeps
    // the bound above the score).
    const int8_t rare = static_cast<int8_t>(BoundEntry({0x20001, KanjiRare, 0}) & 0xFF);
    const int8_t symbol = static_cast<int8_t>(BoundEntry({0x1F601, Symbol, 0}) & 0xFF);
    t.Supplementary = kind(static_cast<uint16_t>(NonAsciiFlag | WordFlag | static_cast<uint8_t>(std::max(rare, symbol))));
    // No text character is a surrogate code point: in UTF-16 a high
    // surrogate stands for the character of its pair, and the low one adds
    // nothing.
    const uint8_t nothing = add(0);
    for (char32_t u = 0xD800; u < 0xE000; ++u)
        t.Bmp[u] = u < 0xDC00 ? t.Supplementary : nothing;
    PackKinds(t, count, nothing);
    BuildUnitEighths(t, count);
    return t;
}

const KindTables& GetKinds()
{
    static const KindTables kinds = BuildKinds();
    return kinds;
}

} // namespace

std::optional<char32_t> CharacterOfAnotherKind()
{
    const KindTables& kinds = GetKinds();
    const uint16_t* classes = GetTables().Bmp.data();
    for (char32_t c = 0; c < 0x10000; ++c) {
        const auto cls = static_cast<Class>(classes[c] & ((1 << ClassBits) - 1));
        if ((c < 0xD800 || c > 0xDFFF) && kinds.Kinds[kinds.Bmp[c]] != BoundEntry({c, cls, 0}))
            return c;
    }
    return std::nullopt;
}

std::optional<char32_t> CodePointClassedUnlikeIcu()
{
    std::vector<uint16_t> bmp(0x10000);
    ClassifyBmp(bmp.data());
    for (char32_t c = 0; c < 0x10000; ++c)
        if (bmp[c] != ClassifyOne(static_cast<UChar32>(c)))
            return c;
    return std::nullopt;
}

void PrepareScore()
{
    try {
        GetKinds();
    } catch (const std::exception&) {
        // Thrown again where the tables are first used, to whoever uses them.
    }
}

void QuickFilter::CopyKinds()
{
    const KindTables& kinds = GetKinds();
    Bmp = kinds.Bmp.data();
    Kinds = kinds.Kinds;
    Loose = kinds.Loose;
    Packed = kinds.Packed;
    PairWords = kinds.PairWords;
    PairedLoose = kinds.PairedLoose.data();
    PairRows = kinds.PairRows;
    Supplementary = kinds.Supplementary;
    for (uint32_t c = 0; c < 0x80; ++c)
        AsciiLoose[c] = Loose[Bmp[c]];
    for (bool big : {false, true})
        UnitEighths[big] = kinds.UnitEighths[big].empty() ? nullptr : kinds.UnitEighths[big].data();
}

// The by-unit tables, a row of the pair tables or a byte's kind for each
// first byte; the loaded unit of bytes b, c is b * first + c * second.
void QuickFilter::BuildByUnit()
{
    const uint8_t low[2] = {1, 0};
    const uint32_t first = LoadedUnit(low), second = 0x101 - first;
    for (uint32_t b = 0; b < 256; ++b) {
        SjisLength[b] = static_cast<uint8_t>(1 + SjisLead(b));
        EucLength[b] = static_cast<uint8_t>(1 + (b >> 7));
        const auto fill = [&](uint8_t* out, const uint8_t* kinds, bool leads) {
            for (uint32_t c = 0; c < 256; ++c)
                out[b * first + c * second] = kinds[leads ? b << 8 | c : b];
        };
        fill(SjisByUnit.data(), Sjis.data(), SjisLead(b));
        fill(EucByUnit.data(), Euc.data(), b >= 0x80);
    }
}

// The kind of the Shift-JIS or EUC-JP character at q, and its length, without
// a branch on which it is (random bytes make it a coin toss): `leads` is all
// ones when the first byte leads, and b times 256 is b << 8, so 0x88 0x9F
// gives 0x88 * 256 | 0x9F = 0x889F, and 0x41 0x9F gives 0x41 * 1 | 0 = 0x41.
// q[1] is read either way.
template <bool Euc>
[[gnu::always_inline]] inline uint8_t CharacterKind(const uint8_t* table, const uint8_t* q, uint32_t& length)
{
    const uint32_t b = q[0];
    const uint32_t leads = 0u - (Euc ? b >> 7 : static_cast<uint32_t>(SjisLead(b)));
    length = 1 + (leads & 1);
    return table[b * (1 + (leads & 0xFF)) | (q[1] & leads)];
}

// EachCharacter in Shift-JIS and EUC-JP: up to the last byte by
// CharacterKind, then that byte alone if the loop stopped before it (a lead
// there is no pair).
template <bool Euc, class Visit>
[[gnu::always_inline]] inline void QuickFilter::EachPairCharacter(const uint8_t* table, const uint8_t* p, size_t n,
                                                                  Visit& visit) const
{
    size_t i = 0;
    while (i + 1 < n) {
        const uint32_t b = p[i];
        if (Euc && b == 0x8F && i + 2 < n) { // a JIS X 0212 triple: rare
            visit(EucTriple[p[i + 1] << 8 | p[i + 2]], b);
            i += 3;
            continue;
        }
        uint32_t length;
        visit(CharacterKind<Euc>(table, p + i, length), b);
        i += length;
    }
    if (i < n)
        visit(table[p[i]], p[i]);
}

// Calls visit(kind, code) for each character of the bytes: its kind, and
// `code`, the character when it is ASCII, else anything from 0x80. One loop
// for each encoding, so that the look-ups inline into it.
template <class Visit>
void QuickFilter::EachCharacter(Reading reading, std::string_view bytes, Visit&& visit) const
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    switch (reading.Source) {
    case Encoding::Sjis: EachPairCharacter<false>(Sjis.data(), p, n, visit); break;
    case Encoding::EucJp: EachPairCharacter<true>(Euc.data(), p, n, visit); break;
    case Encoding::Utf8:
        for (size_t i = 0; i < n;) {
            const uint32_t b = p[i];
            if (b < 0x80) {
                visit(Bmp[b], b);
                i += 1;
            } else if (b < 0xE0 && i + 1 < n) {
                visit(Bmp[(b & 0x1F) << 6 | (p[i + 1] & 0x3F)], b);
                i += 2;
            } else if (b < 0xF0 && i + 2 < n) {
                visit(Bmp[(b & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F)], b);
                i += 3;
            } else {
                visit(Supplementary, b);
                i += 4;
            }
        }
        break;
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        const int high = reading.Source == Encoding::Utf16Be ? 0 : 1;
        for (size_t i = 0; i + 1 < n;) {
            const uint32_t unit = static_cast<uint32_t>(p[i + high] << 8 | p[i + 1 - high]);
            visit(Bmp[unit], unit);
            i += (unit & 0xFC00) == 0xD800 ? 4 : 2; // a high surrogate and its low one
        }
        break;
    }
    }
}

// Each UTF-16 unit's first-tier entry, the low surrogates' nothing: no
// branch but the loop's.
template <bool BigEndian>
uint64_t QuickFilter::LooseUtf16(const uint8_t* p, size_t n) const
{
    uint64_t packed = 0;
    for (size_t i = 0; i + 2 <= n; i += 2)
        packed += Loose[Bmp[Unit16(p + i, BigEndian)]];
    return packed;
}

// A character's first-tier entry and the pair penalty (the walk's) with the
// character before, whose row of PairedLoose (at `paired`, held by the
// caller) `row` holds; then it holds the character's own.
[[gnu::always_inline]] inline uint64_t QuickFilter::PairedEntry(const uint64_t* paired, uint32_t kind,
                                                                uint32_t& row) const
{
    const uint64_t sum = paired[row + kind];
    row = PairRows[kind];
    return sum;
}

// Shift-JIS and EUC-JP, a character at a time by CharacterKind, up to the
// last byte, which is a single one alone (a text character does not end
// at a lead). With the walk's pair penalties, which cost little in a loop
// that waits on each character's length anyway.
template <bool Euc>
[[gnu::always_inline]] inline uint64_t QuickFilter::LoosePairs(const ZeroedVector<uint8_t>& table, const uint8_t* p,
                                                               size_t n) const
{
    if (n == 0)
        return 0;
    const uint64_t* const paired = PairedLoose;
    uint64_t packed = 0;
    uint32_t row = 0; // the last character's row of PairedLoose
    size_t i = 0;
    while (i + 1 < n) {
        const uint32_t b = p[i];
        if (Euc && b == 0x8F && i + 2 < n) { // a JIS X 0212 triple: rare
            packed += PairedEntry(paired, EucTriple[p[i + 1] << 8 | p[i + 2]], row);
            i += 3;
            continue;
        }
        uint32_t length;
        packed += PairedEntry(paired, CharacterKind<Euc>(table.data(), p + i, length), row);
        i += length;
    }
    // The last byte alone when the loop stopped before it (i is n or n - 1).
    return packed + (PairedEntry(paired, table[p[n - 1]], row) & (uint64_t{0} - (i < n)));
}

// The first tier's sum: each character's packed entry (its best, with the
// dictionary's most, and the counts of the width signal), a look-up and an
// add a character; nothing of its neighbours but, in Shift-JIS and EUC-JP,
// the pair penalties.
[[gnu::always_inline]] inline uint64_t QuickFilter::LooseSum(Reading reading, std::string_view bytes) const
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    switch (reading.Source) {
    case Encoding::Sjis: return LoosePairs<false>(Sjis, p, n);
    case Encoding::EucJp: return LoosePairs<true>(Euc, p, n);
    case Encoding::Utf16Le: return LooseUtf16<false>(p, n);
    case Encoding::Utf16Be: return LooseUtf16<true>(p, n);
    case Encoding::Utf8: break;
    }
    uint64_t packed = 0;
    EachCharacter(reading, bytes, [&](uint8_t kind, uint32_t) { packed += Loose[kind]; });
    return packed;
}

// LooseSum of n bytes of ASCII.
[[gnu::always_inline]] inline uint64_t QuickFilter::AsciiSum(const uint8_t* p, size_t n) const
{
    uint64_t packed = 0;
    for (size_t i = 0; i < n; ++i)
        packed += AsciiLoose[p[i] & 0x7F];
    return packed;
}

// What a string's eighths must reach for the log-odds of its length prior
// and ending to reach the threshold; the margin covers the rounding of the
// sums that Score does in doubles.
int64_t QuickFilter::Need(bool nonAscii, uint64_t characters, Ending ending) const
{
    return Needs[nonAscii][std::min<uint64_t>(characters, 12)][static_cast<size_t>(ending)];
}

void QuickFilter::BuildNeeds()
{
    for (bool nonAscii : {false, true})
        for (uint64_t n = 0; n <= 12; ++n)
            for (Ending e : {Ending::Terminator, Ending::LineBreak, Ending::Other}) {
                const double need = 8 * (Threshold - 1e-6 - LengthPrior(n, nonAscii) - EndingWeight(e));
                Needs[nonAscii][n][static_cast<size_t>(e)] = static_cast<int64_t>(std::ceil(std::max(need, -1e9)));
            }
    // No sum of a string's eighths comes near either bound of an int32_t.
    for (size_t n = 0; n < KindestNeeds.size(); ++n) {
        const int64_t* needs = Needs[1][std::min<size_t>(n, 12)];
        KindestNeeds[n] = static_cast<int32_t>(std::clamp<int64_t>(*std::min_element(needs, needs + 3), INT32_MIN, INT32_MAX));
    }
}

// The fewest Shift-JIS characters of one byte whose best first-tier sum,
// among the strings that LongEnough lets through (one of fewer than 4
// characters holds a character that is not ASCII), reaches the kindest
// need; a run of fewer such characters never passes MayKeep, so the first
// look drops it unsummed. By the number of characters, the best eighths of
// a string that ends at each row of PairedLoose, with and without a
// character that is not ASCII, one character more at a time. Every byte
// that does not lead is taken as a character (`points`: its code point,
// NotText as not ASCII).
uint64_t QuickFilter::SjisSinglesFrom(const std::vector<uint32_t>& points) const
{
    struct Single {
        uint32_t Kind, Row; // Row: an index into rows
        bool NonAscii;
    };
    if (points.size() < 256) // not loaded: left to the sums
        return 0;
    std::vector<uint32_t> rows{0};
    std::vector<Single> singles;
    for (uint32_t b = 0; b < 256; ++b) {
        if (SjisLead(b))
            continue;
        const uint32_t row = PairRows[Sjis[b]];
        const auto at = std::find(rows.begin(), rows.end(), row);
        singles.push_back({Sjis[b], static_cast<uint32_t>(at - rows.begin()),
                           points[b] >= 0x80 || points[b] == NotText});
        if (at == rows.end())
            rows.push_back(row);
    }
    constexpr int64_t None = INT64_MIN / 2;
    // By row, twice: all ASCII, then not.
    std::vector<int64_t> best(2 * rows.size(), None), next(best.size());
    best[0] = 0; // no character yet: the first one's row
    for (uint64_t n = 0; n < 16; ++n) {
        const auto from = best.begin() + (n >= 4 ? 0 : static_cast<ptrdiff_t>(rows.size()));
        if (n > 0 && *std::max_element(from, best.end()) >= KindestNeeds[std::min<uint64_t>(n, 12)])
            return n;
        std::fill(next.begin(), next.end(), None);
        for (size_t r = 0; r < best.size(); ++r)
            for (const Single& c : singles) {
                const bool nonAscii = r >= rows.size() || c.NonAscii;
                int64_t& to = next[c.Row + (nonAscii ? rows.size() : 0)];
                to = std::max(to, best[r] + SignedEighths(PairedLoose[rows[r % rows.size()] + c.Kind]));
            }
        std::swap(best, next);
    }
    return 16;
}

// The first tier's eighths, with the widths, from the packed sum; and
// whether the string may hold other than ASCII: a character of an 8-bit
// reading that is one byte is ASCII unless it is half-width katakana, the
// only other single bytes that are text. A UTF-16 string is taken as not
// ASCII.
QuickFilter::WalkSum QuickFilter::LooseEighths(uint64_t packed, Reading reading, std::string_view bytes,
                                               uint64_t characters) const
{
    const LooseSums sums = Unpack(packed);
    const bool oneByteEach = !IsUtf16(reading.Source) && bytes.size() == characters;
    const int64_t widths = WidthsEighths(sums.Full, sums.Half, sums.HalfPunct, characters);
    return {sums.Eighths + widths, !oneByteEach || sums.Half > 0, true, widths};
}

// What passes the first tier's sum: its widths and the length prior of
// ASCII when it is all ASCII, then the closer tiers; out of line, for few
// strings come this far.
[[gnu::noinline]] bool QuickFilter::PastLooseSum(uint64_t packed, Reading reading, std::string_view bytes,
                                                 uint64_t characters, Ending ending) const
{
    const WalkSum sum = LooseEighths(packed, reading, bytes, characters);
    return characters >= (sum.NonAscii ? 2u : 4u) && sum.Eighths >= Need(sum.NonAscii, characters, ending) &&
           CloserMayKeep(reading, bytes, characters, ending, sum.Widths);
}

// The sum of a string's entries (packed as the first tier's, without the
// dictionary's most), the pair penalties between neighbours, the marks that
// nothing excuses, the dictionary's best and the counts of the width
// signal; without branches, for random bytes make every branch a coin toss.
struct QuickFilter::Walk {
    const QuickFilter& Q;
    uint64_t Packed = 0;
    int Eighths = 0;                   // the penalties and the dictionary's best
    uint32_t Seen = 0;                 // every character's WalkCode, or'ed: bit 7 says one was not ASCII
    uint32_t PairAt = 0;               // the last two characters' index into WalkPairs
    uint32_t CodeAt = 0x80 * WalkCodes; // the last character's row of WalkMarks

    // `code` is the character when it is ASCII, else anything from 0x80.
    void Add(uint8_t kind, uint32_t code)
    {
        const uint32_t pairWord = Q.PairWords[kind];
        const uint32_t c = (code < 0x80 ? code : 0x80) + (pairWord >> 5);
        Packed += Q.Packed[kind];
        Eighths += Q.WalkPairs[PairAt | pairWord];
        // The last character's word bit (bit 11) moves to bit 12, its flags
        // and word bit (bits 6 to 11) give way to this one's.
        PairAt = (PairAt & 1u << 11) << 1 | pairWord << 6;
        Eighths += Q.WalkMarks[CodeAt + c];
        CodeAt = c * WalkCodes;
        Seen |= c;
    }
};

// What the walk leaves out of the shapes of ASCII and Japanese side by
// side: what Measurer takes away for a Japanese character alone between
// letters and for one or two letters glued to Japanese, exactly, and a
// letter run's best as a whole in place of each letter's (three letters
// can make a plain word, one cannot). Each of them stands on an ASCII
// letter, so a string without one has none. As the rules read, a run at a
// time, for tests: Shapes gives the same.
struct QuickFilter::PlainShapes {
    const QuickFilter& Q;
    int Eighths = 0;
    uint32_t PrevCode = 0x80, PrevFull = 0, PrevLetter = 0, PrevPrevLetter = 0;
    // Measurer::Isolation: the last character is full-width Japanese after
    // one that is not, and what stands left of it is no letter.
    uint32_t Lone = 0, LeftPlain = 0;
    // The letter run that the last character ends, its entries, its first
    // letter; the ASCII run around it: its length, whether all of it is
    // letters, whether Japanese stands before it, whether a '%' or '(' in
    // it may swallow letters into a conversion or a mnemonic.
    uint32_t Letters = 0, FirstLetter = 0;
    int LetterEighths = 0;
    uint32_t AsciiLength = 0, AsciiLetters = 1, AsciiAfterFull = 0, Swallows = 0;

    // `code` is the character when it is ASCII, else anything from 0x80.
    void Add(uint32_t entry, uint32_t code)
    {
        const uint32_t ascii = code < 0x80, c = ascii ? code : 0x80;
        const uint32_t letter = Q.Letter[c], full = (entry & FullFlag) != 0;
        Isolation(full, letter);
        if (letter) {
            FirstLetter = Letters == 0 ? c : FirstLetter;
            ++Letters;
            LetterEighths += static_cast<int8_t>(entry & 0xFF);
        } else if (Letters > 0) {
            EndLetterRun();
        }
        if (ascii) {
            AsciiAfterFull = AsciiLength == 0 ? PrevFull : AsciiAfterFull;
            ++AsciiLength;
            AsciiLetters &= letter;
            Swallows |= (c == '%') | (c == '(');
        } else if (AsciiLength > 0) {
            EndAsciiRun(full);
        }
        PrevCode = c;
        PrevPrevLetter = PrevLetter;
        PrevLetter = letter;
        PrevFull = full;
    }

    // 1.5 when a lone Japanese character has a letter on its right, or on
    // its left a letter or a digit after one.
    void Isolation(uint32_t full, uint32_t letter)
    {
        Eighths -= 12 * static_cast<int>(Lone & (full ^ 1) & ((LeftPlain ^ 1) | letter));
        Lone = full & (PrevFull ^ 1);
        LeftPlain = (PrevLetter ^ 1) & ((Q.Digit[PrevCode] & PrevPrevLetter) ^ 1);
    }

    void EndLetterRun()
    {
        if (!Swallows)
            Eighths += Q.LetterRunBest(Letters, FirstLetter) - LetterEighths;
        Letters = 0;
        LetterEighths = 0;
    }

    // AsciiRunWeight's 1.5 for one or two letters beside Japanese.
    void EndAsciiRun(uint32_t beforeFull)
    {
        Eighths -= 12 * static_cast<int>(AsciiLength <= 2 && AsciiLetters && (AsciiAfterFull | beforeFull));
        AsciiLength = 0;
        AsciiLetters = 1;
        Swallows = 0;
    }

    int Finish()
    {
        if (Letters > 0)
            EndLetterRun();
        if (AsciiLength > 0)
            EndAsciiRun(0);
        return Eighths - 12 * static_cast<int>(Lone & (LeftPlain ^ 1));
    }
};

// PlainShapes with little state: both penalties of 1.5 are patterns of the
// last four characters' ShapeClass, which ShapeWindows looks up, and a
// letter run's best replaces its letters' entries a letter at a time, the
// run's best so far less the last one's. A '%' or '(' before the letters
// in the same ASCII run leaves the run's entries as they are. In "1H汽$"
// the window at '$' (a digit, a letter, full-width, a mark) holds a lone
// kanji after a letter: -12.
struct QuickFilter::Shapes {
    const QuickFilter& Q;
    int Eighths = 0;
    uint32_t Window = 0; // the last four classes, 3 bits each, the last lowest
    uint32_t Run = 0; // letters in the run that the last character ends, up to 12, but swallowed ones
    int RunBest = 0; // that run's best so far
    uint32_t Swallowing = 0; // 256 after a '%' or '(' in the last character's ASCII run, else 0

    // `code` is the character when it is ASCII, else anything from 0x80.
    [[gnu::always_inline]] void Add(uint32_t entry, uint32_t code)
    {
        const uint32_t c = std::min(code, 0x80u);
        const uint32_t cls = Q.ShapeClasses[Swallowing + c] + ((entry & FullFlag) != 0); // none below 0x80 is full
        Window = (Window << 3 | cls) & 0xFFF;
        Eighths += Q.ShapeWindows[Window];
        const uint32_t letter = cls >= ShapeLetter;
        Run = std::min(Run + 1, 12u) & (0u - letter);
        // The run's first letter tells its best alone (cls & 1); later ones
        // look up the same best either way.
        const int best = Q.RunBests[Run * 2 + (cls & 1)];
        Eighths += (best - RunBest - static_cast<int8_t>(entry & 0xFF)) & -static_cast<int>(letter);
        RunBest = best;
        Swallowing = Q.SwallowAfter[(Swallowing >> 5) + cls];
    }

    // The end is a character that is neither ASCII nor Japanese.
    int Finish()
    {
        Window = Window << 3 & 0xFFF;
        return Eighths + Q.ShapeWindows[Window];
    }
};

// The most LetterRunWeight gives a run of n letters, in eighths rounded up:
// 0.35 a letter up to 12, 0.6 more from 3 letters on, and 0.7 less for a
// letter alone other than "a" and "I" ("x": -0.35, -2.8 eighths, stored as -2).
int QuickFilter::LetterRunBest(uint32_t n, uint32_t first) const
{
    if (n == 1)
        return first == 'a' || first == 'A' || first == 'I' ? 3 : -2;
    return LetterRunBests[std::min<uint32_t>(n, 12)];
}

// The second tier: every character at its best beside its neighbours as
// they are; then what the shapes of ASCII beside Japanese take away.
// `widths`: the width signal's eighths, which the first tier's sum counts
// alike (LooseEighths).
QuickFilter::WalkSum QuickFilter::WalkEighths(Reading reading, std::string_view bytes, uint64_t characters,
                                              int64_t widths) const
{
    Walk w{*this};
    EachCharacter(reading, bytes, [&](uint8_t kind, uint32_t code) { w.Add(kind, code); });
    const int64_t eighths = SignedEighths(w.Packed);
    return {eighths + w.Eighths + widths, (w.Seen & 0x80) != 0,
            (w.Packed - static_cast<uint64_t>(eighths)) >> WalkLetterShift != 0 || characters >= 16};
}

int QuickFilter::ShapeEighths(Reading reading, std::string_view bytes) const
{
    Shapes shapes{*this};
    EachCharacter(reading, bytes, [&](uint8_t kind, uint32_t code) { shapes.Add(Kinds[kind], code); });
    return shapes.Finish();
}

int QuickFilter::PlainShapeEighths(Reading reading, std::string_view bytes) const
{
    PlainShapes shapes{*this};
    EachCharacter(reading, bytes, [&](uint8_t kind, uint32_t code) { shapes.Add(Kinds[kind], code); });
    return shapes.Finish();
}

// The shapes only when the walk alone reaches the need and saw a letter.
bool QuickFilter::BoundMayKeep(Reading reading, std::string_view bytes, uint64_t characters, Ending ending,
                               int64_t widths) const
{
    const WalkSum sum = WalkEighths(reading, bytes, characters, widths);
    if (characters < (sum.NonAscii ? 2u : 4u))
        return false;
    const int64_t need = Need(sum.NonAscii, characters, ending);
    return sum.Eighths >= need && (!sum.Letters || sum.Eighths + ShapeEighths(reading, bytes) >= need);
}

// The string's UTF-8, valid until the next call on the thread. ASCII is
// its own UTF-8 in a reading that takes each ASCII byte for its own code
// point, as the system's Shift-JIS and EUC-JP mostly do; only a string of
// one byte a character can be ASCII, which spares Japanese text the look.
[[gnu::always_inline]] inline std::string_view QuickFilter::Utf8Of(Reading reading, std::string_view bytes,
                                                                uint64_t characters) const
{
    if (reading.Source == Encoding::Utf8)
        return bytes;
    if (characters == bytes.size() && !IsUtf16(reading.Source) &&
        (reading.Source == Encoding::Sjis ? Tables.Kernels->SjisAsciiSame : Tables.Kernels->EucAsciiSame) &&
        !HasNonAscii(bytes))
        return bytes;
    thread_local std::string scratch;
    scratch.clear();
    AppendUtf8(reading, Tables, bytes, scratch);
    return scratch;
}

// The last tiers: the score without the dictionary and the most that the
// dictionary could add, then, where that reaches the threshold, the score.
bool QuickFilter::ScoreKeeps(Reading reading, std::string_view bytes, uint64_t characters, Ending ending) const
{
    const std::string_view utf8 = Utf8Of(reading, bytes, characters);
    if (!LongEnough(Rule, utf8, characters))
        return false;
    Measured m = Measure(utf8, ending);
    // The bound by length first: it costs little, and most noise ends there.
    if (m.Llr + (m.AsksDictionary ? BestDictionary(m.T) : 0) + 1e-6 < Threshold)
        return false;
    if (m.AsksDictionary && m.Llr + MostDictionary(m.T) + 1e-6 < Threshold)
        return false;
    if (m.AsksDictionary)
        AddDictionary(m.T);
    Last.Text.assign(utf8);
    Last.End = ending;
    Last.Score = ScoreFromParts(m.T.Parts);
    return Last.Score >= Rule.MinScore;
}

// The tiers after the first. A string of 16 characters or more that passed
// the first is mostly real text, which the walk and the shapes would only
// pass on: it goes straight to the score (on system binaries 3% fewer
// instructions for -e all, the same on noise).
bool QuickFilter::CloserMayKeep(Reading reading, std::string_view bytes, uint64_t characters, Ending ending,
                                int64_t widths) const
{
    return (characters >= 16 || BoundMayKeep(reading, bytes, characters, ending, widths)) &&
           ScoreKeeps(reading, bytes, characters, ending);
}

QuickFilter::TierBounds QuickFilter::Bounds(Reading reading, std::string_view bytes, uint64_t characters,
                                            Ending ending) const
{
    const Measured m = Measure(Utf8Of(reading, bytes, characters), ending);
    const double measured = m.Llr + (m.AsksDictionary ? MostDictionary(m.T) : 0);
    if (bytes.size() > MaxBytes) {
        const std::optional<int64_t> eighths = LongEighths(reading, bytes);
        const double loose = eighths ? static_cast<double>(*eighths) / 8 + LengthPrior(characters, true) + EndingWeight(ending)
                                     : HUGE_VAL;
        TierBounds b{loose, HUGE_VAL, measured};
        b.Long = eighths.value_or(0);
        b.PlainLong = eighths ? PlainLongEighths(reading, bytes) : 0;
        return b;
    }
    const uint64_t packed = LooseSum(reading, bytes);
    const WalkSum loose = LooseEighths(packed, reading, bytes, characters);
    const WalkSum walk = WalkEighths(reading, bytes, characters, loose.Widths);
    const int shapes = ShapeEighths(reading, bytes);
    const int64_t walkEighths = walk.Eighths + shapes;
    return {static_cast<double>(loose.Eighths) / 8 + LengthPrior(characters, loose.NonAscii) + EndingWeight(ending),
            static_cast<double>(walkEighths) / 8 + LengthPrior(characters, walk.NonAscii) + EndingWeight(ending),
            measured, packed, PlainLooseSum(reading, bytes), walk.Eighths,
            PlainWalkEighths(reading, bytes, characters), shapes, PlainShapeEighths(reading, bytes), walk.Letters};
}

// WalkEighths as the walk reads, for tests: each character's entry, and the
// penalties and the dictionary's best from its neighbours one at a time.
int64_t QuickFilter::PlainWalkEighths(Reading reading, std::string_view bytes, uint64_t characters) const
{
    uint64_t packed = 0;
    int64_t eighths = 0;
    uint32_t prevPair = 0, prevCode = 0x80, words = 0, neighboured = 0, afterDigit = 0;
    EachCharacter(reading, bytes, [&](uint8_t kind, uint32_t code) {
        const uint32_t c = std::min(code, 0x80u), word = PairWords[kind] >> 5;
        packed += Packed[kind];
        eighths += Pairs[prevPair << 5 | (PairWords[kind] & 31)];
        if (c != prevCode && (Joins[c] & JoinsAfter[prevCode]) == 0)
            eighths += Punct[c];
        // The one before this has a word neighbour if it is a word and
        // this or the one before it is.
        neighboured += (words & 1) && ((words & 2) || word);
        words = (words << 1 | word) & 3;
        afterDigit += word && Numeral[prevCode];
        prevPair = PairWords[kind] & 31;
        prevCode = c;
    });
    neighboured += words == 3;
    const LooseSums sums = Unpack(packed);
    return sums.Eighths + eighths + 6 * neighboured + 8 * afterDigit +
           WidthsEighths(sums.Full, sums.Half, sums.HalfPunct, characters);
}

// LooseSum as the first tier reads, for tests: each character's entry and,
// in Shift-JIS and EUC-JP, the pair penalty with the character before from
// both characters' pair flags.
uint64_t QuickFilter::PlainLooseSum(Reading reading, std::string_view bytes) const
{
    const bool paired = reading.Source == Encoding::Sjis || reading.Source == Encoding::EucJp;
    uint64_t packed = 0;
    uint32_t before = 0; // the pair flags of the character before
    EachCharacter(reading, bytes, [&](uint8_t kind, uint32_t) {
        const uint32_t flags = PairWords[kind] & 31;
        packed += Loose[kind] + (paired ? static_cast<uint64_t>(static_cast<int64_t>(Pairs[before << 5 | flags])) : 0);
        before = flags;
    });
    return packed;
}

// A string longer than the packed sums hold: when the score sees all of it
// (its UTF-8 fits in ScoredBytes: at most three bytes for each byte of
// Shift-JIS, a half-width katakana, and one and a half for UTF-16 and
// EUC-JP), the first tier's eighths summed in a plain integer, without the
// pair penalties (looser, for such strings are rare: tables of names that
// UTF-16 reads as kanji); else it passes.
std::optional<int64_t> QuickFilter::LongEighths(Reading reading, std::string_view bytes) const
{
    const size_t n = bytes.size();
    const size_t utf8 = reading.Source == Encoding::Utf8 ? n : reading.Source == Encoding::Sjis ? 3 * n : n + n / 2;
    if (utf8 > ScoredBytes)
        return std::nullopt;
    // UTF-16 a unit at a time, as the first look sums it: a low surrogate's
    // entry is nothing, its high one's the character's.
    const int8_t* units = IsUtf16(reading.Source) ? UnitEighths[reading.Source == Encoding::Utf16Be] : nullptr;
    if (units != nullptr) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        int64_t eighths = 0;
        for (size_t i = 0; i + 2 <= n; i += 2)
            eighths += units[LoadedUnit(p + i)];
        return eighths;
    }
    return PlainLongEighths(reading, bytes);
}

// LongEighths a character at a time.
int64_t QuickFilter::PlainLongEighths(Reading reading, std::string_view bytes) const
{
    int64_t eighths = 0;
    EachCharacter(reading, bytes, [&](uint8_t kind, uint32_t) { eighths += SignedEighths(Loose[kind]); });
    return eighths;
}

[[gnu::noinline]] bool QuickFilter::LongMayKeep(Reading reading, std::string_view bytes, uint64_t characters,
                                                Ending ending) const
{
    const std::optional<int64_t> eighths = LongEighths(reading, bytes);
    return !eighths || *eighths >= Need(true, characters, ending);
}

bool QuickFilter::MayKeep(Reading reading, std::string_view bytes, uint64_t characters, Ending ending) const
{
    if (characters < MinCharacters)
        return false;
    if (bytes.size() > MaxBytes)
        return LongMayKeep(reading, bytes, characters, ending);
    // Most noise ends here, short of the need before the widths are counted.
    const uint64_t packed = LooseSum(reading, bytes);
    if (SignedEighths(packed) < Need(true, characters, ending))
        return false;
    return PastLooseSum(packed, reading, bytes, characters, ending);
}

bool QuickFilter::MayKeepLooked(uint64_t packed, Reading reading, std::string_view bytes, uint64_t characters,
                                Ending ending) const
{
    if (bytes.size() > MaxBytes)
        return LongMayKeep(reading, bytes, characters, ending);
    return PastLooseSum(packed, reading, bytes, characters, ending);
}

// One reading's runs, with the sums made for its encoding alone and the
// kept indices written without a branch (noise makes it a coin toss): UTF-8
// and UTF-16.
template <Encoding E>
size_t QuickFilter::FirstLookIn(const WholeRuns& runs, Looked* kept) const
{
    size_t count = 0;
    const Reading reading{E, runs.Source.Parity};
    uint32_t index = 0;
    for (const Segment* s = runs.First; s != runs.Last; ++s, ++index) {
        if (s->Chars < MinCharacters)
            continue;
        const size_t n = s->End - s->Start;
        const uint8_t* p = runs.Block + s->Start;
        const Ending ending = EndingOf(CodeUnitAt(E, p + n), IsUtf16(E));
        // A UTF-8 run of as many bytes as characters is ASCII: a byte at a
        // time, without the turns of a character's length.
        const uint64_t packed = n > MaxBytes                          ? 0
                                : E == Encoding::Utf8 && n == s->Chars ? AsciiSum(p, n)
                                                                       : LooseSum(reading, {reinterpret_cast<const char*>(p), n});
        kept[count] = {index, packed};
        count += n > MaxBytes || SignedEighths(packed) >= Need(true, s->Chars, ending);
    }
    return count;
}

// LoosePairs' sum of a run as a decoder found it: `chars` whole characters
// (at least one) fill its n bytes, so the last byte is never a lead (no
// single byte of Shift-JIS or EUC-JP is one) and needs no turn apart; the
// byte after the run, which ended it, is read with the last one, and the
// by-unit table takes a byte that does not lead alone.
template <Encoding E>
[[gnu::always_inline]] inline uint64_t QuickFilter::RunSum(const uint8_t* table, const uint8_t* byUnit,
                                                           const uint8_t* lengths, const uint64_t* paired,
                                                           const uint8_t* p, size_t n, uint64_t chars) const
{
    constexpr bool IsEuc = E == Encoding::EucJp;
    uint64_t packed = 0;
    uint32_t row = 0;
    if (n == chars) {
        // Every character one byte (ASCII and half-width katakana): no
        // character waits for the length of the one before.
        size_t i = 0;
        do
            packed += PairedEntry(paired, table[p[i]], row);
        while (++i < n);
        return packed;
    }
    // A character a turn, counted: the loop's end does not wait for the
    // chain of the walk (a byte, its lead test, the next position), so
    // noise's end of a run, which no guess foresees, is found early and the
    // next run starts meanwhile.
    const uint8_t* q = p;
    do {
        const uint32_t b = q[0];
        if (IsEuc && b == 0x8F && q + 2 < p + n) { // a JIS X 0212 triple: rare
            packed += PairedEntry(paired, EucTriple[q[1] << 8 | q[2]], row);
            q += 3;
            continue;
        }
        // The kind by both bytes at once; the length by the first alone.
        packed += PairedEntry(paired, byUnit[LoadedUnit(q)], row);
        q += lengths[b];
    } while (--chars != 0);
    return packed;
}

// FirstLookIn for Shift-JIS and EUC-JP, whose runs are most of the noise:
// RunSum's sums, and the need looked up by the byte that ended the run.
template <Encoding E>
size_t QuickFilter::FirstLookBytes(const WholeRuns& runs, Looked* kept) const
{
    // Held here: a store to `kept` might change a member, as far as the
    // compiler knows, and each run would load them again.
    const uint8_t* const table = (E == Encoding::EucJp ? Euc : Sjis).data();
    const uint8_t* const byUnit = (E == Encoding::EucJp ? EucByUnit : SjisByUnit).data();
    const uint8_t* const lengths = (E == Encoding::EucJp ? EucLength : SjisLength).data();
    const uint64_t* const paired = PairedLoose;
    const uint8_t* const block = runs.Block;
    // EUC-JP's runs of single bytes are ASCII, which the decoders hand over
    // from 4 characters.
    const uint64_t singleFrom = E == Encoding::Sjis ? SjisSingleFrom : 0;
    Looked* out = kept;
    uint32_t index = 0;
    for (const Segment* s = runs.First; s != runs.Last; ++s, ++index) {
        const uint64_t chars = s->Chars;
        if (chars < MinCharacters)
            continue;
        const size_t n = s->End - s->Start;
        // Characters of a byte each, too few to reach any need: in noise,
        // most pairs that hold a half-width katakana.
        if (E == Encoding::Sjis && (n == chars) & (chars < singleFrom))
            continue;
        const uint8_t* const p = block + s->Start;
        if (n > MaxBytes) [[unlikely]] {
            *out++ = {index, 0};
            continue;
        }
        const int64_t need = Needs[1][std::min<uint64_t>(chars, 12)][ByteEndings[p[n]]];
        const uint64_t packed = RunSum<E>(table, byUnit, lengths, paired, p, n, chars);
        *out = {index, packed};
        out += SignedEighths(packed) >= need;
    }
    return static_cast<size_t>(out - kept);
}

// UTF-16: most runs of noise end at the sum of their units' eighths, short
// even of the need of the kindest ending, and the packed sum is made only
// for the few that pass. A loop over each run's units would stop where the
// run does, a branch that noise's lengths make a coin toss: where runs lie
// close together, the running sums over a window of WindowRuns of them
// give each run's sum as a difference instead, and the loop over the
// window's runs has a fixed length. The window is dense when it spans
// DenseBytes a run or less, gaps included; else its first run is summed
// alone, and the next window starts after it.
template <bool BigEndian>
size_t QuickFilter::FirstLookUtf16(const WholeRuns& runs, Looked* kept) const
{
    const int8_t* const eighths = UnitEighths[BigEndian];
    if (eighths == nullptr)
        return FirstLookIn<BigEndian ? Encoding::Utf16Be : Encoding::Utf16Le>(runs, kept);
    int32_t sums[WindowUnits + 1];
    const uint8_t* const block = runs.Block;
    const uint64_t minCharacters = MinCharacters;
    const int32_t* const needs = KindestNeeds.data();
    size_t count = 0;
    // Whether the run passes, its characters a valid index into needs.
    const auto look = [&](const Segment& s, uint64_t characters, int32_t sum) {
        if (sum >= needs[characters] && s.Chars >= minCharacters)
            count += FirstLookPasses(runs, s, sum, kept[count]);
    };
    for (const Segment* s = runs.First; s != runs.Last;) {
        const size_t base = s->Start, n = std::min<size_t>(WindowRuns, runs.Last - s);
        const size_t span = (s[n - 1].End - base) & ~size_t{1};
        if (span <= DenseBytes * n) {
            // No run of the window has more characters than it has units.
            PrefixUnits(eighths, block + base, block + base + span, sums);
            const WindowSums window(sums, base);
            for (const Segment* e = s + n; s != e; ++s)
                look(*s, s->Chars, window.Between(s->Start, s->End));
        } else if (const size_t bytes = s->End - base; bytes > MaxBytes) {
            if (s->Chars >= minCharacters) // kept without a sum
                kept[count++] = {static_cast<uint32_t>(s - runs.First), 0};
            ++s;
        } else {
            const uint8_t* p = block + base;
            look(*s, std::min<uint64_t>(s->Chars, WindowUnits), SumUnits(eighths, p, p + (bytes & ~size_t{1})));
            ++s;
        }
    }
    return count;
}

// Past the kindest ending's need: the run's own, and then its packed sum.
[[gnu::noinline]] bool QuickFilter::FirstLookPasses(const WholeRuns& runs, const Segment& s, int32_t eighths,
                                                    Looked& kept) const
{
    if (eighths < Need(true, s.Chars, EndingOf(runs.TerminatorOf(s), true)))
        return false;
    kept = {static_cast<uint32_t>(&s - runs.First), LooseSum(runs.Source, runs.BytesOf(s))};
    return true;
}

size_t QuickFilter::FirstLook(const WholeRuns& runs, Looked* kept) const
{
    switch (runs.Source.Source) {
    case Encoding::Sjis: return FirstLookBytes<Encoding::Sjis>(runs, kept);
    case Encoding::EucJp: return FirstLookBytes<Encoding::EucJp>(runs, kept);
    case Encoding::Utf8: return FirstLookIn<Encoding::Utf8>(runs, kept);
    case Encoding::Utf16Le: return FirstLookUtf16<false>(runs, kept);
    case Encoding::Utf16Be: return FirstLookUtf16<true>(runs, kept);
    }
    return 0;
}

} // namespace hiromoji
