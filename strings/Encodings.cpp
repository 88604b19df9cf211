#include "Encodings.h"

#include "Cp932.h"
#include "DecodeKernels.h"
#include "Iconv.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <future>

namespace hiromoji {

namespace {

constexpr std::string_view Names[] = {"sjis", "eucjp", "utf8", "utf16le", "utf16be"};

bool IsTextType(int8_t type)
{
    return type != U_CONTROL_CHAR && type != U_UNASSIGNED && type != U_SURROGATE && type != U_PRIVATE_USE_CHAR;
}

// Sets bits [from, to) of a bit set, a word at a time.
void SetBits(ZeroedVector<uint64_t>& bits, uint32_t from, uint32_t to)
{
    while (from < to) {
        const uint32_t end = std::min(to, (from | 63) + 1); // the end of from's word
        const uint64_t ones = end - from == 64 ? ~uint64_t{0} : ((uint64_t{1} << (end - from)) - 1);
        bits[from >> 6] |= ones << (from & 63);
        from = end;
    }
}

// Text code points by ICU's ranges of one general category: tab too, and
// not U+2028 and U+2029, which end a string like a line feed. Most planes
// have no text: their words are never written.
ZeroedVector<uint64_t> TextBits()
{
    ZeroedVector<uint64_t> bits(0x110000 / 64);
    const auto range = [](const void* context, UChar32 start, UChar32 limit, UCharCategory type) -> UBool {
        if (IsTextType(static_cast<int8_t>(type)))
            SetBits(*static_cast<ZeroedVector<uint64_t>*>(const_cast<void*>(context)), static_cast<uint32_t>(start),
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

// A pair table starts as zeros (NotText) that were never written: only its
// text is, so that the pages of no text are never touched.
void SetText(const CharTables& tables, ZeroedVector<uint32_t>& table, uint32_t index, int32_t cp)
{
    if (const uint32_t text = TextOf(tables, cp); text != NotText)
        table[index] = text;
}

// EUC-JP's sequences: JIS X 0208 pairs, then 0x8F triples of JIS X 0212,
// both over 0xA1-0xFE; then 0x8E with the half-width katakana.
std::string EucSequences(int lead, int width)
{
    std::string s(94 * 94 * static_cast<size_t>(width), static_cast<char>(lead));
    char* at = s.data() + width - 2;
    for (int first = 0xA1; first <= 0xFE; ++first)
        for (int second = 0xA1; second <= 0xFE; ++second, at += width) {
            at[0] = static_cast<char>(first);
            at[1] = static_cast<char>(second);
        }
    return s;
}

void FillEucPairs(CharTables& tables, const std::vector<int32_t>& singles, const std::vector<int32_t>& kana)
{
    const std::vector<int32_t>& pairs = *EucJpPairPoints();
    tables.EucByte.assign(256, NotText);
    tables.EucPair = ZeroedVector<uint32_t>(65536);
    tables.EucByte[0x09] = TextOf(tables, singles[0]);
    for (int b = 0x20; b <= 0x7E; ++b)
        tables.EucByte[b] = TextOf(tables, singles[b - 0x1F]);
    for (int i = 0; i < 94 * 94; ++i)
        SetText(tables, tables.EucPair, (0xA1 + i / 94) << 8 | (0xA1 + i % 94), pairs[i]);
    for (int i = 0; i <= 0xDF - 0xA1; ++i)
        SetText(tables, tables.EucPair, 0x8EA1 + i, kana[i]);
}

void FillEucTriples(CharTables& tables, const std::vector<int32_t>& triples)
{
    tables.EucTriple = ZeroedVector<uint32_t>(65536);
    for (int i = 0; i < 94 * 94; ++i)
        SetText(tables, tables.EucTriple, (0xA1 + i / 94) << 8 | (0xA1 + i % 94), triples[i]);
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

constexpr uint32_t Packed(uint32_t cp)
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

// A pair table's text entries as bits, 64 entries to a word, and the UTF-8
// of each, packed, with the single bytes' at their values (no pair starts
// below 0x80, so the two never meet). Only the rows that can hold text are
// read (`rows`: SjisPairRow and the others), and only the entries of text
// written.
void PackPairs(std::span<const uint32_t> pairs, bool (*rows)(int), std::span<const uint32_t> bytes,
               std::vector<uint64_t>& bits, ZeroedVector<uint32_t>& packed)
{
    bits.assign(pairs.size() / 64 + 1, 0);
    packed = ZeroedVector<uint32_t>(65536);
    for (uint32_t first = 0; first < 256; ++first) {
        if (!rows(static_cast<int>(first)))
            continue;
        for (uint32_t i = first << 8; i < (first + 1) << 8; ++i)
            if (pairs[i] != NotText) {
                bits[i >> 6] |= uint64_t{1} << (i & 63);
                packed[i] = Packed(pairs[i]);
            }
    }
    for (size_t b = 0; b < bytes.size(); ++b)
        if (bytes[b] != NotText)
            packed[b] = Packed(bytes[b]);
}

// The lead classes of a pair table, from its bits (PackPairs'): full when every
// trail byte that any lead takes makes a character with this lead, partial
// when some do. A lead's trails are the four words of its row, so the
// trails any lead takes are the rows' union, and a lead's count of them is
// that of its row within it.
void AddLeads(ByteClasses& classes, const std::vector<uint64_t>& pairs, int firstFrom, int firstTo, int full,
              int partial, int trail)
{
    const auto row = [&](int first) { return pairs.data() + 4 * first; };
    uint64_t trails[4] = {};
    for (int first = firstFrom; first <= firstTo; ++first)
        for (int w = 0; w < 4; ++w)
            trails[w] |= row(first)[w];
    int count = 0;
    for (int w = 0; w < 4; ++w)
        count += std::popcount(trails[w]);
    for (int second = 0; second < 256; ++second)
        if ((trails[second >> 6] >> (second & 63)) & 1)
            classes.Add(trail, static_cast<uint8_t>(second));
    for (int first = firstFrom; first <= firstTo; ++first) {
        int text = 0;
        for (int w = 0; w < 4; ++w)
            text += std::popcount(row(first)[w] & trails[w]);
        if (text == count && count > 0)
            classes.Add(full, static_cast<uint8_t>(first));
        else if (text > 0)
            classes.Add(partial, static_cast<uint8_t>(first));
    }
}

// The UTF-8 of each BMP unit that is no surrogate, packed, at its value:
// by the ranges of one length, each without a test.
void PackBmp(std::vector<uint32_t>& table)
{
    table.assign(65536, 0);
    for (uint32_t u = 0; u < 0x80; ++u)
        table[u] = u;
    for (uint32_t u = 0x80; u < 0x800; ++u)
        table[u] = (0xC0 | u >> 6) | (0x80 | (u & 0x3F)) << 8;
    for (uint32_t u = 0x800; u < 0x10000; ++u)
        table[u] = (0xE0 | u >> 12) | (0x80 | ((u >> 6) & 0x3F)) << 8 | (0x80 | (u & 0x3F)) << 16;
    std::fill(table.begin() + 0xD800, table.begin() + 0xE000, 0);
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
// and the rest goes on in a new call. A call takes at most a chunk of
// sequences, so that the output has a small buffer of its own instead of
// one as large as the input's every sequence could make, zeroed and touched
// page by page for each table.
std::optional<std::vector<int32_t>> IconvCodePoints(const char* encoding, std::string_view sequences, size_t width)
{
    // WCHAR_T is iconv's own UCS-4, in this machine's order: converting into
    // it takes the encoding's module alone, where UTF-32 would load one more
    // and pass every character through it too.
    static_assert(sizeof(wchar_t) == sizeof(char32_t));
    const iconv_t handle = iconv_open("WCHAR_T", encoding);
    if (handle == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    constexpr size_t Chunk = 1024; // sequences a call
    const size_t count = sequences.size() / width, stride = width + 1;
    std::string input(count * stride, '\n');
    for (size_t i = 0; i < count; ++i)
        sequences.copy(input.data() + i * stride, width, i * width);
    std::vector<int32_t> points(count, -1);
    // Room for two code points a byte; a chunk that makes more stops where
    // the room ends, as at an invalid sequence. Only what iconv writes is
    // read, and touched.
    const size_t room = 2 * Chunk * stride + 16;
    const auto buffer = std::make_unique_for_overwrite<char32_t[]>(room);
    const std::span<char32_t> out(buffer.get(), room);
    for (size_t at = 0; at < count;) {
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
        char* in = input.data() + at * stride;
        char* to = reinterpret_cast<char*>(out.data());
        size_t inLeft = std::min(count - at, Chunk) * stride, outLeft = out.size() * sizeof(char32_t);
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
            continue; // the chunk is done
        // From where it stopped, sequences are converted alone up to one
        // that converts: a row of invalid ones takes a call each, not two.
        do
            points[at] = OneCodePoint(handle, input.data() + at * stride, width);
        while (points[at++] == -1 && at < count);
    }
    iconv_close(handle);
    return points;
}

const std::optional<std::vector<int32_t>>& EucJpPairPoints()
{
    static const std::optional<std::vector<int32_t>> points = IconvCodePoints("EUC-JP", EucSequences(0, 2), 2);
    return points;
}

namespace {

bool AsciiSame(const std::vector<uint32_t>& singles)
{
    for (uint32_t b = 0; b < 0x80; ++b)
        if (singles[b] != NotText && singles[b] != b)
            return false;
    return true;
}

// The text pairs of the partial leads as bytes, from the bits of each
// one's row.
ZeroedVector<uint8_t> PartialPairs(const ByteClasses& classes, const std::vector<uint64_t>& pairs, int partial)
{
    ZeroedVector<uint8_t> bytes(65536);
    for (uint32_t lead = 0; lead < 256; ++lead) {
        if (((classes.Class[lead] >> partial) & 1) == 0)
            continue;
        for (uint32_t w = 4 * lead; w < 4 * lead + 4; ++w)
            for (uint64_t bits = pairs[w]; bits != 0; bits &= bits - 1)
                bytes[64 * w + static_cast<uint32_t>(std::countr_zero(bits))] = 1;
    }
    return bytes;
}

// Each encoding's share of the kernels' tables reads that encoding's own
// tables only (and the text set): the shares are built side by side.
void AddSjisKernels(KernelTables& k, const CharTables& tables)
{
    for (int b = 0; b < 256; ++b)
        if (tables.SjisByte[b] != NotText)
            k.Sjis.Add(SjisSingle, static_cast<uint8_t>(b));
    PackPairs(tables.SjisPair, SjisPairRow, tables.SjisByte, k.SjisPairs, k.SjisUtf8);
    AddLeads(k.Sjis, k.SjisPairs, 0, 255, SjisFullLead, SjisPartialLead, SjisTrail);
    k.SjisPartialPairs = PartialPairs(k.Sjis, k.SjisPairs, SjisPartialLead);
    for (int b = 0; b < 256; ++b)
        k.SjisIsLead[b] = (k.Sjis.Class[b] & (1 << SjisFullLead | 1 << SjisPartialLead)) != 0;
    k.SjisAsciiSame = AsciiSame(tables.SjisByte);
}

// EUC-JP's pairs and single bytes; its triples on their own (AddEucTripleKernels).
void AddEucKernels(KernelTables& k, const CharTables& tables)
{
    for (int b = 0; b < 256; ++b)
        if (tables.EucByte[b] != NotText)
            k.Euc.Add(EucSingle, static_cast<uint8_t>(b));
    PackPairs(tables.EucPair, EucPairRow, tables.EucByte, k.EucPairs, k.EucUtf8);
    AddLeads(k.Euc, k.EucPairs, 0xA1, 0xFE, EucFullLead, EucPartialLead, EucTrail);
    k.EucPartialPairs = PartialPairs(k.Euc, k.EucPairs, EucPartialLead);
    k.Euc.Add(EucSs2, 0x8E);
    k.Euc.Add(EucSs3, 0x8F);
    for (int b = 0; b < 256; ++b)
        if (tables.EucPair[0x8E00 | b] != NotText)
            k.Euc.Add(EucKana, static_cast<uint8_t>(b));
    k.EucAsciiSame = AsciiSame(tables.EucByte);
}

void AddEucTripleKernels(KernelTables& k, const CharTables& tables)
{
    PackPairs(tables.EucTriple, EucTripleRow, {}, k.EucTriples, k.EucTripleUtf8);
}

void AddUnicodeKernels(KernelTables& k, const CharTables& tables)
{
    // A copy of the words that have text only, so that the pages of none
    // stay untouched in the copy too.
    k.Text = ZeroedVector<uint64_t>(tables.Text.size());
    for (size_t w = 0; w < tables.Text.size(); ++w)
        if (tables.Text[w] != 0)
            k.Text[w] = tables.Text[w];
    k.Utf16Text.resize(65536);
    uint8_t* unit = k.Utf16Text.data(); // a byte stored may alias the vectors: plain pointers
    const uint64_t* text = tables.Text.data();
    for (uint32_t u = 0; u < 65536; ++u)
        unit[u] = static_cast<uint8_t>((text[u >> 6] >> (u & 63)) & 1);
    PackBmp(k.Utf16Utf8);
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
        int text = 0; // of the page's 256 code points, four words of the text set
        for (int w = 0; w < 4; ++w)
            text += std::popcount(tables.Text[4 * b + w]);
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
}

// Each encoding's tables are built on a thread of their own, from what
// iconv reads there first, once the text set (`text`) is made. A thread
// writes only its own members of the tables, and reads the text set.

// Shift-JIS from CP932's points, which the code page's own table (on
// another thread, LoadTables) reads at the same time: whichever asks first
// reads them, the other waits.
bool LoadSjis(CharTables& tables, KernelTables& kernels, const std::shared_future<void>& text)
{
    const std::optional<Cp932Points>& points = LoadCp932Points();
    if (!points)
        return false;
    text.get();
    tables.SjisByte.assign(256, NotText);
    tables.SjisPair = ZeroedVector<uint32_t>(65536);
    for (int b = 0; b < 256; ++b)
        tables.SjisByte[b] = TextOf(tables, points->Byte[b]);
    for (uint32_t pair = 0x8000; pair < 65536; ++pair)
        if (Cp932Assigned(points->Pair(pair)))
            SetText(tables, tables.SjisPair, pair, points->Pair(pair));
    AddSjisKernels(kernels, tables);
    return true;
}

// EUC-JP's single bytes, JIS X 0208 pairs and half-width katakana. The
// pairs first: the score's table waits for them too.
bool LoadEucPairs(CharTables& tables, KernelTables& kernels, const std::shared_future<void>& text)
{
    if (!EucJpPairPoints())
        return false;
    std::string singles = "\t", kana;
    for (int b = 0x20; b <= 0x7E; ++b)
        singles += static_cast<char>(b);
    for (int second = 0xA1; second <= 0xDF; ++second)
        kana += {static_cast<char>(0x8E), static_cast<char>(second)};
    const auto single = IconvCodePoints("EUC-JP", singles, 1), half = IconvCodePoints("EUC-JP", kana, 2);
    if (!single || !half)
        return false;
    text.get();
    FillEucPairs(tables, *single, *half);
    AddEucKernels(kernels, tables);
    return true;
}

// EUC-JP's JIS X 0212 triples: as many as the pairs.
bool LoadEucTriples(CharTables& tables, KernelTables& kernels, const std::shared_future<void>& text)
{
    const auto triples = IconvCodePoints("EUC-JP", EucSequences(0x8F, 3), 3);
    if (!triples)
        return false;
    text.get();
    FillEucTriples(tables, *triples);
    AddEucTripleKernels(kernels, tables);
    return true;
}

bool Wants(std::span<const Encoding> encodings, Encoding encoding)
{
    return std::find(encodings.begin(), encodings.end(), encoding) != encodings.end();
}

} // namespace

// The threads are started before the text set is made, for what they read
// needs none. Their futures are declared before the promise: if this thread
// throws, the promise is broken first (a thread waiting for the text set
// throws too), then each future waits for its thread.
std::optional<CharTables> LoadCharTables(std::span<const Encoding> encodings, std::string& error)
{
    CharTables tables;
    const auto kernels = std::make_shared<KernelTables>();
    std::future<bool> sjis, eucPairs, eucTriples;
    std::promise<void> textMade;
    const std::shared_future<void> text = textMade.get_future().share();
    const auto start = [&](bool (*load)(CharTables&, KernelTables&, const std::shared_future<void>&)) {
        return std::async(std::launch::async, load, std::ref(tables), std::ref(*kernels), std::cref(text));
    };
    if (Wants(encodings, Encoding::EucJp)) {
        eucTriples = start(LoadEucTriples);
        eucPairs = start(LoadEucPairs);
    }
    if (Wants(encodings, Encoding::Sjis))
        sjis = start(LoadSjis);
    tables.Text = TextBits();
    textMade.set_value();
    AddUnicodeKernels(*kernels, tables);
    const bool sjisOk = !sjis.valid() || sjis.get();
    const bool pairsOk = !eucPairs.valid() || eucPairs.get();
    const bool eucOk = (!eucTriples.valid() || eucTriples.get()) && pairsOk;
    for (Encoding encoding : encodings) {
        if (!(encoding == Encoding::Sjis ? sjisOk : encoding == Encoding::EucJp ? eucOk : true)) {
            error = std::string("the system's iconv has no ") + (encoding == Encoding::Sjis ? "CP932" : "EUC-JP") +
                    " converter";
            return std::nullopt;
        }
        tables.Loaded[static_cast<size_t>(encoding)] = true;
    }
    tables.Kernels = kernels;
    return tables;
}

std::optional<CharTables> LoadCharTables(std::string& error) { return LoadCharTables(AllEncodings, error); }

} // namespace hiromoji
