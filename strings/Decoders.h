// The decoders of `-e LIST`: one streaming decoder per reading finds its
// strings (maximal runs of text characters) in the blocks of an input and
// reports each with its offset, length, text as UTF-8 and terminator.
//
// A string ends at any byte or code unit that is no text character (NUL,
// controls and so LF and CR, invalid or unassigned sequences) and at
// U+2028/U+2029. After a byte that is no text, the scan goes on at the next
// byte (8-bit encodings: an invalid lead byte is dropped alone), or at the
// next code unit of the same parity (UTF-16: a high surrogate that no low
// one follows is no text).
#pragma once

#include "Encodings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hiromoji {

inline constexpr uint32_t NoTerminator = 0xFFFFFFFF;

// Makes the UTF-8 of runs when asked: a decoder's, with its scratch space.
struct TextConverter {
    Reading Source;
    const CharTables* Tables = nullptr;
    std::string Scratch;
};

// One string, or a piece of a long one.
struct TextRun {
    Reading Source;
    uint64_t Offset = 0;    // input offset of the piece's first byte
    uint64_t Length = 0;    // input bytes of the piece
    std::string_view Bytes; // those bytes, whole characters; valid during Found only
    uint64_t Characters = 0;
    bool Continued = false; // continues the piece before it (same run)
    bool Continues = false; // more of this run follows in a later call
    // The byte (8-bit encodings) or code unit (UTF-16, as a number) at
    // Offset + Length, which ended the run; NoTerminator when the input ends
    // there (no whole unit follows). Meaningful only when !Continues.
    uint32_t Terminator = NoTerminator;
    TextConverter* Converter = nullptr;

    // The piece's text as UTF-8, made on the call (most runs in binary input
    // are noise that nobody reads, so the decoders do not make it for each);
    // valid during Found only, and until the next call.
    std::string_view Utf8() const;
};

// Appends the UTF-8 of `text`, whole text characters of the reading's
// encoding (a run's Bytes), to `out`: for a sink that keeps runs' bytes and
// wants the text of some later. A sequence that is no text character
// becomes U+FFFD.
void AppendUtf8(Reading reading, const CharTables& tables, std::string_view text, std::string& out);

// One run of text characters inside a block: block positions [Start, End)
// and the characters in them.
struct Segment {
    size_t Start, End;
    uint64_t Chars;
};

// Whole runs of one block, in order, each at most a piece long: most of
// what a decoder finds, handed over at once, so that a sink that drops most
// of them from their bytes pays no call and no TextRun for those.
struct WholeRuns {
    Reading Source;
    const uint8_t* Block = nullptr;
    uint64_t BlockOffset = 0; // input offset of Block[0]
    const Segment* First = nullptr;
    const Segment* Last = nullptr;
    TextConverter* Converter = nullptr;

    std::string_view BytesOf(const Segment& s) const
    {
        return {reinterpret_cast<const char*>(Block) + s.Start, s.End - s.Start};
    }
    // The byte or unit right after the run, which ended it.
    uint32_t TerminatorOf(const Segment& s) const { return CodeUnitAt(Source.Source, Block + s.End); }
    // Inline: a sink makes one for each run that it keeps.
    TextRun RunOf(const Segment& s) const
    {
        TextRun run;
        run.Source = Source;
        run.Offset = BlockOffset + s.Start;
        run.Length = s.End - s.Start;
        run.Bytes = BytesOf(s);
        run.Characters = s.Chars;
        run.Terminator = TerminatorOf(s);
        run.Converter = Converter;
        return run;
    }
};

class RunSink {
public:
    virtual ~RunSink() = default;
    virtual void Found(const TextRun& run) = 0;
    // Found for each run, unless the sink knows better.
    virtual void FoundWholes(const WholeRuns& runs);
};

// Which fast paths run: the portable ones work everywhere.
enum class DecodeKernel : uint8_t { Portable, Avx2 };
std::string_view DecodeKernelName(DecodeKernel kernel);
// Every kernel this processor can run, portable first.
std::vector<DecodeKernel> SupportedDecodeKernels();
// The fastest of them.
DecodeKernel BestDecodeKernel();

struct DecoderOptions {
    // A run is held until it ends; a long one is reported in pieces: before
    // a character is added to a run's current piece, if the piece is at
    // least PieceBytes input bytes long and the run has at least the minimum
    // of characters before that character, the piece is reported (Continues)
    // and the run goes on in a new one (Continued). A run that has been
    // reported in part is reported to its end. So memory stays flat
    // (PieceBytes, or four bytes a character of a larger minimum), and
    // where the pieces are cut does not depend on the blocks.
    size_t PieceBytes = 64 * 1024;
    // A run whose characters are all ASCII needs at least this many (the
    // filter's minimum for them, above its minimum for every string); a run
    // reported in pieces is reported whatever it holds.
    uint64_t MinAsciiCharacters = 0;
    // The whole runs that FoundWholes shows stay where they are until the
    // next call of Scan returns, not only during the call: for a sink that
    // filters a block's runs while the next block is decoded.
    bool KeepWholes = false;
    DecodeKernel Kernel = BestDecodeKernel();
};

class Decoder {
public:
    // Runs with fewer than minCharacters characters are never reported.
    // The tables must hold the reading's encoding and outlive the decoder.
    Decoder(Reading reading, const CharTables& tables, uint64_t minCharacters, const DecoderOptions& options = {});
    ~Decoder();
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;

    // Consecutive blocks of one input, of any sizes (0 too); offsets count
    // from the input's first byte. The runs do not depend on the cuts.
    void Scan(const uint8_t* block, size_t n, RunSink& sink);
    // The input's end: an incomplete sequence there is no text.
    void Finish(RunSink& sink);
    // Forgets the input, for a new one.
    void Reset();

    Reading Source() const;

    // No run reported from here on starts before this offset (a run reported
    // in pieces starts where its first piece did).
    uint64_t Unreported() const;

    class Impl;

private:
    std::unique_ptr<Impl> State;
};

// A whole run as the reference decoder finds it (pieces joined).
struct ReferenceRun {
    uint64_t Offset = 0, Length = 0;
    std::string Utf8;
    uint64_t Characters = 0;
    uint32_t Terminator = NoTerminator;
    friend bool operator==(const ReferenceRun&, const ReferenceRun&) = default;
};

// The rules one byte (or code unit) at a time over a whole input, written
// to be read: the fast decoders must find exactly these runs.
std::vector<ReferenceRun> ReferenceRuns(Reading reading, const CharTables& tables, std::string_view input,
                                        uint64_t minCharacters);

// The pieces the piece rule of DecoderOptions cuts a run into, in order:
// each one's offset, length, text and characters; the terminator on the
// last one only (NoTerminator on the others).
std::vector<ReferenceRun> ReferencePieces(Reading reading, const CharTables& tables, std::string_view input,
                                          const ReferenceRun& run, uint64_t minCharacters, size_t pieceBytes);

} // namespace hiromoji
