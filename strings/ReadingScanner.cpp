// The scanner of -e LIST. Every reading of the listed encodings runs over the
// same blocks; each string it finds is scored, filtered, and held until every
// string that could overlap it is known. Of a group of overlapping strings,
// the best is kept, then the best that overlaps no kept one, and so on; the
// best has the higher score, then the more bytes, then the earlier reading in
// LIST. So no byte is reported twice. (Score first: a misreading of real
// text is often a character longer than it.) Where asked, a block is shared
// by several threads: the readings decode it while slices of the runs found
// in the block before are filtered; each slice keeps its own strings until
// all are done, and they are joined in order, so the result does not depend
// on the threads.
#include "Decoders.h"
#include "Scanners.h"
#include "Score.h"
#include "Workers.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <set>
#include <tuple>

namespace hiromoji {

namespace {

constexpr size_t CandidateMemory = 256 * 1024; // held in memory, the rest in a temporary file
constexpr size_t ScoreSample = QuickFilter::ScoredBytes; // the part of a long string that is scored
// Held texts kept for reuse: at most 4 MiB of room in the caller's pool,
// where the texts of the strings that leave come back, and as much again
// over the threads' own, in many small ones, for a block of text can hold
// tens of thousands of strings.
constexpr size_t SpareRoom = 256, SpareTexts = 16384;
// A list of strings found goes back to the spares for any taker, and keeps
// its room: one with room for more than SmallList strings goes back only if
// it used a quarter of it, else every list would grow to the most that any
// taker it served ever found (on a block of real binaries: 13 MB of them).
constexpr size_t SmallList = 32;

struct Candidate {
    Record Rec;
    size_t Rank = 0; // its reading's place in LIST
    uint32_t Terminator = NoTerminator;
    uint64_t SlotEnd = 0;
    bool SlotDone = false;
    bool Entry = false; // an entry of a string table
    bool Kept = false;
    std::unique_ptr<HeldText> Text;

    uint64_t End() const { return Rec.Offset + Rec.Length; }
};

class ReadingScanner;

using HeldPool = std::vector<std::unique_ptr<HeldText>>;

// What a thread keeps for the takers that run on it: held texts for reuse,
// and room that no run needs after its task (the first look's answers, a
// string table's entries). One for each thread, not for each of the many
// slices: else each slice would keep room for the most runs of any batch
// it ever looked at.
struct ThreadRoom {
    HeldPool Spare;
    std::vector<QuickFilter::Looked> Looked;
    std::vector<std::pair<size_t, size_t>> Spans;
    std::vector<TextRun> Entries;
};

// Where the runs of one reading go while they are filtered: the string
// being held, the whole strings found, the first fault. One for each
// reading's own thread, and one for each slice of a block's whole runs.
struct Taker {
    size_t Rank = 0; // the reading's place in LIST
    bool Active = false;
    Candidate Run;
    std::string Sample;
    bool SampleWide = false; // a non-ASCII character in Sample
    std::vector<Candidate> Fresh;
    std::optional<RunFailure> Fault;
    ThreadRoom* On = nullptr; // of the thread it runs on

    void NoteFault(const HeldText& held)
    {
        if (!Fault && held.Failure())
            Fault = held.Failure();
    }
};

// A whole run that the filter's first look kept, with its sum (none
// when it goes on for a string table, or without the filter).
struct Survivor {
    Segment Run;
    std::optional<uint64_t> Looked;
};

// A run among a reading's deferred runs: in Runs (Batch 0), or the
// Index-th of the Batch-th of Raw.
struct Place {
    size_t Batch = 0, Index = 0;
};

// A stretch of a reading's deferred runs, filtered as one task: [From, To).
struct Cut {
    Place From, To;
    bool Raw;
};

// The whole runs of one reading in a block that wait to be filtered: all
// of them (Raw, the decoder's batches as it keeps them for a block), or
// those that the first look kept; and how they are cut.
struct Deferral {
    std::vector<WholeRuns> Raw;
    std::vector<Survivor> Runs;
    std::vector<Cut> Cuts;
    WholeRuns Batch; // their block and converter
};

// What one reading's decoder has found in this block. Touched only by the
// thread that runs the reading, until the block is done. With several
// threads, the block's whole runs wait in Current; while the next block is
// decoded they are Prior, and slices of them are filtered on every thread
// that has no reading to decode, for one reading's filtering can cost far
// more than another's.
struct ReadingState final : RunSink {
    ReadingScanner* Scanner = nullptr;
    Taker Own;
    Deferral Current, Prior;

    void Found(const TextRun& run) override;
    void FoundWholes(const WholeRuns& runs) override;
};

// A stretch of one reading's deferred runs, filtered on whichever thread
// takes it, with a converter of its own.
struct Slice {
    Cut Part{{}, {}, false}; // of the Prior runs of the reading Take.Rank
    Taker Take;
    TextConverter Converter;
};

class ReadingScanner final : public StringScanner {
public:
    ReadingScanner(const PipelineOptions& options, const StringTables& tables, StringSink& sink)
        : Options(options), Sink(sink), Readings(AllReadings(options.Encodings)), States(Readings.size()),
          Threads(std::max(options.Threads, 1u))
    {
        for (size_t i = 0; i < States.size(); ++i) {
            States[i].Scanner = this;
            States[i].Own.Rank = i;
        }
        Rooms.resize(Threads.Size());
        PoolTexts = SpareTexts / Rooms.size() + 1;
        const auto eightBit = std::find_if(Readings.begin(), Readings.end(),
                                           [](const Reading& r) { return !IsUtf16(r.Source); });
        FirstEightBit = static_cast<size_t>(eightBit - Readings.begin());
        // The filter's minimums: 2 characters, 4 for ASCII only (LongEnough).
        Minimum = std::max<uint64_t>(options.MinLength, options.ScoreFilter ? 2 : 1);
        DecoderOptions decoding;
        decoding.MinAsciiCharacters = options.ScoreFilter ? std::max<uint64_t>(options.MinLength, 4) : 0;
        for (const Reading& reading : Readings) {
            decoding.KeepWholes = Deferring() && LooksLater(reading.Source); // Defers keeps their batches
            Decoders.emplace_back(reading, *tables.Decode, Minimum, decoding);
        }
        Rule.MinCharacters = options.MinLength;
        Rule.MinScore = options.MinScore.value_or(DefaultMinScore);
        if (options.ScoreFilter)
            Quick.emplace(Rule, *tables.Decode);
    }

    void BeginFile() override
    {
        for (Decoder& decoder : Decoders)
            decoder.Reset();
        for (ReadingState& state : States) {
            state.Own.Active = false;
            state.Own.Run = Candidate{};
            state.Own.Fresh.clear();
            for (Deferral* d : {&state.Current, &state.Prior}) {
                d->Runs.clear();
                d->Raw.clear();
                d->Cuts.clear();
            }
        }
        Prior = nullptr;
        Limit = 0;
        DropCollected();
        Pending.clear();
        Outbox.clear();
        Tail.clear();
        BlockStart = 0;
        BlockEnd = 0;
    }

    // The readings decode this block while, with several threads, the
    // whole runs of the last one are filtered (so the block is copied, as
    // one more task: its bytes must stay until the next call) and the
    // strings found up to the last one are merged, settled and written on
    // this thread.
    void Scan(const uint8_t* block, size_t n) override
    {
        Block = block;
        BlockEnd = BlockStart + n;
        const size_t slices = SlicePrior();
        EvenPools();
        // The readings, then (with several threads) the copy, then the slices.
        const size_t copy = Deferring() ? 1 : 0;
        const std::function<void(size_t, unsigned)> task = [&](size_t i, unsigned thread) {
            if (i < Decoders.size()) {
                States[i].Own.On = &Rooms[thread];
                Decoders[i].Scan(block, n, States[i]);
                if (Deferring())
                    CutDeferred(States[i].Current);
            } else if (i < Decoders.size() + copy) {
                Copies[Flip ^ 1].assign(block, block + n);
            } else {
                FilterSlice(Slices[i - Decoders.size() - copy], thread);
            }
        };
        // A block of no bytes (the input's end at a multiple of the block
        // size, or an empty input) leaves the readings and the copy nothing
        // to do: they are done here, and only the slices are tasks.
        const size_t own = n == 0 ? Decoders.size() + copy : 0;
        for (size_t i = 0; i < own; ++i)
            task(i, 0);
        const std::function<void(size_t, unsigned)> shared = [&](size_t i, unsigned thread) { task(own + i, thread); };
        Threads.Run(Decoders.size() + copy + slices - own, shared, [&] {
            if (Deferring())
                SettleUpTo(Limit);
        });
        Collect();
        // The whole runs deferred from this block are not filtered yet.
        Limit = Deferring() ? BlockStart : BlockEnd;
        for (const Decoder& decoder : Decoders)
            Limit = std::min(Limit, decoder.Unreported());
        for (const ReadingState& state : States)
            if (state.Own.Active)
                Limit = std::min(Limit, state.Own.Run.Rec.Offset);
        // On one thread nothing is gained by waiting, and a block of strings
        // less is held.
        if (!Deferring())
            SettleUpTo(Limit);
        PassBlock();
        BlockStart = BlockEnd;
    }

    void EndFile() override
    {
        Block = nullptr;
        const size_t slices = SlicePrior();
        EvenPools();
        const std::function<void(size_t, unsigned)> task = [&](size_t i, unsigned thread) {
            FilterSlice(Slices[i], thread);
        };
        Threads.Run(slices, task, [&] { SettleUpTo(Limit); });
        Collect();
        PassBlock();
        for (size_t i = 0; i < Decoders.size(); ++i) {
            States[i].Own.On = &Rooms[0];
            Decoders[i].Finish(States[i]);
        }
        Collect();
        MergeCollected();
        for (Candidate& c : Pending)
            c.SlotDone = true;
        for (Candidate& c : Outbox)
            c.SlotDone = true;
        Settle(UINT64_MAX);
        Flush();
    }

    std::optional<RunFailure> Failure() const override { return Fault; }

    // Called from the thread that runs the reading or the slice: its own
    // Taker, and the blocks, the tail and the filter, which nobody changes
    // while the tasks run.
    // `looked`: the first look's sum, when it has seen the run.
    [[gnu::always_inline]] void Found(Taker& state, const TextRun& run, std::optional<uint64_t> looked = std::nullopt)
    {
        if (SharedAscii(state, run))
            return;
        if (run.Source.Source == Encoding::Utf16Le && !run.Continued && !run.Continues && TakeEntries(state, run))
            return;
        Take(state, run, std::nullopt, looked);
    }

    // Most whole runs are noise that the filter's first look drops: that
    // look comes first, over the batch. A UTF-16LE run that may be a string
    // table's entries goes the whole way, for its entries are filtered one
    // by one.
    void FoundWholes(Taker& state, const WholeRuns& runs)
    {
        // Inline, for each run that the first look keeps: left to itself the
        // compiler may make it a call.
        Survivors(state, runs, [&](const Segment& s, std::optional<uint64_t> looked) __attribute__((always_inline)) {
            if (looked && runs.Source.Source != Encoding::Utf16Le && !MayBeShared(state, runs, s))
                FoundLooked(state, runs, s, *looked);
            else
                Found(state, runs.RunOf(s), looked);
        });
    }

    // Whether SharedAscii may take a whole run: else it is false.
    bool MayBeShared(const Taker& state, const WholeRuns& runs, const Segment& s) const
    {
        return MayShare(state, runs.Source.Source, s.End - s.Start, s.Chars);
    }

    // Found for a whole run that the first look kept, of any reading but
    // UTF-16LE (whose runs may be tables), that SharedAscii does not take:
    // the filter decides from the segment, and only a run that it keeps is
    // made a TextRun.
    [[gnu::always_inline]] void FoundLooked(Taker& state, const WholeRuns& runs, const Segment& s, uint64_t looked)
    {
        const Ending ends = EndingOf(runs.TerminatorOf(s), IsUtf16(runs.Source.Source));
        if (Quick->MayKeepLooked(looked, runs.Source, runs.BytesOf(s), s.Chars, ends))
            Hold(state, runs.RunOf(s), std::nullopt, ends);
    }

    // With several threads, the runs of a batch that the first look keeps
    // wait until the block has been decoded; false when the runs are to be
    // filtered at once.
    bool Defers(ReadingState& state, const WholeRuns& runs)
    {
        if (!Deferring() || Block == nullptr || runs.Block != Block)
            return false;
        state.Current.Batch = runs;
        if (LooksLater(runs.Source.Source)) {
            state.Current.Raw.push_back(runs); // its decoder keeps the runs (KeepWholes)
            return true;
        }
        Survivors(state.Own, runs, [&](const Segment& s, std::optional<uint64_t> looked) {
            state.Current.Runs.push_back({s, looked});
        });
        return true;
    }

private:
    // With several threads the whole runs of a block wait for the next.
    bool Deferring() const { return Threads.Size() > 1; }

    // Binary data holds the most runs of Shift-JIS and EUC-JP, and their
    // first look costs the most: theirs is made in the slices, so that their
    // decoding is no longer than the others'.
    static bool LooksLater(Encoding e) { return e == Encoding::Sjis || e == Encoding::EucJp; }

    // Most whole runs are noise that the filter's first look drops: that
    // look comes first, over the batch, and `take` gets each run that it
    // keeps, with its sum. A UTF-16LE run that may be a string table's
    // entries goes on too, without a sum, for its entries are filtered one
    // by one. Without the filter, every run goes on.
    template <class Take>
    void Survivors(Taker& state, const WholeRuns& runs, Take&& take)
    {
        const size_t count = static_cast<size_t>(runs.Last - runs.First);
        if (!Quick) {
            for (const Segment* s = runs.First; s != runs.Last; ++s)
                take(*s, std::nullopt);
            return;
        }
        std::vector<QuickFilter::Looked>& looked = state.On->Looked; // the runs that the first look keeps
        looked.resize(std::max(looked.size(), count));
        const size_t kept = Quick->FirstLook(runs, looked.data());
        if (runs.Source.Source != Encoding::Utf16Le) {
            for (size_t k = 0; k < kept; ++k)
                take(runs.First[looked[k].Index], looked[k].Packed);
            return;
        }
        // The runs between two that the first look kept may be tables. The
        // block in a local, which `take` cannot change: else it is loaded
        // again for every run.
        const Segment* const first = runs.First;
        const uint8_t* const block = runs.Block;
        for (size_t k = 0, from = 0; k <= kept; ++k) {
            const size_t to = k < kept ? looked[k].Index : count;
            for (size_t i = from; i < to; ++i)
                if (MayBeTable(block, first[i]))
                    take(first[i], std::nullopt);
            if (k < kept)
                take(first[to], looked[k].Packed);
            from = to + 1;
        }
    }

    // The most runs, and the most bytes in them, of a slice: small enough
    // that every thread gets a share of one costly reading, large enough
    // that handing a slice over costs little beside it. Raw runs are
    // mostly noise that the first look drops at little cost each.
    static constexpr size_t SliceRuns = 64, SliceBytes = 2 * 1024, RawSliceRuns = 4096, RawSliceBytes = 8 * 1024;

    // Cuts the last block's deferred runs into slices, to be filtered on
    // whichever threads take them. Each slice keeps its strings apart, and
    // Collect and MergeCollected join them in order, so the strings do not
    // depend on how the slices fall or which thread takes one. Returns how
    // many there are.
    size_t SlicePrior()
    {
        size_t used = 0;
        for (size_t r = 0; r < States.size(); ++r) {
            const Deferral& prior = States[r].Prior;
            for (const Cut& cut : prior.Cuts) {
                if (used == Slices.size())
                    Slices.emplace_back();
                Slice& slice = Slices[used++];
                slice.Part = cut;
                slice.Take.Rank = r;
                slice.Converter.Source = prior.Batch.Source;
                slice.Converter.Tables = prior.Batch.Converter->Tables;
            }
        }
        UsedSlices = used;
        return used;
    }

    // Cuts a reading's deferred runs into the stretches that SlicePrior
    // makes slices of, on the reading's own thread once it has decoded the
    // block.
    static void CutDeferred(Deferral& d)
    {
        d.Cuts.clear();
        for (Place first; first.Batch < d.Raw.size();) {
            const Place last = RawSliceEnd(d.Raw, first);
            d.Cuts.push_back({first, last, true});
            first = last;
            if (first.Index == static_cast<size_t>(d.Raw[first.Batch].Last - d.Raw[first.Batch].First))
                first = {first.Batch + 1, 0};
        }
        const std::vector<Survivor>& runs = d.Runs;
        for (size_t first = 0; first < runs.size();) {
            size_t last = first, bytes = 0;
            while (last < runs.size() && last - first < SliceRuns && bytes < SliceBytes) {
                bytes += runs[last].Run.End - runs[last].Run.Start;
                ++last;
            }
            d.Cuts.push_back({{0, first}, {0, last}, false});
            first = last;
        }
    }

    // Where a slice of raw runs that starts at `first` ends: after at most
    // RawSliceRuns runs, and before the first run after it that starts
    // RawSliceBytes or more after it (a stretch of real text is scored
    // whole: its bytes bound the slice too). The runs of the batches follow
    // each other in the block, so their starts grow from batch to batch.
    static Place RawSliceEnd(const std::vector<WholeRuns>& raw, Place first)
    {
        const size_t reach = raw[first.Batch].First[first.Index].Start + RawSliceBytes;
        const auto near = [&](const Segment& s) { return s.Start < reach; };
        size_t room = RawSliceRuns;
        for (Place at = first;; at = {at.Batch + 1, 0}) {
            const Segment* from = raw[at.Batch].First + at.Index;
            const Segment* end = from + std::min<size_t>(room, static_cast<size_t>(raw[at.Batch].Last - from));
            const Segment* stop = std::partition_point(at.Batch == first.Batch ? from + 1 : from, end, near);
            room -= static_cast<size_t>(stop - from);
            at.Index = static_cast<size_t>(stop - raw[at.Batch].First);
            if (stop != raw[at.Batch].Last || room == 0 || at.Batch + 1 == raw.size())
                return at;
        }
    }

    void FilterSlice(Slice& slice, unsigned thread)
    {
        const Deferral& prior = States[slice.Take.Rank].Prior;
        WholeRuns batch = prior.Batch;
        batch.Block = Prior; // the copy: the caller's block was the last call's
        batch.Converter = &slice.Converter;
        slice.Take.On = &Rooms[thread];
        const Cut& part = slice.Part;
        if (part.Raw) {
            for (size_t b = part.From.Batch; b <= part.To.Batch; ++b) {
                batch.First = prior.Raw[b].First + (b == part.From.Batch ? part.From.Index : 0);
                batch.Last = b == part.To.Batch ? prior.Raw[b].First + part.To.Index : prior.Raw[b].Last;
                if (batch.First != batch.Last)
                    FoundWholes(slice.Take, batch);
            }
            return;
        }
        for (size_t i = part.From.Index; i < part.To.Index; ++i)
            Found(slice.Take, batch.RunOf(prior.Runs[i].Run), prior.Runs[i].Looked);
    }

    // The block is done with: its runs are deferred to the next (with
    // several threads), or its last bytes go to the tail.
    void PassBlock()
    {
        if (!Deferring()) {
            if (Block != nullptr)
                KeepTail(Block, BlockEnd - BlockStart);
            return;
        }
        if (Prior != nullptr)
            KeepTail(Prior, BlockStart - PriorStart);
        // The block's copy was made while the readings decoded it.
        Prior = Block != nullptr ? Copies[Flip ^= 1].data() : nullptr;
        PriorStart = BlockStart;
        for (ReadingState& state : States) {
            state.Prior.Runs.clear();
            state.Prior.Raw.clear();
            state.Prior.Cuts.clear();
            std::swap(state.Prior, state.Current);
        }
    }

    // Held texts for reuse: a pool for each thread, so that no lock is
    // asked for. The strings that leave give theirs back on the caller's
    // thread, so its pool is shared out before the threads run.
    static std::unique_ptr<HeldText> TakeHeld(HeldPool& pool)
    {
        if (pool.empty())
            return std::make_unique<HeldText>(CandidateMemory);
        std::unique_ptr<HeldText> held = std::move(pool.back());
        pool.pop_back();
        held->Clear();
        return held;
    }

    // A text kept for reuse keeps its room for the rest of the input, so
    // only a few that stayed short are kept: else the room of the longest
    // strings ever held would add up over a long input. The caller's pool
    // keeps up to SpareTexts, a thread's up to PoolTexts.
    void GiveBack(HeldPool& pool, std::unique_ptr<HeldText> held) const
    {
        if (held && held->Room() <= SpareRoom && pool.size() < (&pool == &Rooms[0].Spare ? SpareTexts : PoolTexts))
            pool.push_back(std::move(held));
    }

    void EvenPools()
    {
        if (Rooms.size() < 2)
            return;
        size_t total = 0;
        for (const ThreadRoom& room : Rooms)
            total += room.Spare.size();
        // No pool but the caller's keeps more than PoolTexts.
        const size_t share = std::min(total / Rooms.size(), PoolTexts);
        HeldPool& first = Rooms[0].Spare;
        for (ThreadRoom& room : Rooms)
            while (room.Spare.size() < share && first.size() > share) {
                room.Spare.push_back(std::move(first.back()));
                first.pop_back();
            }
    }

    // Whether StringTableEntries may find entries in the run: the unit
    // before it is in an earlier block, or its lengths make a chain.
    static bool MayBeTable(const uint8_t* block, const Segment& s)
    {
        if (s.Start < 2)
            return true;
        // Most runs are longer than the unit before them says: no chain,
        // and nothing more is read.
        const uint32_t before = Unit16(block + s.Start - 2, false);
        const size_t units = (s.End - s.Start) / 2;
        if (before > units)
            return false;
        // Most others have a first length that points past the run's end,
        // the chain's first step.
        if (before < units && before + 1 + Unit16(block + s.Start + 2 * before, false) > units)
            return false;
        return MakesChain(block, s, before);
    }

    // The rest of MayBeTable, out of line: few runs come this far.
    [[gnu::noinline]] static bool MakesChain(const uint8_t* block, const Segment& s, uint32_t before)
    {
        const std::string_view bytes(reinterpret_cast<const char*>(block) + s.Start, s.End - s.Start);
        return ChainLength(bytes, before, Unit16(block + s.End, false)) > 0;
    }

    // Takes the entries when the run is a string table's; false if it is none.
    [[gnu::noinline]] bool TakeEntries(Taker& state, const TextRun& run)
    {
        std::vector<TextRun>& entries = state.On->Entries;
        StringTableEntries(run, state.On->Spans, entries);
        for (const TextRun& entry : entries)
            if (entry.Characters >= Minimum)
                Take(state, entry, std::optional<Ending>(Ending::Terminator));
        return !entries.empty();
    }

    // The 8-bit readings read ASCII alike. A run of ASCII only between two
    // bytes that none of them takes for text or for part of a character
    // (the controls other than tab, and DEL) is found by each of them: the
    // same string, with the same score and slot. The first of them in LIST
    // outranks the others' copies, and whatever drops it drops them, so
    // only its copy goes on; the others are dropped before any filtering.
    [[gnu::always_inline]] bool SharedAscii(const Taker& state, const TextRun& run) const
    {
        if (!MayShare(state, run.Source.Source, run.Bytes.size(), run.Characters) || run.Continued || run.Continues)
            return false;
        const auto fence = [](uint32_t b) { return b < 0x20 ? b != '\t' : b == 0x7F; };
        if (run.Terminator != NoTerminator && !fence(run.Terminator))
            return false;
        if (run.Offset > 0) {
            const std::optional<uint8_t> before = ByteAt(run.Offset - 1);
            if (!before || !fence(*before))
                return false;
        }
        return std::all_of(run.Bytes.begin(), run.Bytes.end(), [](char b) { return (b & 0x80) == 0; });
    }

    // What SharedAscii asks first, of a run or a whole run's segment: a
    // later 8-bit reading's run of one byte a character.
    bool MayShare(const Taker& state, Encoding source, size_t bytes, uint64_t characters) const
    {
        return state.Rank != FirstEightBit && !IsUtf16(source) && bytes == characters;
    }

    // A Windows string table holds strings one after the other, each after
    // its length as one unit and with no terminator. A length below 0x20 is
    // a control and ends the run before it, but a longer string's length
    // reads as a character and joins its neighbours into one run. A run is
    // an entry, or taken apart into its entries, when it is exactly such a
    // chain: it starts at a string whose length is the unit before it, or
    // at a length after a 0000 unit, and the lengths inside it lead exactly
    // to its end. Noise rarely does that: each unit taken for a length must
    // point exactly at the next one, to the end.
    // The last entry keeps the run's terminator; the others end at the next
    // one's length. Empty when the run is no such chain, or when it is one
    // string after its length but no length or 0000 comes after it: the unit
    // before a run is most often a control, and then matches a short run's
    // length by chance. `spans` is room for ChainOf.
    void StringTableEntries(const TextRun& run, std::vector<std::pair<size_t, size_t>>& spans,
                            std::vector<TextRun>& entries) const
    {
        entries.clear();
        std::optional<uint32_t> before = UnitBefore(run.Offset);
        if (!before)
            return;
        ChainOf(run.Bytes, *before, run.Terminator, spans);
        for (size_t i = 0; i < spans.size(); ++i) {
            const auto [from, to] = spans[i];
            if (from == to)
                continue;
            if (IsLowSurrogate(Utf16LeUnit(run.Bytes, from)) || IsHighSurrogate(Utf16LeUnit(run.Bytes, to - 1))) {
                entries.clear(); // a length inside a surrogate pair: no string table
                return;
            }
            TextRun entry = run;
            entry.Offset = run.Offset + 2 * from;
            entry.Length = 2 * (to - from);
            entry.Bytes = run.Bytes.substr(2 * from, 2 * (to - from));
            entry.Characters = 0;
            for (size_t k = from; k < to; ++k)
                entry.Characters += !IsLowSurrogate(Utf16LeUnit(run.Bytes, k));
            entry.Terminator = i + 1 < spans.size() ? Utf16LeUnit(run.Bytes, to) : run.Terminator;
            entries.push_back(entry);
        }
    }

    // The unit at unit index i.
    static uint32_t Utf16LeUnit(std::string_view bytes, size_t i)
    {
        return Unit16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * i, false);
    }

    // The units [first, end) of each string of the chain that `bytes`
    // (UTF-16LE units) between the units `before` and `after` is, into
    // `spans`; empty if it is none.
    static void ChainOf(std::string_view bytes, uint32_t before, uint32_t after,
                        std::vector<std::pair<size_t, size_t>>& spans)
    {
        spans.clear();
        // The lengths are followed first, for most runs are no chain.
        if (ChainLength(bytes, before, after) == 0)
            return;
        if (before != 0)
            spans.push_back({0, before});
        for (size_t q = before; q < bytes.size() / 2; q += 1 + Utf16LeUnit(bytes, q))
            spans.push_back({q + 1, q + 1 + Utf16LeUnit(bytes, q)});
    }

    // How many strings the chain that ChainOf finds has; 0 when it finds none.
    static size_t ChainLength(std::string_view bytes, uint32_t before, uint32_t after)
    {
        const size_t units = bytes.size() / 2;
        if (before > units)
            return 0;
        size_t count = before != 0;
        for (size_t q = before; q < units; ++count) {
            const size_t length = Utf16LeUnit(bytes, q);
            if (q + 1 + length > units)
                return 0;
            q += 1 + length;
        }
        // After a 0000 unit the first length is a character that counts the
        // rest as often as text starts with a space or a letter: two more
        // lengths must agree, or a length must follow (a C string ends in 0000).
        if (before == 0 && count < 3 && (after == 0 || after >= 0x20))
            return 0;
        // One string after a length, and no length or 0000 after it.
        if (count == 1 && before != 0 && after >= 0x20)
            return 0;
        return count;
    }

    // The UTF-16LE unit that ends right before `offset`, where it is known.
    std::optional<uint32_t> UnitBefore(uint64_t offset) const
    {
        if (offset < 2)
            return std::nullopt;
        std::optional<uint8_t> low = ByteAt(offset - 2), high = ByteAt(offset - 1);
        if (!low || !high)
            return std::nullopt;
        return *low | static_cast<uint32_t>(*high) << 8;
    }

    // A string: filtered and held. `ending` replaces what its terminator says.
    // Most runs are noise that is whole in one piece: dropped from their
    // bytes, before any UTF-8 or held text is made for them, in a call of
    // its own so that the drop costs little.
    [[gnu::always_inline]] void Take(Taker& state, const TextRun& run, std::optional<Ending> ending,
                                     std::optional<uint64_t> looked = std::nullopt)
    {
        const Ending ends = ending.value_or(EndingOf(run.Terminator, IsUtf16(run.Source.Source)));
        if (Quick && !run.Continued && !run.Continues &&
            !(looked ? Quick->MayKeepLooked(*looked, run.Source, run.Bytes, run.Characters, ends)
                     : Quick->MayKeep(run.Source, run.Bytes, run.Characters, ends)))
            return;
        Hold(state, run, ending, ends);
    }

    [[gnu::noinline]] void Hold(Taker& state, const TextRun& run, std::optional<Ending> ending, Ending ends)
    {
        if (!run.Continued) {
            state.Active = true;
            state.Run = Candidate{};
            state.Run.Rec.Offset = run.Offset;
            state.Run.Rec.Source = run.Source.Source;
            state.Run.Rank = state.Rank;
            state.Run.Text = TakeHeld(state.On->Spare);
            state.Sample.clear();
            state.SampleWide = false;
        }
        Candidate& c = state.Run;
        std::string_view utf8 = run.Utf8();
        c.Text->Append(utf8);
        state.NoteFault(*c.Text);
        c.Rec.Length += run.Length;
        c.Rec.Characters += run.Characters;
        // Looked at once for the record and for the score's minimum.
        const std::string_view sampled = utf8.substr(0, ScoreSample - std::min(state.Sample.size(), ScoreSample));
        const bool wide = HasNonAscii(sampled);
        state.Sample.append(sampled);
        state.SampleWide = state.SampleWide || wide;
        c.Rec.Wide = c.Rec.Wide || wide || HasNonAscii(utf8.substr(sampled.size()));
        if (!run.Continues)
            Complete(state, run.Terminator, ending.has_value() ? std::optional<Ending>(ends) : std::nullopt);
    }

    // A whole string: scored, and dropped at once when it does not read as
    // text. A string table's entry (`entry`, its ending) has exactly its own
    // bytes for a slot: the next length follows it.
    void Complete(Taker& state, uint32_t terminator, std::optional<Ending> entry)
    {
        state.Active = false;
        Candidate c = std::move(state.Run);
        if (Options.ScoreFilter && !LongEnoughWith(Rule, state.SampleWide, c.Rec.Characters)) {
            GiveBack(state.On->Spare, std::move(c.Text));
            return;
        }
        double score = Score(state.Sample, entry.value_or(EndingOf(terminator, IsUtf16(c.Rec.Source))));
        if (Options.ScoreFilter && score < Rule.MinScore) {
            GiveBack(state.On->Spare, std::move(c.Text));
            return;
        }
        c.Rec.Score = score;
        c.Rec.Terminated = terminator != NoTerminator;
        c.Terminator = terminator;
        c.Entry = entry.has_value();
        c.SlotEnd = c.End();
        c.SlotDone = terminator == NoTerminator || c.Entry;
        AdvanceSlot(c);
        state.Fresh.push_back(std::move(c));
    }

    // The byte at an input offset, from this block or the tail of the last one.
    std::optional<uint8_t> ByteAt(uint64_t offset) const
    {
        if (Block != nullptr && offset >= BlockStart && offset < BlockEnd)
            return Block[offset - BlockStart];
        if (Prior != nullptr && offset >= PriorStart && offset < BlockStart)
            return Prior[offset - PriorStart];
        const uint64_t tailEnd = Prior != nullptr ? PriorStart : BlockStart;
        if (offset < tailEnd && tailEnd - offset <= Tail.size())
            return static_cast<uint8_t>(Tail[Tail.size() - (tailEnd - offset)]);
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

    // Ranks two strings: a string table's entry first (its lengths prove
    // its reading), then the higher score, then the longer, then the earlier
    // reading in LIST, then the earlier offset.
    static bool Outranks(const Candidate& x, const Candidate& y)
    {
        if (x.Entry != y.Entry)
            return x.Entry;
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
    void SettleUpTo(uint64_t limit)
    {
        MergeCollected();
        AdvanceSlots();
        Settle(limit);
    }

    void Settle(uint64_t limit)
    {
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
                GiveBack(Rooms[0].Spare, std::move(Pending[i].Text));
        }
        Pending.erase(Pending.begin(), Pending.begin() + static_cast<ptrdiff_t>(from));
        Flush();
    }

    // In a group, the best string is kept, then the best that overlaps no
    // kept one, and so on.
    void Resolve(size_t from, size_t to)
    {
        if (to - from == 1) { // most strings overlap no other
            Pending[from].Kept = true;
            return;
        }
        std::vector<size_t>& order = GroupOrder;
        order.resize(to - from);
        for (size_t i = from; i < to; ++i)
            order[i - from] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Outranks(Pending[a], Pending[b]); });
        GroupSpans.clear();
        for (size_t i : order)
            GroupSpans.push_back({Pending[i].Rec.Offset, Pending[i].End()});
        KeepDisjoint(GroupSpans, GroupKept);
        for (size_t k = 0; k < order.size(); ++k)
            Pending[order[k]].Kept = GroupKept[k] != 0;
    }

    // The strings that a block ended leave the takers, reading by reading,
    // with the readings' faults, before the next block's tasks reuse the
    // takers; each taker's list is swapped for an empty one that has room.
    // They join Pending later (MergeCollected), on this thread while the
    // next block's tasks run, so that the merge is not a wait for them.
    void Collect()
    {
        const auto take = [&](Taker& taker) {
            if (!Fault && taker.Fault)
                Fault = taker.Fault;
            if (taker.Fresh.empty())
                return;
            Collected.emplace_back();
            if (!SpareLists.empty()) {
                Collected.back().swap(SpareLists.back());
                SpareLists.pop_back();
            }
            Collected.back().swap(taker.Fresh);
        };
        // The slices come reading by reading, as SlicePrior cut them.
        size_t next = 0;
        for (size_t r = 0; r < States.size(); ++r) {
            take(States[r].Own);
            for (; next < UsedSlices && Slices[next].Take.Rank == r; ++next)
                take(Slices[next].Take);
        }
        UsedSlices = 0;
    }

    // The collected strings join Pending in offset order, those found at one
    // offset in the order collected (LIST order within a block).
    void MergeCollected()
    {
        MergeFresh();
        DropCollected();
    }

    // The collected lists, emptied, go back to the spares, each with its
    // room for the next taker it goes to (at a file's start, with strings
    // that were not merged); a large one only if it was well used.
    void DropCollected()
    {
        for (std::vector<Candidate>& list : Collected) {
            if (list.capacity() > SmallList && list.size() * 4 < list.capacity())
                continue;
            list.clear();
            SpareLists.push_back(std::move(list));
        }
        Collected.clear();
    }

    // Candidates are large: they are sorted by where they are and moved
    // once, from the collected lists (each in order) into Pending.
    void MergeFresh()
    {
        // By offset, then in the order found: as a stable sort of all.
        const auto before = [](const FreshPlace& x, const FreshPlace& y) {
            return std::tie(x.Offset, x.List, x.Index) < std::tie(y.Offset, y.List, y.Index);
        };
        Order.clear();
        RunStarts.clear();
        bool runsSorted = true;
        for (uint32_t list = 0; list < Collected.size(); ++list) {
            RunStarts.push_back(Order.size());
            for (uint32_t i = 0; i < Collected[list].size(); ++i)
                Order.push_back({Collected[list][i].Rec.Offset, list, i});
            runsSorted = runsSorted && std::is_sorted(Order.begin() + static_cast<ptrdiff_t>(RunStarts.back()),
                                                      Order.end(), before);
        }
        if (Order.empty())
            return;
        RunStarts.push_back(Order.size());
        // A taker finds its strings in order, so each list is a sorted run:
        // they are merged, two by two.
        if (runsSorted)
            MergeRuns(before);
        else
            std::sort(Order.begin(), Order.end(), before);
        const auto take = [&](const FreshPlace& at) -> Candidate&& { return std::move(Collected[at.List][at.Index]); };
        // Most often every fresh string starts after the pending ones: the
        // merge is a move to the end.
        if (Pending.empty() || Pending.back().Rec.Offset <= Order.front().Offset) {
            for (const FreshPlace& at : Order)
                Pending.push_back(take(at));
        } else {
            std::deque<Candidate> merged;
            auto fresh = Order.begin();
            for (Candidate& pending : Pending) {
                for (; fresh != Order.end() && fresh->Offset < pending.Rec.Offset; ++fresh)
                    merged.push_back(take(*fresh));
                merged.push_back(std::move(pending));
            }
            for (; fresh != Order.end(); ++fresh)
                merged.push_back(take(*fresh));
            Pending = std::move(merged);
        }
    }

    // Merges the sorted runs of Order that start at RunStarts (the last of
    // which is its end), neighbours in turn, until one is left.
    template <class Before>
    void MergeRuns(const Before& before)
    {
        const auto at = [&](size_t i) { return Order.begin() + static_cast<ptrdiff_t>(RunStarts[i]); };
        while (RunStarts.size() > 2) {
            size_t kept = 0;
            for (size_t i = 0; i + 1 < RunStarts.size(); i += 2) {
                if (i + 2 < RunStarts.size() && at(i + 1) != at(i + 2) && at(i) != at(i + 1) &&
                    before(*at(i + 1), at(i + 1)[-1]))
                    std::inplace_merge(at(i), at(i + 1), at(i + 2), before);
                RunStarts[kept++] = RunStarts[i];
            }
            RunStarts[kept++] = RunStarts.back();
            RunStarts.resize(kept);
        }
    }

    // Kept strings leave in order, each once its slot is known. Their held
    // texts were made on the other threads: each text is asked for eight
    // strings ahead of its turn, and its bytes four ahead, by then at hand
    // (on 64 MiB of text, 525,000 strings, writing took 12% less time).
    void Flush()
    {
        while (!Outbox.empty() && Outbox.front().SlotDone) {
            if (Outbox.size() > 8)
                __builtin_prefetch(Outbox[8].Text.get());
            if (Outbox.size() > 4)
                __builtin_prefetch(Outbox[4].Text->Head().data());
            Candidate& c = Outbox.front();
            c.Rec.Slot = c.SlotEnd - c.Rec.Offset;
            if (!Fault)
                Sink.Found(c.Rec, *c.Text, true);
            if (!Fault && c.Text->Failure())
                Fault = c.Text->Failure();
            GiveBack(Rooms[0].Spare, std::move(c.Text));
            Outbox.pop_front();
        }
    }

    void KeepTail(const uint8_t* block, size_t n)
    {
        if (n >= TailBytes) {
            Tail.assign(reinterpret_cast<const char*>(block) + n - TailBytes, TailBytes);
            return;
        }
        Tail.append(reinterpret_cast<const char*>(block), n);
        if (Tail.size() > TailBytes)
            Tail.erase(0, Tail.size() - TailBytes);
    }

    const PipelineOptions& Options;
    StringSink& Sink;
    FilterRule Rule;
    uint64_t Minimum = 1;    // characters of every string
    size_t FirstEightBit = 0; // the place of the first 8-bit reading in LIST
    std::optional<QuickFilter> Quick;
    std::vector<Reading> Readings;
    std::vector<Decoder> Decoders;
    std::vector<ReadingState> States;
    std::vector<Slice> Slices; // of the last block's deferred runs; those past UsedSlices are idle
    size_t UsedSlices = 0;
    Workers Threads;
    std::vector<ThreadRoom> Rooms; // by thread
    size_t PoolTexts = 0;        // the most texts a thread's pool keeps (the caller's: SpareTexts)
    // Where each string that MergeFresh merges is: by offset, in which
    // collected list, at which index.
    struct FreshPlace {
        uint64_t Offset;
        uint32_t List, Index;
    };
    std::vector<FreshPlace> Order;
    // Resolve's: a group in the order of rank, its spans and which are kept.
    std::vector<size_t> GroupOrder;
    std::vector<std::pair<uint64_t, uint64_t>> GroupSpans;
    std::vector<uint8_t> GroupKept;
    std::vector<size_t> RunStarts; // of the lists' runs in Order, and its end
    // Strings that a block ended, out of the takers and not yet in Pending,
    // in the order collected; and emptied lists, for the takers' reuse.
    std::vector<std::vector<Candidate>> Collected, SpareLists;
    std::deque<Candidate> Pending; // whole, by offset, not yet out
    std::deque<Candidate> Outbox;  // kept, by offset, waiting for their slots
    const uint8_t* Block = nullptr;
    uint64_t BlockStart = 0, BlockEnd = 0;
    uint64_t Limit = 0; // no string found after the last block starts before it
    // With several threads: the blocks' copies in turn, and the last block,
    // whose whole runs are filtered while this one is decoded (it ends at
    // BlockStart).
    std::vector<uint8_t> Copies[2];
    unsigned Flip = 0;
    const uint8_t* Prior = nullptr;
    uint64_t PriorStart = 0;
    // The last bytes of the blocks before this one (before Prior, when there
    // is one): for slots that start there, and for the unit before a string
    // that started there (a whole run is at most a piece of its decoder and
    // a character long).
    std::string Tail;
    const size_t TailBytes = DecoderOptions{}.PieceBytes + 16;
    std::optional<RunFailure> Fault;
};

void ReadingState::Found(const TextRun& run) { Scanner->Found(Own, run); }

void ReadingState::FoundWholes(const WholeRuns& runs)
{
    if (!Scanner->Defers(*this, runs))
        Scanner->FoundWholes(Own, runs);
}

} // namespace

void KeepDisjoint(std::span<const std::pair<uint64_t, uint64_t>> spans, std::vector<uint8_t>& kept)
{
    kept.assign(spans.size(), 0);
    const auto overlap = [](const std::pair<uint64_t, uint64_t>& x, const std::pair<uint64_t, uint64_t>& y) {
        return x.first < y.second && y.first < x.second;
    };
    // Text makes groups of two at every string (each UTF-16 string's twin
    // one byte on): each is checked against the few kept before it.
    constexpr size_t SmallGroup = 16;
    if (spans.size() <= SmallGroup) {
        std::array<size_t, SmallGroup> chosen;
        size_t count = 0;
        for (size_t i = 0; i < spans.size(); ++i) {
            const auto clashes = [&](size_t k) { return overlap(spans[k], spans[i]); };
            if (std::none_of(chosen.begin(), chosen.begin() + static_cast<ptrdiff_t>(count), clashes)) {
                chosen[count++] = i;
                kept[i] = 1;
            }
        }
        return;
    }
    std::set<std::pair<uint64_t, uint64_t>> chosen; // disjoint, by offset
    for (size_t i = 0; i < spans.size(); ++i) {
        const auto [offset, end] = spans[i];
        auto next = chosen.lower_bound({offset, 0});
        bool overlaps = (next != chosen.end() && next->first < end) ||
                        (next != chosen.begin() && std::prev(next)->second > offset);
        if (!overlaps) {
            chosen.insert({offset, end});
            kept[i] = 1;
        }
    }
}

std::unique_ptr<StringScanner> MakeReadingScanner(const PipelineOptions& options, const StringTables& tables,
                                                  StringSink& sink)
{
    return std::make_unique<ReadingScanner>(options, tables, sink);
}

} // namespace hiromoji
