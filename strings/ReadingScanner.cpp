// The scanner of -e LIST. Every reading of the listed encodings runs over the
// same blocks; each string it finds is scored, filtered, and held until every
// string that could overlap it is known. Of a group of overlapping strings,
// the best is kept, then the best that overlaps no kept one, and so on; the
// best has the higher score, then the more bytes, then the earlier reading in
// LIST. So no byte is reported twice. (Score first: a misreading of real
// text is often a character longer than it.)
#include "Decoders.h"
#include "Scanners.h"
#include "Score.h"

#include <algorithm>
#include <deque>
#include <set>

namespace hiromoji {

namespace {

constexpr size_t CandidateMemory = 256 * 1024; // held in memory, the rest in a temporary file
constexpr size_t ScoreSample = 64 * 1024;      // the part of a long string that is scored
constexpr size_t TailBytes = 16;               // of the last block, for slots that start in it

struct Candidate {
    Record Rec;
    size_t Rank = 0; // its reading's place in LIST
    uint32_t Terminator = NoTerminator;
    uint64_t SlotEnd = 0;
    bool SlotDone = false;
    bool Kept = false;
    std::unique_ptr<HeldText> Text;

    uint64_t End() const { return Rec.Offset + Rec.Length; }
};

// A run of one reading that has come in pieces and not yet ended.
struct OpenRun {
    bool Active = false;
    Candidate Run;
    std::string Sample;
};

class ReadingScanner final : public StringScanner, private RunSink {
public:
    ReadingScanner(const PipelineOptions& options, const StringTables& tables, StringSink& sink)
        : Options(options), Sink(sink), Readings(AllReadings(options.Encodings)), Opens(Readings.size())
    {
        // The filter's minimums: 2 characters, 4 for ASCII only (LongEnough).
        uint64_t minimum = std::max<uint64_t>(options.MinLength, options.ScoreFilter ? 2 : 1);
        DecoderOptions decoding;
        decoding.MinAsciiCharacters = options.ScoreFilter ? std::max<uint64_t>(options.MinLength, 4) : 0;
        for (const Reading& reading : Readings)
            Decoders.emplace_back(reading, *tables.Decode, minimum, decoding);
        Rule.MinCharacters = options.MinLength;
        Rule.MinScore = options.MinScore.value_or(DefaultMinScore);
        if (options.ScoreFilter)
            Quick.emplace(Rule, *tables.Decode);
    }

    void BeginFile() override
    {
        for (Decoder& decoder : Decoders)
            decoder.Reset();
        for (OpenRun& open : Opens)
            open = OpenRun{};
        Pending.clear();
        Fresh.clear();
        Outbox.clear();
        Tail.clear();
        BlockStart = 0;
        BlockEnd = 0;
    }

    void Scan(const uint8_t* block, size_t n) override
    {
        Block = block;
        BlockEnd = BlockStart + n;
        AdvanceSlots();
        for (Current = 0; Current < Decoders.size(); ++Current)
            Decoders[Current].Scan(block, n, *this);
        uint64_t limit = BlockEnd;
        for (const Decoder& decoder : Decoders)
            limit = std::min(limit, decoder.Unreported());
        Settle(limit);
        KeepTail(block, n);
        BlockStart = BlockEnd;
    }

    void EndFile() override
    {
        Block = nullptr;
        for (Current = 0; Current < Decoders.size(); ++Current)
            Decoders[Current].Finish(*this);
        TakeFresh();
        for (Candidate& c : Pending)
            c.SlotDone = true;
        for (Candidate& c : Outbox)
            c.SlotDone = true;
        Settle(UINT64_MAX);
        Flush();
    }

    std::optional<RunFailure> Failure() const override { return Fault; }

private:
    void Found(const TextRun& run) override
    {
        // Most runs are noise that is whole in one piece: dropped from their
        // bytes, before any UTF-8 or held text is made for them.
        if (Quick && !run.Continued && !run.Continues &&
            !Quick->MayKeep(run.Source, run.Bytes, run.Characters, EndingOf(run.Terminator, IsUtf16(run.Source.Source))))
            return;
        OpenRun& open = Opens[Current];
        if (!run.Continued) {
            open.Active = true;
            open.Run = Candidate{};
            open.Run.Rec.Offset = run.Offset;
            open.Run.Rec.Source = run.Source.Source;
            open.Run.Rank = Current;
            open.Run.Text = TakeHeld();
            open.Sample.clear();
        }
        Candidate& c = open.Run;
        std::string_view utf8 = run.Utf8();
        c.Text->Append(utf8);
        NoteFault(*c.Text);
        c.Rec.Length += run.Length;
        c.Rec.Characters += run.Characters;
        c.Rec.Wide = c.Rec.Wide || std::any_of(utf8.begin(), utf8.end(), [](char b) { return b & 0x80; });
        if (open.Sample.size() < ScoreSample)
            open.Sample.append(utf8.substr(0, ScoreSample - open.Sample.size()));
        if (!run.Continues)
            Complete(open, run.Terminator);
    }

    // A whole string: scored, and dropped at once when it does not read as text.
    void Complete(OpenRun& open, uint32_t terminator)
    {
        open.Active = false;
        Candidate c = std::move(open.Run);
        if (Options.ScoreFilter && !LongEnough(Rule, open.Sample, c.Rec.Characters)) {
            GiveBack(std::move(c.Text));
            return;
        }
        double score = Score(open.Sample, EndingOf(terminator, IsUtf16(c.Rec.Source)));
        if (Options.ScoreFilter && score < Rule.MinScore) {
            GiveBack(std::move(c.Text));
            return;
        }
        c.Rec.Score = score;
        c.Rec.Terminated = terminator != NoTerminator;
        c.Terminator = terminator;
        c.SlotEnd = c.End();
        c.SlotDone = terminator == NoTerminator;
        AdvanceSlot(c);
        Fresh.push_back(std::move(c));
    }

    // The byte at an input offset, from this block or the tail of the last one.
    std::optional<uint8_t> ByteAt(uint64_t offset) const
    {
        if (Block != nullptr && offset >= BlockStart && offset < BlockEnd)
            return Block[offset - BlockStart];
        if (offset < BlockStart && BlockStart - offset <= Tail.size())
            return static_cast<uint8_t>(Tail[Tail.size() - (BlockStart - offset)]);
        return std::nullopt;
    }

    // The slot grows over the units that are NUL or the string's own
    // terminator, as far as the bytes seen so far go.
    void AdvanceSlot(Candidate& c)
    {
        bool wide = IsUtf16(c.Rec.Source);
        bool little = c.Rec.Source == Encoding::Utf16Le;
        while (!c.SlotDone) {
            std::optional<uint8_t> first = ByteAt(c.SlotEnd);
            std::optional<uint8_t> second = wide ? ByteAt(c.SlotEnd + 1) : first;
            if (!first || !second)
                return;
            uint32_t unit = !wide ? *first : little ? (*first | *second << 8) : (*first << 8 | *second);
            if (unit != 0 && unit != c.Terminator)
                c.SlotDone = true;
            else
                c.SlotEnd += wide ? 2 : 1;
        }
    }

    void AdvanceSlots()
    {
        for (Candidate& c : Pending)
            AdvanceSlot(c);
        for (Candidate& c : Outbox)
            AdvanceSlot(c);
    }

    // Ranks two strings: the higher score, then the longer, then the earlier
    // reading in LIST, then the earlier offset.
    static bool Outranks(const Candidate& x, const Candidate& y)
    {
        if (*x.Rec.Score != *y.Rec.Score)
            return *x.Rec.Score > *y.Rec.Score;
        if (x.Rec.Length != y.Rec.Length)
            return x.Rec.Length > y.Rec.Length;
        if (x.Rank != y.Rank)
            return x.Rank < y.Rank;
        return x.Rec.Offset < y.Rec.Offset;
    }

    // Resolves every group of overlapping strings that ends before `limit`
    // (no string found later starts before it), in offset order.
    void Settle(uint64_t limit)
    {
        TakeFresh();
        for (const OpenRun& open : Opens)
            if (open.Active)
                limit = std::min(limit, open.Run.Rec.Offset);
        size_t from = 0;
        while (from < Pending.size()) {
            uint64_t end = Pending[from].End();
            size_t to = from + 1;
            while (to < Pending.size() && Pending[to].Rec.Offset < end)
                end = std::max(end, Pending[to++].End());
            if (end > limit)
                break;
            Resolve(from, to);
            from = to;
        }
        for (size_t i = 0; i < from; ++i) {
            if (Pending[i].Kept)
                Outbox.push_back(std::move(Pending[i]));
            else
                GiveBack(std::move(Pending[i].Text));
        }
        Pending.erase(Pending.begin(), Pending.begin() + static_cast<ptrdiff_t>(from));
        Flush();
    }

    // In a group, the best string is kept, then the best that overlaps no
    // kept one, and so on.
    void Resolve(size_t from, size_t to)
    {
        std::vector<size_t> order(to - from);
        for (size_t i = from; i < to; ++i)
            order[i - from] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Outranks(Pending[a], Pending[b]); });
        std::set<std::pair<uint64_t, uint64_t>> kept; // disjoint [offset, end)
        for (size_t i : order) {
            Candidate& c = Pending[i];
            auto next = kept.lower_bound({c.Rec.Offset, 0});
            bool overlaps = (next != kept.end() && next->first < c.End()) ||
                            (next != kept.begin() && std::prev(next)->second > c.Rec.Offset);
            if (!overlaps) {
                kept.insert({c.Rec.Offset, c.End()});
                c.Kept = true;
            }
        }
    }

    // The strings that this block ended join Pending in offset order; each
    // reading found its own in order, so a stable sort and a merge do it.
    void TakeFresh()
    {
        if (Fresh.empty())
            return;
        auto byOffset = [](const Candidate& x, const Candidate& y) { return x.Rec.Offset < y.Rec.Offset; };
        std::stable_sort(Fresh.begin(), Fresh.end(), byOffset);
        std::deque<Candidate> merged;
        std::merge(std::make_move_iterator(Pending.begin()), std::make_move_iterator(Pending.end()),
                   std::make_move_iterator(Fresh.begin()), std::make_move_iterator(Fresh.end()),
                   std::back_inserter(merged), byOffset);
        Pending = std::move(merged);
        Fresh.clear();
    }

    // Kept strings leave in order, each once its slot is known.
    void Flush()
    {
        while (!Outbox.empty() && Outbox.front().SlotDone) {
            Candidate& c = Outbox.front();
            c.Rec.Slot = c.SlotEnd - c.Rec.Offset;
            if (!Fault)
                Sink.Found(c.Rec, *c.Text, true);
            NoteFault(*c.Text);
            GiveBack(std::move(c.Text));
            Outbox.pop_front();
        }
    }

    void KeepTail(const uint8_t* block, size_t n)
    {
        Tail.append(reinterpret_cast<const char*>(block), n);
        if (Tail.size() > TailBytes)
            Tail.erase(0, Tail.size() - TailBytes);
    }

    std::unique_ptr<HeldText> TakeHeld()
    {
        if (Spare.empty())
            return std::make_unique<HeldText>(CandidateMemory);
        std::unique_ptr<HeldText> held = std::move(Spare.back());
        Spare.pop_back();
        held->Clear();
        return held;
    }

    void GiveBack(std::unique_ptr<HeldText> held)
    {
        if (held)
            Spare.push_back(std::move(held));
    }

    void NoteFault(const HeldText& held)
    {
        if (!Fault && held.Failure())
            Fault = held.Failure();
    }

    const PipelineOptions& Options;
    StringSink& Sink;
    FilterRule Rule;
    std::optional<QuickFilter> Quick;
    std::vector<Reading> Readings;
    std::vector<Decoder> Decoders;
    std::vector<OpenRun> Opens;
    size_t Current = 0; // the reading whose decoder is running
    std::vector<Candidate> Fresh;  // whole, found in this block
    std::deque<Candidate> Pending; // whole, by offset, not yet out
    std::deque<Candidate> Outbox;  // kept, by offset, waiting for their slots
    std::vector<std::unique_ptr<HeldText>> Spare;
    const uint8_t* Block = nullptr;
    uint64_t BlockStart = 0, BlockEnd = 0;
    std::string Tail;
    std::optional<RunFailure> Fault;
};

} // namespace

std::unique_ptr<StringScanner> MakeReadingScanner(const PipelineOptions& options, const StringTables& tables,
                                                  StringSink& sink)
{
    return std::make_unique<ReadingScanner>(options, tables, sink);
}

} // namespace hiromoji
