#include "Encodings.h"

#include "Cp932.h"
#include "DecodeKernels.h"
#include "Iconv.h"

#include <unicode/uchar.h>

namespace hiromoji {

namespace {

constexpr std::string_view Names[] = {"sjis", "eucjp", "utf8", "utf16le", "utf16be"};

bool TextCategory(UChar32 cp)
{
    if (cp == 0x09)
        return true;
    if (cp == 0x2028 || cp == 0x2029)
        return false;
    int8_t type = u_charType(cp);
    return type != U_CONTROL_CHAR && type != U_UNASSIGNED && type != U_SURROGATE && type != U_PRIVATE_USE_CHAR;
}

// The code point iconv gives for these bytes when it is one text
// character, else NotText.
uint32_t TextOf(const CharTables& tables, const std::string& utf8)
{
    int32_t cp = SingleCodePoint(utf8);
    return cp > 0 && tables.IsText(static_cast<uint32_t>(cp)) ? static_cast<uint32_t>(cp) : NotText;
}

bool LoadSjis(CharTables& tables)
{
    std::optional<Cp932> cp932 = LoadCp932();
    if (!cp932)
        return false;
    tables.SjisByte.assign(256, NotText);
    tables.SjisPair.assign(65536, NotText);
    for (int b = 0; b < 256; ++b)
        tables.SjisByte[b] = TextOf(tables, cp932->ByteUtf8[b]);
    for (int pair = 0; pair < 65536; ++pair)
        if (cp932->Assigned[pair])
            tables.SjisPair[pair] = TextOf(tables, cp932->PairUtf8[pair]);
    return true;
}

bool LoadEucJp(CharTables& tables)
{
    Converter converter("EUC-JP");
    if (!converter.Ok())
        return false;
    tables.EucByte.assign(256, NotText);
    tables.EucPair.assign(65536, NotText);
    tables.EucTriple.assign(65536, NotText);
    for (int b = 0; b < 0x80; ++b) {
        const char byte = static_cast<char>(b);
        if (b == 0x09 || (b >= 0x20 && b <= 0x7E))
            tables.EucByte[b] = TextOf(tables, converter.Convert(&byte, 1));
    }
    for (int first = 0xA1; first <= 0xFE; ++first)
        for (int second = 0xA1; second <= 0xFE; ++second) {
            const char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
            tables.EucPair[first << 8 | second] = TextOf(tables, converter.Convert(pair, 2));
            const char triple[3] = {static_cast<char>(0x8F), static_cast<char>(first), static_cast<char>(second)};
            tables.EucTriple[first << 8 | second] = TextOf(tables, converter.Convert(triple, 3));
        }
    for (int second = 0xA1; second <= 0xDF; ++second) {
        const char pair[2] = {static_cast<char>(0x8E), static_cast<char>(second)};
        tables.EucPair[0x8E00 | second] = TextOf(tables, converter.Convert(pair, 2));
    }
    return true;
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

std::optional<CharTables> LoadCharTables(std::span<const Encoding> encodings, std::string& error)
{
    CharTables tables;
    tables.Text.assign(0x110000 / 64, 0);
    for (UChar32 cp = 0; cp < 0x110000; ++cp)
        if (TextCategory(cp))
            tables.Text[cp >> 6] |= uint64_t{1} << (cp & 63);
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
    }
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
