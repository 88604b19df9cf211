#include "Scanners.h"

#include "Score.h"
#include "hiromoji/Scan.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace hiromoji {

namespace {

// The window's rules, with the filters' two variants: only assigned pairs,
// and half-width katakana bytes as characters. A string is the text between
// two line breaks; its record ends at the byte that broke the line.
class LineScanner final : public StringScanner {
public:
    LineScanner(const PipelineOptions& options, const StringTables& tables, StringSink& sink)
        : Options(options), Tables(tables), Sink(sink), NeedsSlot(options.Output != Format::Text)
    {
    }

    void BeginFile() override
    {
        State = ScanState{};
        Base = 0;
        Open = false;
        Waiting = false;
        Text.Clear();
    }

    void Scan(const uint8_t* block, size_t n) override
    {
        Block = block;
        Steps steps{*this};
        ScanSteps(State, block, n, steps);
        SlotUpTo(static_cast<ptrdiff_t>(n));
        Base += n;
    }

    void EndFile() override
    {
        if (Waiting)
            Release();
        if (Open) {
            Current.Length = Base - Current.Offset;
            Current.Slot = Current.Length;
            Current.Terminated = false;
            Sink.Found(Current, Text, false);
            Open = false;
        }
        Text.Clear();
    }

    std::optional<RunFailure> Failure() const override { return Text.Failure(); }

private:
    // What ScanSteps tells, as the parts of strings.
    struct Steps {
        LineScanner& S;
        void Text(ptrdiff_t i, uint8_t b) { S.Character(i, &b, 1, false); }
        void Pair(ptrdiff_t i, uint8_t lead, uint8_t trail)
        {
            uint8_t pair[2] = {lead, trail};
            S.Character(i, pair, 2, true);
        }
        void Tab(ptrdiff_t i)
        {
            uint8_t tab = 0x09;
            S.Character(i, &tab, 1, false);
        }
        void LineBreak(ptrdiff_t i) { S.LineBreak(i); }
        bool TakesPair(uint8_t lead, uint8_t trail)
        {
            return !S.Options.AssignedPairsOnly || S.Tables.Cp.Assigned[lead << 8 | trail];
        }
        bool Other(ptrdiff_t i, uint8_t b)
        {
            if (!S.Options.Kana || b < 0xA1 || b > 0xDF)
                return false;
            S.Character(i, &b, 1, false);
            return true;
        }
    };

    uint64_t At(ptrdiff_t i) const { return Base + static_cast<uint64_t>(i); }

    void Character(ptrdiff_t i, const uint8_t* bytes, size_t n, bool pair)
    {
        SlotUpTo(i);
        if (Waiting)
            Release();
        if (!Open) {
            Open = true;
            Current = Record{};
            Current.Offset = At(i);
        }
        ++Current.Characters;
        Current.Wide = Current.Wide || pair;
        Text.Append(std::string_view(reinterpret_cast<const char*>(bytes), n));
    }

    // The record is whole; under TSV and JSON it waits for the bytes that
    // tell its slot: the NULs and terminators that follow it.
    void LineBreak(ptrdiff_t i)
    {
        SlotUpTo(i);
        // A terminator or NUL after a waiting string is part of its slot; the
        // empty line it also ends is no record of TSV or JSON.
        if (Waiting && (Block[i] == 0x00 || Block[i] == Terminator)) {
            SlotEnd = At(i) + 1;
            return;
        }
        if (Waiting)
            Release();
        if (!Open) {
            Current = Record{};
            Current.Offset = At(i);
        }
        Open = false;
        Current.Length = At(i) - Current.Offset;
        Terminator = Block[i];
        SlotEnd = At(i);
        Waiting = true;
        if (!NeedsSlot || Text.Empty())
            Release();
    }

    // Extends the slot over the block's bytes before position `end`.
    void SlotUpTo(ptrdiff_t end)
    {
        if (!Waiting)
            return;
        for (ptrdiff_t i = static_cast<ptrdiff_t>(SlotEnd - Base); i < end; ++i) {
            if (Block[i] != 0x00 && Block[i] != Terminator) {
                Release();
                return;
            }
            SlotEnd = At(i) + 1;
        }
    }

    void Release()
    {
        Waiting = false;
        Current.Slot = SlotEnd - Current.Offset;
        Sink.Found(Current, Text, false);
        Text.Clear();
    }

    const PipelineOptions& Options;
    const StringTables& Tables;
    StringSink& Sink;
    bool NeedsSlot;
    ScanState State;
    const uint8_t* Block = nullptr;
    uint64_t Base = 0; // the input offset of the block's first byte
    Record Current;
    bool Open = false;    // a string has begun and not ended
    bool Waiting = false; // a string has ended and waits for its slot
    uint8_t Terminator = 0;
    uint64_t SlotEnd = 0;
    HeldText Text;
};

} // namespace

// The readings' tables, the code page's and the score's are each built
// from iconv or ICU in a few milliseconds, and none needs another: they are
// built side by side (each of them on more threads of its own). What two
// of them read alike, CP932's points and EUC-JP's pairs, is read once, by
// whichever asks first.
bool LoadTables(const std::vector<Encoding>& encodings, StringTables& tables, std::string& error)
{
    // What the thread fills outlives it: the threads are joined first.
    std::optional<CharTables> decode;
    std::string decodeError;
    std::exception_ptr thrown;
    std::jthread score;
    std::jthread reading;
    std::jthread pairs;
    // The readings' thread first: it starts more threads of its own.
    if (!encodings.empty()) {
        reading = std::jthread([&] {
            try {
                decode = LoadCharTables(encodings, decodeError);
            } catch (...) {
                thrown = std::current_exception();
            }
        });
        score = std::jthread(PrepareScore);
        // Without EUC-JP's readings, only the score's table reads EUC-JP's
        // pairs, once it has its classes: they are read beside those. A
        // failure is left for the score, which asks again.
        if (std::find(encodings.begin(), encodings.end(), Encoding::EucJp) == encodings.end())
            pairs = std::jthread([] {
                try {
                    EucJpPairPoints();
                } catch (...) {
                }
            });
    }
    std::optional<Cp932> cp = LoadCp932();
    // The strings of -e are UTF-8, which text is written from as Shift-JIS:
    // the printers' codes are made here, beside the other tables, not by
    // each printer after them.
    if (cp && !encodings.empty())
        cp->Codes = SjisCodes(*cp);
    if (reading.joinable())
        reading.join();
    if (thrown)
        std::rethrow_exception(thrown);
    if (!cp) {
        error = "the system's iconv has no CP932 converter";
        return false;
    }
    tables.Cp = std::move(*cp);
    if (encodings.empty())
        return true;
    tables.Decode = std::move(decode);
    error = decodeError;
    return tables.Decode.has_value();
}

std::unique_ptr<StringScanner> MakeScanner(const PipelineOptions& options, const StringTables& tables, StringSink& sink)
{
    if (!options.Encodings.empty())
        return MakeReadingScanner(options, tables, sink);
    return std::make_unique<LineScanner>(options, tables, sink);
}

} // namespace hiromoji
