// The scan rules, checked for every scanner the processor can run against
// one set of expectations; the reference scanner is the first of them.
#include "hiromoji/Kernels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace hiromoji;
using namespace hiromoji::test;

namespace {

// "LF" in an expectation is the line break, which the file holds as CR LF.
std::string Expected(std::string text)
{
    for (size_t at; (at = text.find("LF")) != std::string::npos;)
        text.replace(at, 2, "0D 0A");
    return Hex(text);
}

class ScanTest : public testing::TestWithParam<KernelInfo> {
protected:
    std::string Scan(const std::vector<std::string_view>& pieces, ScanState* state = nullptr)
    {
        return ScanPieces(GetParam().Scan, pieces, LineEnd::CrLf, state);
    }
};

// The edges of the two ranges, byte by byte on either side of each edge.
TEST(ByteClasses, EdgesOfTheRanges)
{
    struct Case {
        uint8_t Byte;
        bool Lead, Trail;
    };
    const Case cases[] = {
        {0x00, false, false}, {0x3F, false, false}, {0x40, false, true},  {0x7E, false, true},
        {0x7F, false, false}, {0x80, false, true},  {0x81, true, true},   {0x9F, true, true},
        {0xA0, false, true},  {0xDF, false, true},  {0xE0, true, true},   {0xFC, true, true},
        {0xFD, false, false}, {0xFF, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsLeadByte(c.Byte), c.Lead) << std::hex << int(c.Byte);
        EXPECT_EQ(IsTrailByte(c.Byte), c.Trail) << std::hex << int(c.Byte);
    }
}

TEST_P(ScanTest, RulesTable)
{
    struct Case {
        const char* Input;
        const char* Output;
    };
    const Case cases[] = {
        {"", ""},
        {"41 42 00 43", "41 42 LF 43"},
        {"00 00 41", "41"},
        {"41 00 00 00 42", "41 LF 42"},
        {"41 0A 0A 42", "41 LF LF 42"},
        {"41 0D 0A 42", "41 LF 42"},
        {"41 0D 42", "41 42"},
        {"41 09 00 42", "41 09 42"},
        {"41 00 09 42", "41 LF 09 42"},
        {"41 42 0A 00", "41 42 LF"},
        {"41 7F B1 42", "41 42"},
        {"82 A0", "82 A0"},
        {"82 0A 41", "LF 41"},
        {"82 82 41", "82 82 41"},
        {"82 3F 42", "3F 42"},
        {"82 40 42", "82 40 42"},
        {"FD FE FF A0 80 41", "41"},
        {"41 82", "41"},
        {"4D 5A 90 00 03 00 00 00", "4D 5A LF"},
        // runs of bytes that are both lead and trail pair up from the left
        {"82 82 82 82 82", "82 82 82 82"},
        {"41 82 82 82 00 41", "41 82 82 LF 41"},
        {"E0 9F 81 40", "E0 9F 81 40"},
        {"82 00 41", "41"},
        {"41 82 00", "41 LF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToHex(Scan({Hex(c.Input)})), ToHex(Expected(c.Output))) << "input " << c.Input;
}

TEST_P(ScanTest, BlockBoundaries)
{
    struct Case {
        const char* Name;
        std::vector<const char*> Blocks; // hex; "..." fills a block to BlockSize with 'a'
        const char* Output;
    };
    const Case cases[] = {
        {"pair across blocks is written whole", {"... 82", "A0 41"}, "... 82 A0 41"},
        {"held lead dropped before a non-trail byte", {"... 82", "0A 41"}, "... LF 41"},
        {"held lead dropped, next block ends in LF", {"... 82", "20 ... 0A", "41"}, "... 20 ... LF 41"},
        {"held pair written once", {"... 82", "A0 ... 0A", "41"}, "... 82 A0 ... LF 41"},
        {"lead at the very end is never written", {"... 82"}, "..."},
        {"lead at the end, then an empty read", {"... 82", ""}, "..."},
        {"NUL after text in the previous block", {"... 41", "00 42"}, "... 41 LF 42"},
        {"NUL after a tab in the previous block", {"... 09", "00 42"}, "... 09 42"},
        {"one-byte block that is the held trail", {"41 82", "40", "00"}, "41 82 40 LF"},
        {"one-byte block that is a lead", {"41", "82", "40"}, "41 82 40"},
    };
    // "..." fills with 'a', which the output keeps as it is: the expected
    // output holds the same filler, so a kernel that drops or doubles any
    // of it fails too.
    for (const Case& c : cases) {
        std::vector<std::string> owned, fillers;
        for (std::string text : c.Blocks) {
            if (size_t at = text.find("..."); at != std::string::npos) {
                std::string before = Hex(text.substr(0, at)), after = Hex(text.substr(at + 3));
                fillers.emplace_back(BlockSize - before.size() - after.size(), 'a');
                owned.push_back(before + fillers.back() + after);
            } else {
                owned.push_back(Hex(text));
            }
        }
        std::vector<std::string_view> pieces(owned.begin(), owned.end());
        std::string expected, output = c.Output;
        for (const std::string& filler : fillers) {
            size_t at = output.find("...");
            expected += Expected(output.substr(0, at)) + filler;
            output.erase(0, at + 3);
        }
        expected += Expected(output);
        EXPECT_EQ(ToHex(Scan(pieces)), ToHex(expected)) << c.Name;
    }
}

TEST_P(ScanTest, StatePendingOnlyAfterTrailingLead)
{
    ScanState state;
    Scan({Hex("41 82 82")}, &state);
    EXPECT_FALSE(state.PendingLead) << "the last byte was taken as a trail";
    Scan({Hex("41 40 82")}, &state);
    EXPECT_TRUE(state.PendingLead);
    EXPECT_EQ(state.PendingByte, 0x82);
    EXPECT_FALSE(state.AtLineStart);
    Scan({Hex("41 09")}, &state);
    EXPECT_TRUE(state.AtLineStart);
}

// Where the blocks are cut must not matter, whatever the bytes.
TEST_P(ScanTest, SplitAnywhereGivesTheWholeSequence)
{
    std::mt19937_64 random(20261216);
    for (int round = 0; round < 300; ++round) {
        std::string input = TrickyBytes(random, random() % 600);
        std::string whole = ScanPieces(ScanBlock, {input});
        std::vector<std::string_view> pieces;
        for (size_t at = 0; at < input.size();) {
            // empty blocks come only at the end of a run, where they drop a held lead
            size_t size = std::min<size_t>(input.size() - at, 1 + random() % 80);
            pieces.push_back(std::string_view(input).substr(at, size));
            at += size;
        }
        ASSERT_EQ(ToHex(Scan(pieces)), ToHex(whole)) << "input " << ToHex(input);
    }
}

// The kernels write CR LF themselves or not at all: both line ends, on
// inputs dense in line breaks, cut anywhere.
TEST_P(ScanTest, EitherLineEndGivesTheReferenceBytes)
{
    std::mt19937_64 random(1213);
    for (LineEnd lineEnd : {LineEnd::Lf, LineEnd::CrLf}) {
        for (int round = 0; round < 200; ++round) {
            std::string input = TrickyBytes(random, random() % 700);
            std::vector<std::string_view> pieces;
            for (size_t at = 0; at < input.size();) {
                size_t size = std::min<size_t>(input.size() - at, 1 + random() % 300);
                pieces.push_back(std::string_view(input).substr(at, size));
                at += size;
            }
            ASSERT_EQ(ToHex(ScanPieces(GetParam().Scan, pieces, lineEnd)), ToHex(ScanPieces(ScanBlock, {input}, lineEnd)))
                << (lineEnd == LineEnd::Lf ? "LF" : "CR LF") << " input " << ToHex(input);
        }
    }
}

// Patterns slid through every offset around the vector widths and a block's end.
TEST_P(ScanTest, PatternsAtEveryOffset)
{
    const char* patterns[] = {"82 A0", "41 00", "09 00", "82 82 82", "41 82 00 41", "E0 40 00 00 0A"};
    std::mt19937_64 random(7);
    std::string noise = TrickyBytes(random, 300);
    for (const char* pattern : patterns) {
        std::string bytes = Hex(pattern);
        for (size_t offset = 0; offset < 200; ++offset) {
            std::string input = noise.substr(0, offset) + bytes + noise.substr(offset);
            ASSERT_EQ(ToHex(Scan({input})), ToHex(ScanPieces(ScanBlock, {input})))
                << pattern << " at " << offset;
        }
    }
}

// Every byte value at every place of a chunk, and at the first places past
// it, between the neighbours that show what the kernel took it for: after a
// lead byte (a trail?), before a trail byte (a lead?), after text and before
// a NUL (text, tab or line feed, or a NUL that breaks?), after a tab. The
// kernels classify by tables per place and by masks moved across words, so
// one wrong entry shows only for its byte at its place.
TEST_P(ScanTest, EveryByteAtEveryPlace)
{
    const char neighbours[][2] = {{'\x82', '\x40'}, {'\x01', '\xA0'}, {'A', '\x00'}, {'\x09', '\x82'}};
    for (int value = 0; value < 256; ++value) {
        for (size_t place = 0; place < 67; ++place) {
            for (const auto& [before, after] : neighbours) {
                std::string input(132, '\x01');
                if (place > 0)
                    input[place - 1] = before;
                input[place] = static_cast<char>(value);
                input[place + 1] = after;
                ASSERT_EQ(ToHex(Scan({input})), ToHex(ScanPieces(ScanBlock, {input})))
                    << std::hex << value << " at " << std::dec << place << " after " << ToHex(std::string(1, before))
                    << " before " << ToHex(std::string(1, after));
            }
        }
    }
}

// A block's last bytes are scanned as a chunk of their own: patterns that
// end at, or just before, a block's end or its last chunk's edge, in blocks
// of every length up to three chunks, must leave the reference's bytes and
// state (a lead byte held for the next block, the line-start latch); the
// next block shows what the state meant.
TEST_P(ScanTest, BlockEndsOfEveryLength)
{
    const char* patterns[] = {"82 A0", "82", "41 00", "09 00", "82 82 82", "0A 82", "41"};
    std::mt19937_64 random(64);
    std::string noise = TrickyBytes(random, 192);
    const std::string next = Hex("A0 00 41");
    for (const char* pattern : patterns) {
        std::string bytes = Hex(pattern);
        for (size_t n = bytes.size(); n <= noise.size(); ++n) {
            for (size_t back : {0, 1, 2, 63, 64, 65}) {
                if (back + bytes.size() > n)
                    continue;
                std::string block = noise.substr(0, n);
                block.replace(n - back - bytes.size(), bytes.size(), bytes);
                ScanState state, expectedState;
                std::string output = Scan({block}, &state);
                std::string expected = ScanPieces(ScanBlock, {block}, LineEnd::CrLf, &expectedState);
                ASSERT_EQ(ToHex(output), ToHex(expected))
                    << pattern << " " << back << " from the end of " << n;
                ASSERT_TRUE(state == expectedState) << pattern << " " << back << " from the end of " << n;
                ASSERT_EQ(ToHex(Scan({block, next})), ToHex(ScanPieces(ScanBlock, {block, next})))
                    << pattern << " " << back << " from the end of " << n << ", then " << ToHex(next);
            }
        }
    }
}

// Whole chunks of NULs are skipped only at the start of a line: after text
// the first NUL still breaks it, wherever the run starts and however long it is.
TEST_P(ScanTest, NulRunsOfEveryLengthAndStart)
{
    for (size_t start = 0; start < 140; start += 3) {
        for (size_t length : {1, 63, 64, 65, 128, 200}) {
            for (const char* before : {"x", "\t", "\x82", ""}) {
                std::string input = std::string(start, 'a') + before + std::string(length, '\0') + "b\x82\xA0";
                ASSERT_EQ(ToHex(Scan({input})), ToHex(ScanPieces(ScanBlock, {input})))
                    << start << " " << length << " " << ToHex(before);
            }
        }
    }
}

// Chunks are written a chunk or two after they are resolved, and a chunk of
// printable bytes only is copied whole after the chunks still waiting: runs
// of text of every length and start, after bytes with pairs and line breaks,
// come out in order.
TEST_P(ScanTest, TextRunsAfterMixedBytes)
{
    std::mt19937_64 random(5);
    std::string mixed = TrickyBytes(random, 200);
    for (size_t start = 0; start < 200; start += 7) {
        for (size_t length : {63, 64, 65, 127, 128, 129, 200}) {
            std::string input = mixed.substr(0, start) + std::string(length, 'x') + mixed.substr(start);
            ASSERT_EQ(ToHex(Scan({input})), ToHex(ScanPieces(ScanBlock, {input}))) << start << " " << length;
        }
    }
}

TEST_P(ScanTest, LongRandomInputInBlocks)
{
    std::mt19937_64 random(42);
    std::string input = TrickyBytes(random, 5 * BlockSize + 123);
    for (size_t i = 0; i < input.size(); i += 997)
        input.replace(i, 20, "plain ASCII run here");
    EXPECT_EQ(Scan(Blocks(input)), ScanPieces(ScanBlock, {input}));
}

// A block longer than BlockSize is scanned in slices: pairs and line breaks
// across the cuts between slices, with the block's own start not on a slice.
TEST_P(ScanTest, BlocksLongerThanASlice)
{
    std::mt19937_64 random(99);
    std::string input = TrickyBytes(random, 4 * BlockSize + 300);
    for (size_t cut = BlockSize; cut < input.size(); cut += BlockSize)
        for (size_t at : {cut - 67, cut - 3, cut - 1, cut + 1, cut + 62})
            input.replace(at, 4, "\x82\x82\x82\x00");
    for (size_t size : {BlockSize + 1, BlockSize + 65, 3 * BlockSize + 7, input.size()}) {
        for (size_t head : {0, 1, 5}) {
            std::vector<std::string_view> pieces = {std::string_view(input).substr(0, head)};
            for (std::string_view block : Blocks(std::string_view(input).substr(head), size))
                pieces.push_back(block);
            ASSERT_EQ(ToHex(Scan(pieces)), ToHex(ScanPieces(ScanBlock, {input}))) << size << " after " << head;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ScanTest, testing::ValuesIn(SupportedKernels()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
