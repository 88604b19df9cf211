#include "Encodings.h"

#include "Cp932.h"
#include "DecodeKernels.h"
#include "Iconv.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace hiromoji {

namespace {

constexpr std::string_view Names[] = {"sjis", "eucjp", "utf8", "utf16le", "utf16be"};

bool IsTextType(int8_t type)
{
    return type != U_CONTROL_CHAR && type != U_UNASSIGNED && type != U_SURROGATE && type != U_PRIVATE_USE_CHAR;
}

// Sets bits [from, to) of a bit set, a word at a time.
void SetBits(std::vector<uint64_t>& bits, uint32_t from, uint32_t to)
{
    while (from < to) {
        const uint32_t end = std::min(to, (from | 63) + 1); // the end of from's word
        const uint64_t ones = end - from == 64 ? ~uint64_t{0} : ((uint64_t{1} << (end - from)) - 1);
        bits[from >> 6] |= ones << (from & 63);
        from = end;
    }
}

// Text code points by ICU's ranges of one general category: tab too, and
// not U+2028 and U+2029, which end a string like a line feed.
std::vector<uint64_t> TextBits()
{
    std::vector<uint64_t> bits(0x110000 / 64, 0);
    const auto range = [](const void* context, UChar32 start, UChar32 limit, UCharCategory type) -> UBool {
        if (IsTextType(static_cast<int8_t>(type)))
            SetBits(*static_cast<std::vector<uint64_t>*>(const_cast<void*>(context)), static_cast<uint32_t>(start),
                    static_cast<uint32_t>(limit));
        return true;
    };
    u_enumCharTypes(range, &bits);
    bits[0x09 >> 6] |= uint64_t{1} << 0x09;
    bits[0x2028 >> 6] &= ~(uint64_t{3} << (0x2028 & 63));
    return bits;
}

uint32_t TextOf(const CharTables& tables, int32_t cp)
{
    return cp > 0 && tables.IsText(static_cast<uint32_t>(cp)) ? static_cast<uint32_t>(cp) : NotText;
}

bool LoadSjis(CharTables& tables)
{
    const std::optional<Cp932Points>& points = LoadCp932Points();
    if (!points)
        return false;
    tables.SjisByte.assign(256, NotText);
    tables.SjisPair.assign(65536, NotText);
    for (int b = 0; b < 256; ++b)
        tables.SjisByte[b] = TextOf(tables, points->Byte[b]);
    for (uint32_t pair = 0x8000; pair < 65536; ++pair)
        if (Cp932Assigned(points->Pair(pair)))
            tables.SjisPair[pair] = TextOf(tables, points->Pair(pair));
    return true;
}

// EUC-JP's sequences: JIS X 0208 pairs, then 0x8F triples of JIS X 0212,
// both over 0xA1-0xFE; then 0x8E with the half-width katakana.
std::string EucSequences(int lead, int width)
{
    std::string s;
    for (int first = 0xA1; first <= 0xFE; ++first)
        for (int second = 0xA1; second <= 0xFE; ++second) {
            if (width == 3)
                s += static_cast<char>(lead);
            s += static_cast<char>(first);
            s += static_cast<char>(second);
        }
    return s;
}

bool LoadEucJp(CharTables& tables)
{
    std::string singles = "\t", kana;
    for (int b = 0x20; b <= 0x7E; ++b)
        singles += static_cast<char>(b);
    for (int second = 0xA1; second <= 0xDF; ++second)
        kana += {static_cast<char>(0x8E), static_cast<char>(second)};
    const auto single = IconvCodePoints("EUC-JP", singles, 1), pairs = IconvCodePoints("EUC-JP", EucSequences(0, 2), 2);
    const auto triples = IconvCodePoints("EUC-JP", EucSequences(0x8F, 3), 3), half = IconvCodePoints("EUC-JP", kana, 2);
    if (!single || !pairs || !triples || !half)
        return false;
    tables.EucByte.assign(256, NotText);
    tables.EucPair.assign(65536, NotText);
    tables.EucTriple.assign(65536, NotText);
    tables.EucByte[0x09] = TextOf(tables, (*single)[0]);
    for (int b = 0x20; b <= 0x7E; ++b)
        tables.EucByte[b] = TextOf(tables, (*single)[b - 0x1F]);
    for (int i = 0; i < 94 * 94; ++i) {
        const int index = (0xA1 + i / 94) << 8 | (0xA1 + i % 94);
        tables.EucPair[index] = TextOf(tables, (*pairs)[i]);
        tables.EucTriple[index] = TextOf(tables, (*triples)[i]);
    }
    for (int i = 0; i <= 0xDF - 0xA1; ++i)
        tables.EucPair[0x8EA1 + i] = TextOf(tables, (*half)[i]);
    return true;
}

// One sequence alone, as the bulk conversion classes it.
int32_t OneCodePoint(iconv_t handle, const char* sequence, size_t width)
{
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    char32_t out[64];
    char* in = const_cast<char*>(sequence);
    char* at = reinterpret_cast<char*>(out);
    size_t inLeft = width, outLeft = sizeof out;
    if (iconv(handle, &in, &inLeft, &at, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
        return -1;
    return outLeft == sizeof out - sizeof out[0] ? static_cast<int32_t>(out[0]) : -2;
}

std::vector<uint64_t> BitsOf(const std::vector<uint32_t>& table)
{
    std::vector<uint64_t> bits(table.size() / 64 + 1, 0);
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] != NotText)
            bits[i >> 6] |= uint64_t{1} << (i & 63);
    return bits;
}

uint32_t Packed(uint32_t cp)
{
    if (cp < 0x80)
        return cp;
    if (cp < 0x800)
        return (0xC0 | cp >> 6) | (0x80 | (cp & 0x3F)) << 8;
    if (cp < 0x10000)
        return (0xE0 | cp >> 12) | (0x80 | ((cp >> 6) & 0x3F)) << 8 | (0x80 | (cp & 0x3F)) << 16;
    return (0xF0 | cp >> 18) | (0x80 | ((cp >> 12) & 0x3F)) << 8 | (0x80 | ((cp >> 6) & 0x3F)) << 16 |
           (0x80 | (cp & 0x3F)) << 24;
}

std::vector<uint32_t> PackedTable(const std::vector<uint32_t>& pairs, const std::vector<uint32_t>& bytes)
{
    std::vector<uint32_t> table(65536, 0);
    for (size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i] != NotText)
            table[i] = Packed(pairs[i]);
    for (size_t b = 0; b < bytes.size(); ++b)
        if (bytes[b] != NotText)
            table[b] = Packed(bytes[b]);
    return table;
}

// The lead classes of a pair table: full when every trail byte that any
// lead takes makes a character with this lead, partial when some do.
void AddLeads(ByteClasses& classes, const std::vector<uint32_t>& pairs, int firstFrom, int firstTo, int full,
              int partial, int trail)
{
    std::array<bool, 256> trails{};
    for (int first = firstFrom; first <= firstTo; ++first)
        for (int second = 0; second < 256; ++second)
            trails[second] = trails[second] || pairs[first << 8 | second] != NotText;
    for (int second = 0; second < 256; ++second)
        if (trails[second])
            classes.Add(trail, static_cast<uint8_t>(second));
    int count = 0;
    for (bool t : trails)
        count += t;
    for (int first = firstFrom; first <= firstTo; ++first) {
        int text = 0;
        for (int second = 0; second < 256; ++second)
            text += trails[second] && pairs[first << 8 | second] != NotText;
        if (text == count && count > 0)
            classes.Add(full, static_cast<uint8_t>(first));
        else if (text > 0)
            classes.Add(partial, static_cast<uint8_t>(first));
    }
}

} // namespace

std::string_view EncodingName(Encoding encoding) { return Names[static_cast<size_t>(encoding)]; }

std::optional<Encoding> FindEncoding(std::string_view name)
{
    for (Encoding encoding : AllEncodings)
        if (EncodingName(encoding) == name)
            return encoding;
    return std::nullopt;
}

std::optional<std::vector<Encoding>> ParseEncodingList(std::string_view list)
{
    if (list == "all")
        return std::vector<Encoding>(AllEncodings.begin(), AllEncodings.end());
    std::vector<Encoding> encodings;
    while (true) {
        size_t comma = list.find(',');
        std::optional<Encoding> encoding = FindEncoding(list.substr(0, comma));
        if (!encoding)
            return std::nullopt;
        for (Encoding seen : encodings)
            if (seen == *encoding)
                return std::nullopt;
        encodings.push_back(*encoding);
        if (comma == std::string_view::npos)
            return encodings;
        list.remove_prefix(comma + 1);
    }
}

std::string ReadingName(Reading reading)
{
    std::string name(EncodingName(reading.Source));
    if (reading.Parity != 0)
        name += "/odd";
    return name;
}

std::vector<Reading> AllReadings(std::span<const Encoding> encodings)
{
    std::vector<Reading> readings;
    for (Encoding encoding : encodings) {
        readings.push_back({encoding, 0});
        if (IsUtf16(encoding))
            readings.push_back({encoding, 1});
    }
    return readings;
}

// Each sequence is followed by a line feed, which every encoding here reads
// as U+000A alone: the code points between two of them are one sequence's.
// Where iconv stops (an invalid sequence), that sequence is converted alone
// and the rest goes on in a new call.
std::optional<std::vector<int32_t>> IconvCodePoints(const char* encoding, std::string_view sequences, size_t width)
{
    const iconv_t handle = iconv_open("UTF-32LE", encoding);
    if (handle == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    const size_t count = sequences.size() / width, stride = width + 1;
    std::string input;
    for (size_t i = 0; i < count; ++i)
        input.append(sequences.substr(i * width, width)) += '\n';
    std::vector<int32_t> points(count, -1);
    std::vector<char32_t> out(2 * input.size() + 16);
    for (size_t at = 0; at < count;) {
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
        char* in = input.data() + at * stride;
        char* to = reinterpret_cast<char*>(out.data());
        size_t inLeft = input.size() - at * stride, outLeft = out.size() * sizeof(char32_t);
        const bool stopped = iconv(handle, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1);
        const size_t done = static_cast<size_t>(in - input.data()) / stride - at;
        const size_t produced = static_cast<size_t>(to - reinterpret_cast<char*>(out.data())) / sizeof(char32_t);
        // The code points of the whole sequences done, up to each line feed;
        // each alone if one gave a line feed of its own.
        const bool apart = static_cast<size_t>(std::count(out.begin(), out.begin() + produced, U'\n')) == done;
        for (size_t taken = 0, from = 0, o = 0; taken < done; ++taken) {
            if (!apart) {
                points[at + taken] = OneCodePoint(handle, input.data() + (at + taken) * stride, width);
                continue;
            }
            while (out[o] != U'\n')
                ++o;
            points[at + taken] = o - from == 1 ? static_cast<int32_t>(out[from]) : -2;
            from = ++o;
        }
        at += done;
        if (!stopped)
            break;
        points[at] = OneCodePoint(handle, input.data() + at * stride, width);
        ++at;
    }
    iconv_close(handle);
    return points;
}

std::optional<CharTables> LoadCharTables(std::span<const Encoding> encodings, std::string& error)
{
    CharTables tables;
    tables.Text = TextBits();
    for (Encoding encoding : encodings) {
        bool ok = true;
        if (encoding == Encoding::Sjis)
            ok = LoadSjis(tables);
        else if (encoding == Encoding::EucJp)
            ok = LoadEucJp(tables);
        if (!ok) {
            error = std::string("the system's iconv has no ") + (encoding == Encoding::Sjis ? "CP932" : "EUC-JP") +
                    " converter";
            return std::nullopt;
        }
        tables.Loaded[static_cast<size_t>(encoding)] = true;
    }
    tables.Kernels = std::make_shared<const KernelTables>(BuildKernelTables(tables));
    return tables;
}

std::optional<CharTables> LoadCharTables(std::string& error) { return LoadCharTables(AllEncodings, error); }

namespace {

bool AsciiSame(const std::vector<uint32_t>& singles)
{
    for (uint32_t b = 0; b < 0x80; ++b)
        if (singles[b] != NotText && singles[b] != b)
            return false;
    return true;
}

} // namespace

KernelTables BuildKernelTables(const CharTables& tables)
{
    KernelTables k;
    k.Text = tables.Text;
    if (tables.Has(Encoding::Sjis)) {
        for (int b = 0; b < 256; ++b)
            if (tables.SjisByte[b] != NotText)
                k.Sjis.Add(SjisSingle, static_cast<uint8_t>(b));
        AddLeads(k.Sjis, tables.SjisPair, 0, 255, SjisFullLead, SjisPartialLead, SjisTrail);
        k.SjisPairs = BitsOf(tables.SjisPair);
        k.SjisUtf8 = PackedTable(tables.SjisPair, tables.SjisByte);
        for (int b = 0; b < 256; ++b)
            k.SjisIsLead[b] = (k.Sjis.Class[b] & (1 << SjisFullLead | 1 << SjisPartialLead)) != 0;
        k.SjisAsciiSame = AsciiSame(tables.SjisByte);
    }
    if (tables.Has(Encoding::EucJp)) {
        for (int b = 0; b < 256; ++b)
            if (tables.EucByte[b] != NotText)
                k.Euc.Add(EucSingle, static_cast<uint8_t>(b));
        AddLeads(k.Euc, tables.EucPair, 0xA1, 0xFE, EucFullLead, EucPartialLead, EucTrail);
        k.Euc.Add(EucSs2, 0x8E);
        k.Euc.Add(EucSs3, 0x8F);
        for (int b = 0; b < 256; ++b)
            if (tables.EucPair[0x8E00 | b] != NotText)
                k.Euc.Add(EucKana, static_cast<uint8_t>(b));
        k.EucPairs = BitsOf(tables.EucPair);
        k.EucTriples = BitsOf(tables.EucTriple);
        k.EucUtf8 = PackedTable(tables.EucPair, tables.EucByte);
        k.EucTripleUtf8 = PackedTable(tables.EucTriple, {});
        k.EucAsciiSame = AsciiSame(tables.EucByte);
    }
    k.Utf16Text.assign(65536, 0);
    for (uint32_t u = 0; u < 65536; ++u)
        k.Utf16Text[u] = tables.IsText(u) ? 1 : 0;
    k.Utf16Utf8.assign(65536, 0);
    for (uint32_t u = 0; u < 65536; ++u)
        if (u < 0xD800 || u > 0xDFFF)
            k.Utf16Utf8[u] = Packed(u);
    k.Utf16Utf8[0] = 0; // U+0000 is never text; a zero word means "no such character"
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<uint8_t>(b);
        if (b < 0x80 && tables.IsText(byte))
            k.Utf8.Add(Utf8Ascii, byte);
        if (b >= 0xC2 && b <= 0xDF)
            k.Utf8.Add(Utf8Lead2, byte);
        if (b >= 0xE0 && b <= 0xEF)
            k.Utf8.Add(Utf8Lead3, byte);
        if (b >= 0xF0 && b <= 0xF4)
            k.Utf8.Add(Utf8Lead4, byte);
        if (b >= 0x80 && b <= 0xBF)
            k.Utf8.Add(Utf8Cont, byte);
        int text = 0;
        for (int low = 0; low < 256; ++low)
            text += tables.IsText(static_cast<uint32_t>(b << 8 | low));
        if (b == 0)
            k.Pages.Add(ZeroPage, byte);
        else if (text == 256)
            k.Pages.Add(FullPage, byte);
        else if (text > 0)
            k.Pages.Add(MixedPage, byte);
        if (b >= 0xD8 && b <= 0xDB)
            k.Pages.Add(HighSurrogatePage, byte);
        if (b >= 0xDC && b <= 0xDF)
            k.Pages.Add(LowSurrogatePage, byte);
        if (tables.IsText(byte))
            k.ZeroPageText.Add(0, byte);
    }
    return k;
}

} // namespace hiromoji
