#include "Decoders.h"

#include "DecodeKernels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace hiromoji {

namespace {

size_t PutUtf8(uint32_t cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | cp >> 6);
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | cp >> 12);
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | cp >> 18);
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

uint32_t Supplementary(uint32_t high, uint32_t low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

constexpr uint32_t PackedReplacement = 0xBDBFEF; // U+FFFD

// A packed character (first byte lowest) at o; returns o after it.
char* Put(char* o, uint32_t packed)
{
    packed = packed != 0 ? packed : PackedReplacement;
    std::memcpy(o, &packed, 4);
    return o + PackedLength(packed);
}

// Eight bytes of ASCII at a character's start, where ASCII is its own
// code point: copied, and true; no lead is among them, so each is a
// character. Else false, and nothing is done.
bool CopyAscii(bool same, const uint8_t* p, size_t n, size_t& i, char*& o)
{
    uint64_t word;
    if (!same || p[i] >= 0x80 || i + 8 > n)
        return false;
    std::memcpy(&word, p + i, 8);
    if ((word & 0x8080808080808080) != 0)
        return false;
    std::memcpy(o, &word, 8);
    o += 8;
    i += 8;
    return true;
}

// The converters of ToUtf8: text at p, n bytes of whole characters; o has
// room for three bytes a byte of text and four more.
char* SjisToUtf8(const KernelTables& k, const uint8_t* p, size_t n, char* o)
{
    for (size_t i = 0; i < n;) {
        if (CopyAscii(k.SjisAsciiSame, p, n, i, o))
            continue;
        uint32_t lead = k.SjisIsLead[p[i]] & static_cast<uint32_t>(i + 1 < n);
        o = Put(o, k.SjisUtf8[PairIndex(p + i, lead)]);
        i += 1 + lead;
    }
    return o;
}

char* EucToUtf8(const KernelTables& k, const uint8_t* p, size_t n, char* o)
{
    for (size_t i = 0; i < n;) {
        if (CopyAscii(k.EucAsciiSame, p, n, i, o))
            continue;
        if (p[i] == 0x8F && i + 2 < n) {
            o = Put(o, k.EucTripleUtf8[p[i + 1] << 8 | p[i + 2]]);
            i += 3;
            continue;
        }
        uint32_t lead = (p[i] >> 7) & static_cast<uint32_t>(i + 1 < n);
        o = Put(o, k.EucUtf8[PairIndex(p + i, lead)]);
        i += 1 + lead;
    }
    return o;
}

// Four UTF-16 units of ASCII in a word as the machine loads their eight
// bytes, little-endian: each unit's byte of ASCII, packed into the low four
// bytes. Units 'a', 'b', 'c', 'd' in UTF-16LE load as 0x0064'0063'0062'0061;
// with the bytes between moved in, 0x0064'6463'6362'6261, and the pairs kept,
// 0x0000'6463'0000'6261; then 0x0000'6463'6463'6261, of which the low four
// bytes are 0x64636261, "abcd". In UTF-16BE each unit's ASCII byte is the
// second: the word is shifted down a byte first.
template <bool BigEndian>
uint64_t PackedAsciiUnits(uint64_t word)
{
    uint64_t x = BigEndian ? word >> 8 : word;
    x = (x | x >> 8) & 0x0000'FFFF'0000'FFFF;
    return (x | x >> 16) & 0xFFFF'FFFF;
}

// Eight or four units of ASCII at a character's start: copied, and true.
// Else false, and nothing is done. A unit of ASCII is 0x00 and a byte below
// 0x80, so noise that reads as kanji goes on at once.
template <bool BigEndian>
bool CopyAsciiUnits(const uint8_t* p, size_t n, size_t& i, char*& o)
{
    if constexpr (std::endian::native != std::endian::little)
        return false;
    constexpr uint64_t NotAscii = BigEndian ? 0x80FF'80FF'80FF'80FF : 0xFF80'FF80'FF80'FF80;
    uint64_t first, second = 0;
    if (i + 8 > n)
        return false;
    std::memcpy(&first, p + i, 8);
    if ((first & NotAscii) != 0)
        return false;
    const bool eight = i + 16 <= n && (std::memcpy(&second, p + i + 8, 8), (second & NotAscii) == 0);
    const uint64_t text = PackedAsciiUnits<BigEndian>(first) | PackedAsciiUnits<BigEndian>(second) << 32;
    std::memcpy(o, &text, 8); // room for the bytes after four units too
    o += eight ? 8 : 4;
    i += eight ? 16 : 8;
    return true;
}

template <bool BigEndian>
char* Utf16ToUtf8(const KernelTables& k, const uint8_t* p, size_t n, char* o)
{
    for (size_t i = 0; i + 2 <= n;) {
        uint32_t u = Unit16(p + i, BigEndian);
        if (u < 0x80 && CopyAsciiUnits<BigEndian>(p, n, i, o))
            continue;
        uint32_t packed = k.Utf16Utf8[u];
        if (packed != 0) {
            std::memcpy(o, &packed, 4);
            o += PackedLength(packed);
            i += 2;
            continue;
        }
        uint32_t low = i + 4 <= n ? Unit16(p + i + 2, BigEndian) : 0;
        if (IsHighSurrogate(u) && IsLowSurrogate(low)) {
            o += PutUtf8(Supplementary(u, low), o);
            i += 4;
        } else {
            o = Put(o, PackedReplacement);
            i += 2;
        }
    }
    return o;
}

// The UTF-8 of whole characters of a reading's encoding that is not UTF-8,
// at o (room as above); returns its end.
char* ToUtf8(Encoding encoding, const KernelTables& k, const uint8_t* p, size_t n, char* o)
{
    switch (encoding) {
    case Encoding::Sjis: return SjisToUtf8(k, p, n, o);
    case Encoding::EucJp: return EucToUtf8(k, p, n, o);
    case Encoding::Utf16Le: return Utf16ToUtf8<false>(k, p, n, o);
    case Encoding::Utf16Be: return Utf16ToUtf8<true>(k, p, n, o);
    case Encoding::Utf8: break;
    }
    return o;
}

// No character takes more than three bytes of UTF-8 a byte of input; each
// is stored as a whole word, so four bytes more.
size_t Utf8Room(size_t n) { return 3 * n + 4; }

} // namespace

void AppendUtf8(Reading reading, const CharTables& tables, std::string_view text, std::string& out)
{
    if (reading.Source == Encoding::Utf8) {
        out.append(text);
        return;
    }
    size_t at = out.size();
    out.resize(at + Utf8Room(text.size()));
    char* end = ToUtf8(reading.Source, *tables.Kernels, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                       out.data() + at);
    out.resize(static_cast<size_t>(end - out.data()));
}

// The scratch space only grows, so that no call fills it first.
std::string_view TextRun::Utf8() const
{
    if (Source.Source == Encoding::Utf8 || Converter == nullptr)
        return Bytes;
    std::string& scratch = Converter->Scratch;
    if (scratch.size() < Utf8Room(Bytes.size()))
        scratch.resize(std::max(Utf8Room(Bytes.size()), 2 * scratch.size()));
    char* end = ToUtf8(Source.Source, *Converter->Tables->Kernels, reinterpret_cast<const uint8_t*>(Bytes.data()),
                       Bytes.size(), scratch.data());
    return {scratch.data(), static_cast<size_t>(end - scratch.data())};
}

// One TextRun for the batch, its source and converter set once.
void RunSink::FoundWholes(const WholeRuns& runs)
{
    if (runs.First == runs.Last)
        return;
    TextRun run = runs.RunOf(*runs.First);
    for (const Segment* s = runs.First; s != runs.Last; ++s) {
        run.Offset = runs.BlockOffset + s->Start;
        run.Length = s->End - s->Start;
        run.Bytes = runs.BytesOf(*s);
        run.Characters = s->Chars;
        run.Terminator = runs.TerminatorOf(*s);
        Found(run);
    }
}

namespace {

// ---------------------------------------------------------------------------
// One character at a time, for the bytes the chunk kernels leave (a block's
// tail) and the characters that cross a block boundary. `More` asks for the
// next block; with `final` (the input's end) an incomplete sequence is no
// text instead.

enum class StepKind : uint8_t { Text, NotText, More };

struct Step {
    StepKind Kind;
    uint8_t Length; // bytes taken: the character's, or one byte (one unit) that is no text
    uint32_t Cp;
    uint32_t Unit; // the byte or code unit there, for a terminator
};

constexpr Step NoText(uint32_t unit, uint8_t length = 1) { return {StepKind::NotText, length, 0, unit}; }
constexpr Step TextOf(uint32_t cp, uint8_t length, uint32_t unit) { return {StepKind::Text, length, cp, unit}; }
constexpr Step More{StepKind::More, 0, 0, 0};

Step StepSjis(const CharTables& t, const uint8_t* p, size_t n, bool final)
{
    uint8_t b = p[0];
    if (t.SjisByte[b] != NotText)
        return TextOf(t.SjisByte[b], 1, b);
    if ((t.Kernels->Sjis.Class[b] & (1 << SjisFullLead | 1 << SjisPartialLead)) == 0)
        return NoText(b);
    if (n < 2)
        return final ? NoText(b) : More;
    uint32_t cp = t.SjisPair[b << 8 | p[1]];
    return cp != NotText ? TextOf(cp, 2, b) : NoText(b);
}

Step StepEucJp(const CharTables& t, const uint8_t* p, size_t n, bool final)
{
    uint8_t b = p[0];
    if (t.EucByte[b] != NotText)
        return TextOf(t.EucByte[b], 1, b);
    if (b == 0x8F) {
        if (n >= 2 && (p[1] < 0xA1 || p[1] > 0xFE))
            return NoText(b);
        if (n < 3)
            return final ? NoText(b) : More;
        uint32_t cp = t.EucTriple[p[1] << 8 | p[2]];
        return cp != NotText ? TextOf(cp, 3, b) : NoText(b);
    }
    if (b != 0x8E && (b < 0xA1 || b > 0xFE))
        return NoText(b);
    if (n < 2)
        return final ? NoText(b) : More;
    uint32_t cp = t.EucPair[b << 8 | p[1]];
    return cp != NotText ? TextOf(cp, 2, b) : NoText(b);
}

Step StepUtf8(const CharTables& t, const uint8_t* p, size_t n, bool final)
{
    uint8_t b = p[0];
    if (b < 0x80)
        return t.IsText(b) ? TextOf(b, 1, b) : NoText(b);
    unsigned length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (length == 0)
        return NoText(b);
    uint8_t lowest = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    uint8_t highest = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    uint32_t cp = b & (0x7F >> length);
    for (unsigned k = 1; k < length; ++k) {
        if (k >= n)
            return final ? NoText(b) : More;
        uint8_t c = p[k];
        if (c < (k == 1 ? lowest : 0x80) || c > (k == 1 ? highest : 0xBF))
            return NoText(b);
        cp = cp << 6 | (c & 0x3F);
    }
    return t.IsText(cp) ? TextOf(cp, static_cast<uint8_t>(length), b) : NoText(b);
}

Step StepUtf16(const CharTables& t, const uint8_t* p, size_t n, bool final, bool bigEndian)
{
    if (n < 2)
        return More; // the caller ends the input before half a unit
    uint32_t u = Unit16(p, bigEndian);
    if (IsHighSurrogate(u)) {
        if (n < 4)
            return final ? NoText(u, 2) : More;
        uint32_t low = Unit16(p + 2, bigEndian);
        if (IsLowSurrogate(low) && t.IsText(Supplementary(u, low)))
            return TextOf(Supplementary(u, low), 4, u);
        return NoText(u, 2);
    }
    return t.IsText(u) ? TextOf(u, 2, u) : NoText(u, 2);
}

Step StepAt(Reading r, const CharTables& t, const uint8_t* p, size_t n, bool final)
{
    switch (r.Source) {
    case Encoding::Sjis: return StepSjis(t, p, n, final);
    case Encoding::EucJp: return StepEucJp(t, p, n, final);
    case Encoding::Utf8: return StepUtf8(t, p, n, final);
    case Encoding::Utf16Le: return StepUtf16(t, p, n, final, false);
    case Encoding::Utf16Be: return StepUtf16(t, p, n, final, true);
    }
    return NoText(p[0]);
}

// The length of the text character at p (the start of one).
size_t CharLength(Encoding encoding, const KernelTables& k, const uint8_t* p)
{
    switch (encoding) {
    case Encoding::Sjis: return 1u + k.SjisIsLead[p[0]];
    case Encoding::EucJp: return p[0] < 0x80 ? 1 : p[0] == 0x8F ? 3 : 2;
    case Encoding::Utf8: return p[0] < 0x80 ? 1 : p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : 4;
    case Encoding::Utf16Le: return IsHighSurrogate(Unit16(p, false)) ? 4 : 2;
    case Encoding::Utf16Be: return IsHighSurrogate(Unit16(p, true)) ? 4 : 2;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The run being built: the input bytes of its current piece that earlier
// blocks held (held), and the part of the current block that belongs to it
// (the span). Nothing is converted here: a run's text is made from its bytes
// only when a sink asks for it.

class RunBuilder {
public:
    RunBuilder(Reading reading, const CharTables& tables, uint64_t min, uint64_t minAscii, size_t pieceBytes)
        : Source(reading), Tables(tables), Min(min), MinAscii(minAscii), PieceBytes(std::max<size_t>(pieceBytes, 1)),
          Converter{reading, &tables, {}}
    {
        Held.reserve(PieceBytes + 8);
    }

    void Reset()
    {
        Open = false;
        SpanStart = SpanEnd = 0;
        SpanChars = 0;
    }

    void BeginBlock(const uint8_t* block, uint64_t offset)
    {
        Block = block;
        BlockOffset = offset;
        SpanStart = SpanEnd = 0;
        SpanChars = 0;
    }

    // The block ends: what it holds of the run is kept.
    void EndBlock(RunSink& sink)
    {
        if (Open) {
            Cut(sink);
            Held.append(reinterpret_cast<const char*>(Block + SpanStart), SpanEnd - SpanStart);
            HeldChars += SpanChars;
        }
        SpanStart = SpanEnd = 0;
        SpanChars = 0;
        Block = nullptr;
    }

    bool IsOpen() const { return Open; }
    uint64_t End() const { return RunEnd; }
    uint64_t PieceStart() const { return PieceOffset; }

    // Block bytes [start, end), holding `chars` characters, right after the
    // run's text so far, or a new run.
    void Span(size_t start, size_t end, uint64_t chars)
    {
        if (!Open)
            OpenAt(BlockOffset + start);
        if (SpanStart == SpanEnd)
            SpanStart = SpanEnd = start;
        SpanEnd = end;
        SpanChars += chars;
        Chars += chars;
        RunEnd = BlockOffset + end;
    }

    // Whole runs inside the block, which pass both minimums or are longer
    // than a piece: most runs. A longer one takes the long way for the piece
    // rule; the rest go to the sink in batches between those. No run is open.
    // mayBeLong: whether the kernel wrote any run longer than a piece.
    void Wholes(const Segment* s, const Segment* last, bool mayBeLong, RunSink& sink)
    {
        WholeRuns batch{Source, Block, BlockOffset, s, s, &Converter};
        for (; mayBeLong && s != last; ++s) {
            if (s->End - s->Start <= PieceBytes) [[likely]]
                continue;
            batch.Last = s;
            if (batch.First != s)
                sink.FoundWholes(batch);
            Span(s->Start, s->End, s->Chars);
            Close(batch.TerminatorOf(*s), sink);
            batch.First = s + 1;
        }
        batch.Last = last;
        if (batch.First != last)
            sink.FoundWholes(batch);
    }

    // A character that is not inside the block (it crosses into it).
    void Char(uint64_t offset, const uint8_t* bytes, size_t length, RunSink& sink)
    {
        if (!Open)
            OpenAt(offset);
        if (Held.size() >= PieceBytes && ReportedChars + HeldChars >= Min)
            Report(std::string_view(Held), HeldChars, true, NoTerminator, sink);
        Held.append(reinterpret_cast<const char*>(bytes), length);
        ++HeldChars;
        ++Chars;
        RunEnd = offset + length;
    }

    // The run ends at a byte or unit that is no text (or at the input's end).
    void Close(uint32_t terminator, RunSink& sink)
    {
        if (!Open)
            return;
        Open = false;
        if (!Reported && Chars < Min)
            return;
        Cut(sink);
        std::string_view span(reinterpret_cast<const char*>(Block) + SpanStart, SpanEnd - SpanStart);
        if (!Reported && Chars < MinAscii && AllAscii(span) && AllAscii(Held)) {
            Held.clear();
            return;
        }
        if (Held.empty()) {
            Report(span, SpanChars, false, terminator, sink);
        } else {
            Held.append(span);
            Report(std::string_view(Held), HeldChars + SpanChars, false, terminator, sink);
        }
        SpanStart = SpanEnd;
        SpanChars = 0;
    }

private:
    void OpenAt(uint64_t offset)
    {
        Open = true;
        Reported = false;
        Chars = 0;
        ReportedChars = 0;
        PieceOffset = offset;
        Held.clear();
        HeldChars = 0;
        SpanStart = SpanEnd = 0;
        SpanChars = 0;
    }

    void Report(std::string_view bytes, uint64_t chars, bool continues, uint32_t terminator, RunSink& sink)
    {
        TextRun run;
        run.Source = Source;
        run.Offset = PieceOffset;
        run.Length = bytes.size();
        run.Bytes = bytes;
        run.Characters = chars;
        run.Continued = Reported;
        run.Continues = continues;
        run.Terminator = continues ? NoTerminator : terminator;
        run.Converter = &Converter;
        sink.Found(run);
        Reported = true;
        ReportedChars += chars;
        PieceOffset += bytes.size();
        if (continues) {
            Held.clear();
            HeldChars = 0;
        }
    }

    // The piece rule through the span: before each character, a piece of at
    // least PieceBytes bytes whose run has its minimum of characters is
    // reported. The characters are walked only when the piece can be that long.
    void Cut(RunSink& sink)
    {
        if (Held.size() + (SpanEnd - SpanStart) < PieceBytes)
            return;
        const KernelTables& k = *Tables.Kernels;
        uint64_t counted = 0; // of the span, before q
        for (size_t q = SpanStart; q < SpanEnd; q += CharLength(Source.Source, k, Block + q), ++counted) {
            if (Held.size() + (q - SpanStart) < PieceBytes || ReportedChars + HeldChars + counted < Min)
                continue;
            Held.append(reinterpret_cast<const char*>(Block + SpanStart), q - SpanStart);
            Report(std::string_view(Held), HeldChars + counted, true, NoTerminator, sink);
            SpanStart = q;
            SpanChars -= counted;
            counted = 0;
        }
    }

    const Reading Source;
    const CharTables& Tables;
    // Whether every character of `bytes` (whole characters) is ASCII. In
    // UTF-16 a unit is ASCII when its high byte is 0 and its low one < 0x80.
    bool AllAscii(std::string_view bytes) const
    {
        if (!IsUtf16(Source.Source))
            return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
        const size_t high = Source.Source == Encoding::Utf16Be ? 0 : 1;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            if (bytes[i + high] != 0 || static_cast<uint8_t>(bytes[i + 1 - high]) >= 0x80)
                return false;
        return true;
    }

    const uint64_t Min;
    const uint64_t MinAscii;
    const size_t PieceBytes;
    TextConverter Converter;

    const uint8_t* Block = nullptr;
    uint64_t BlockOffset = 0;

    bool Open = false;
    bool Reported = false;  // a piece of this run has been reported
    uint64_t Chars = 0;     // the run's characters so far, span included
    uint64_t RunEnd = 0;    // input offset after its last byte so far
    uint64_t ReportedChars = 0;
    uint64_t PieceOffset = 0; // of the current piece's first byte
    std::string Held;
    uint64_t HeldChars = 0;
    size_t SpanStart = 0, SpanEnd = 0;
    uint64_t SpanChars = 0;
};

} // namespace

// ---------------------------------------------------------------------------

std::string_view DecodeKernelName(DecodeKernel kernel) { return kernel == DecodeKernel::Avx2 ? "avx2" : "portable"; }

std::vector<DecodeKernel> SupportedDecodeKernels()
{
    static const std::vector<DecodeKernel> kernels = [] {
        std::vector<DecodeKernel> list{DecodeKernel::Portable};
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
            __builtin_cpu_supports("popcnt"))
            list.push_back(DecodeKernel::Avx2);
        return list;
    }();
    return kernels;
}

DecodeKernel BestDecodeKernel()
{
    static const DecodeKernel best = SupportedDecodeKernels().size() > 1 ? DecodeKernel::Avx2 : DecodeKernel::Portable;
    return best;
}

class Decoder::Impl {
public:
    Impl(Reading reading, const CharTables& tables, uint64_t min, const DecoderOptions& options)
        : Source(reading), Tables(tables), Min(min), MinAscii(options.MinAsciiCharacters),
          PieceBytes(std::max<size_t>(options.PieceBytes, 1)), Run(reading, tables, min, MinAscii, PieceBytes),
          Kernel((options.Kernel == DecodeKernel::Avx2 ? Avx2SegmentKernels() : PortableSegmentKernels())
                     .Functions[static_cast<size_t>(reading.Source)]),
          Segments(new Segment[SegmentCapacity]), KeepWholes(options.KeepWholes)
    {
        if (!tables.Has(reading.Source))
            throw std::invalid_argument("no " + std::string(EncodingName(reading.Source)) + " tables loaded");
        Reset();
    }

    void Reset()
    {
        Run.Reset();
        Offset = 0;
        Skip = IsUtf16(Source.Source) ? Source.Parity : 0;
        PendingCount = 0;
    }

    void Scan(const uint8_t* block, size_t n, RunSink& sink)
    {
        Run.BeginBlock(block, Offset);
        Turn ^= 1;
        UsedChunks = 0;
        size_t pos = 0;
        if (Skip > 0) {
            pos = static_cast<size_t>(std::min<uint64_t>(Skip, n));
            Skip -= pos;
        }
        if (PendingCount > 0)
            pos = Resume(block, n, pos, sink);
        while (pos < n) {
            SegmentJob job{block, pos, n, Min, MinAscii, PieceBytes, Out(), SegmentCapacity};
            Kernel(job, *Tables.Kernels);
            if (job.Reached == pos)
                break;
            Apply(block, job, sink);
            pos = job.Reached;
        }
        while (pos < n) {
            Step s = StepAt(Source, Tables, block + pos, n - pos, false);
            if (s.Kind == StepKind::More) {
                PendingCount = n - pos;
                std::memcpy(Pending, block + pos, PendingCount);
                PendingOffset = Offset + pos;
                break;
            }
            if (s.Kind == StepKind::Text)
                Run.Span(pos, pos + s.Length, 1);
            else
                Run.Close(s.Unit, sink);
            pos += s.Length;
        }
        Run.EndBlock(sink);
        Offset += n;
    }

    void Finish(RunSink& sink)
    {
        while (PendingCount > 0) {
            if (IsUtf16(Source.Source) && PendingCount < 2)
                break; // half a unit: no unit ends the run
            Step s = StepAt(Source, Tables, Pending, PendingCount, true);
            if (s.Kind == StepKind::Text)
                Run.Char(PendingOffset, Pending, s.Length, sink);
            else
                Run.Close(s.Unit, sink);
            Drop(s.Length);
        }
        Run.Close(NoTerminator, sink);
        Reset();
    }

    // Of the input scanned so far, where the first byte not yet reported in a
    // run may be: the open run's current piece, or a character cut by the
    // block's end.
    uint64_t Unreported() const
    {
        if (Run.IsOpen())
            return Run.PieceStart();
        return PendingCount > 0 ? PendingOffset : Offset;
    }

    const Reading Source;

private:
    // Segments never touch, and one that ends before Reached ends at a unit
    // that is no text. The first, when it starts at From, may continue the
    // open run and the last may go on: both take the long way. Those between
    // are whole runs that the kernel has kept by both minimums.
    void Apply(const uint8_t* block, const SegmentJob& job, RunSink& sink)
    {
        const Segment* s = job.Out;
        const Segment* end = job.Out + job.Count;
        if (Run.IsOpen() && (s == end || Run.End() != Offset + s->Start))
            Run.Close(CodeUnitAt(Source.Source, block + (Run.End() - Offset)), sink);
        if (s != end && s->Start == job.From) {
            Run.Span(s->Start, s->End, s->Chars);
            if (s->End == job.Reached)
                return;
            Run.Close(CodeUnitAt(Source.Source, block + s->End), sink);
            ++s;
        }
        const Segment* last = s != end && end[-1].End == job.Reached ? end - 1 : end;
        Run.Wholes(s, last, job.Long, sink);
        if (last != end)
            Run.Span(last->Start, last->End, last->Chars);
    }

    // The characters that start in the held bytes, the block's first bytes
    // completing them; returns the block position after them.
    size_t Resume(const uint8_t* block, size_t n, size_t pos, RunSink& sink)
    {
        while (PendingCount > 0) {
            uint8_t joined[8];
            size_t take = std::min(sizeof Pending - PendingCount, n - pos);
            std::memcpy(joined, Pending, PendingCount);
            std::memcpy(joined + PendingCount, block + pos, take);
            Step s = StepAt(Source, Tables, joined, PendingCount + take, false);
            if (s.Kind == StepKind::More) {
                std::memcpy(Pending + PendingCount, block + pos, take);
                PendingCount += take;
                return n;
            }
            if (s.Kind == StepKind::Text)
                Run.Char(PendingOffset, joined, s.Length, sink);
            else
                Run.Close(s.Unit, sink);
            if (s.Length >= PendingCount) {
                pos += s.Length - PendingCount;
                PendingCount = 0;
            } else {
                Drop(s.Length);
            }
        }
        return pos;
    }

    // Where the kernel writes: with KeepWholes, a chunk for each call, and
    // a block's chunks are written again two blocks later.
    Segment* Out()
    {
        if (!KeepWholes)
            return Segments.get();
        std::vector<std::unique_ptr<Segment[]>>& chunks = Chunks[Turn];
        if (UsedChunks == chunks.size())
            chunks.emplace_back(new Segment[SegmentCapacity]);
        return chunks[UsedChunks++].get();
    }

    void Drop(size_t n)
    {
        n = std::min(n, PendingCount);
        std::memmove(Pending, Pending + n, PendingCount - n);
        PendingCount -= n;
        PendingOffset += n;
    }

    const CharTables& Tables;
    const uint64_t Min, MinAscii;
    const size_t PieceBytes;
    RunBuilder Run;
    SegmentFunction Kernel;
    static constexpr size_t SegmentCapacity = 512;
    std::unique_ptr<Segment[]> Segments; // the kernel's answer, read at once
    const bool KeepWholes;
    std::vector<std::unique_ptr<Segment[]>> Chunks[2]; // the kernel's answers, by block in turn
    size_t UsedChunks = 0;                             // in this block's
    unsigned Turn = 0;

    uint64_t Offset = 0; // of the next block's first byte
    uint64_t Skip = 0;   // bytes before the first unit (the odd UTF-16 reading's first byte)
    uint8_t Pending[4] = {};
    size_t PendingCount = 0; // the start of a character that the next block completes
    uint64_t PendingOffset = 0;
};

Decoder::Decoder(Reading reading, const CharTables& tables, uint64_t minCharacters, const DecoderOptions& options)
    : State(std::make_unique<Impl>(reading, tables, minCharacters, options))
{
}

Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

void Decoder::Scan(const uint8_t* block, size_t n, RunSink& sink) { State->Scan(block, n, sink); }
void Decoder::Finish(RunSink& sink) { State->Finish(sink); }
void Decoder::Reset() { State->Reset(); }
Reading Decoder::Source() const { return State->Source; }

uint64_t Decoder::Unreported() const { return State->Unreported(); }

// ---------------------------------------------------------------------------
// The reference: the rules, a position at a time over the whole input.

namespace {

struct Character {
    bool Text;
    size_t Length; // of the character, or of the byte or unit that is no text
    uint32_t Cp;
};

// What stands at `at`: a text character, or one byte (one unit) that is not.
Character ReferenceAt(Reading reading, const CharTables& t, std::string_view input, size_t at)
{
    auto byte = [&](size_t i) -> int { return at + i < input.size() ? static_cast<uint8_t>(input[at + i]) : -1; };
    const Character none{false, IsUtf16(reading.Source) ? size_t{2} : size_t{1}, 0};
    int b = byte(0);
    switch (reading.Source) {
    case Encoding::Sjis:
        if (t.SjisByte[b] != NotText)
            return {true, 1, t.SjisByte[b]};
        if (byte(1) >= 0 && t.SjisPair[b << 8 | byte(1)] != NotText)
            return {true, 2, t.SjisPair[b << 8 | byte(1)]};
        return none;
    case Encoding::EucJp:
        if (t.EucByte[b] != NotText)
            return {true, 1, t.EucByte[b]};
        if (b == 0x8F) {
            if (byte(1) >= 0 && byte(2) >= 0 && t.EucTriple[byte(1) << 8 | byte(2)] != NotText)
                return {true, 3, t.EucTriple[byte(1) << 8 | byte(2)]};
            return none;
        }
        if (byte(1) >= 0 && t.EucPair[b << 8 | byte(1)] != NotText)
            return {true, 2, t.EucPair[b << 8 | byte(1)]};
        return none;
    case Encoding::Utf8: {
        // The well-formed sequences, as the Unicode standard's table 3-7 gives them.
        struct Form {
            int Lead0, Lead1, Second0, Second1, Length;
        };
        static const Form forms[] = {{0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2},
                                     {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
                                     {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
                                     {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4},
                                     {0xF4, 0xF4, 0x80, 0x8F, 4}};
        for (const Form& form : forms) {
            if (b < form.Lead0 || b > form.Lead1)
                continue;
            if (form.Length == 1)
                return t.IsText(static_cast<uint32_t>(b)) ? Character{true, 1, static_cast<uint32_t>(b)} : none;
            if (byte(1) < form.Second0 || byte(1) > form.Second1)
                return none;
            uint32_t cp = static_cast<uint32_t>(b) & (0x7F >> form.Length);
            cp = cp << 6 | (byte(1) & 0x3F);
            for (int k = 2; k < form.Length; ++k) {
                if (byte(k) < 0x80 || byte(k) > 0xBF)
                    return none;
                cp = cp << 6 | (byte(k) & 0x3F);
            }
            return t.IsText(cp) ? Character{true, static_cast<size_t>(form.Length), cp} : none;
        }
        return none;
    }
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        bool big = reading.Source == Encoding::Utf16Be;
        auto unit = [&](size_t i) -> int {
            int b0 = byte(i), b1 = byte(i + 1);
            if (b0 < 0 || b1 < 0)
                return -1;
            return big ? b0 << 8 | b1 : b1 << 8 | b0;
        };
        int u = unit(0);
        if (u >= 0xD800 && u <= 0xDBFF) {
            int low = unit(2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                uint32_t cp = 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
                if (t.IsText(cp))
                    return {true, 4, cp};
            }
            return none;
        }
        return t.IsText(static_cast<uint32_t>(u)) ? Character{true, 2, static_cast<uint32_t>(u)} : none;
    }
    }
    return none;
}

// The terminator at `at`: the byte, or the whole unit, or none.
uint32_t ReferenceTerminator(Reading reading, std::string_view input, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(input[at + i])); };
    if (!IsUtf16(reading.Source))
        return at < input.size() ? byte(0) : NoTerminator;
    if (at + 2 > input.size())
        return NoTerminator;
    return reading.Source == Encoding::Utf16Be ? byte(0) << 8 | byte(1) : byte(1) << 8 | byte(0);
}

} // namespace

std::vector<ReferenceRun> ReferenceRuns(Reading reading, const CharTables& tables, std::string_view input,
                                        uint64_t minCharacters)
{
    std::vector<ReferenceRun> runs;
    ReferenceRun run;
    bool inRun = false;
    size_t unit = IsUtf16(reading.Source) ? 2 : 1;
    size_t at = IsUtf16(reading.Source) ? reading.Parity : 0;
    auto end = [&](size_t where) {
        if (inRun && run.Characters >= minCharacters) {
            run.Terminator = ReferenceTerminator(reading, input, where);
            runs.push_back(run);
        }
        inRun = false;
    };
    // A UTF-16 reading stops before a last half unit.
    while (at + unit <= input.size()) {
        Character c = ReferenceAt(reading, tables, input, at);
        if (!c.Text) {
            end(at);
            at += c.Length;
            continue;
        }
        if (!inRun) {
            run = ReferenceRun{};
            run.Offset = at;
            inRun = true;
        }
        char utf8[4];
        run.Utf8.append(utf8, PutUtf8(c.Cp, utf8));
        run.Length += c.Length;
        run.Characters += 1;
        at += c.Length;
    }
    end(at);
    return runs;
}

std::vector<ReferenceRun> ReferencePieces(Reading reading, const CharTables& tables, std::string_view input,
                                          const ReferenceRun& run, uint64_t minCharacters, size_t pieceBytes)
{
    pieceBytes = std::max<size_t>(pieceBytes, 1);
    std::vector<ReferenceRun> pieces(1);
    pieces.back().Offset = run.Offset;
    uint64_t before = 0; // the run's characters before this one
    for (size_t at = run.Offset; at < run.Offset + run.Length; ++before) {
        Character c = ReferenceAt(reading, tables, input, at);
        if (pieces.back().Length >= pieceBytes && before >= minCharacters) {
            pieces.push_back({});
            pieces.back().Offset = at;
        }
        ReferenceRun& piece = pieces.back();
        char utf8[4];
        piece.Utf8.append(utf8, PutUtf8(c.Cp, utf8));
        piece.Length += c.Length;
        piece.Characters += 1;
        at += c.Length;
    }
    pieces.back().Terminator = run.Terminator;
    return pieces;
}

} // namespace hiromoji
