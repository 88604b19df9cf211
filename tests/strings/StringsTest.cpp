// The string filters in process: every filter only picks among the
// unfiltered strings, and long strings stream through the hold.
#include "Strings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace hiromoji;
using namespace hiromoji::test;

namespace {

std::string Filtered(const StringOptions& options, const std::string& input, size_t block)
{
    MemorySink sink;
    {
        TextWriter writer(sink, LineEnd::Lf, 1024);
        StringConsumer consumer(options);
        consumer.BeginFile({"in"}, writer);
        for (std::string_view piece : Blocks(input, block))
            consumer.Scan(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), writer);
        consumer.EndFile(writer);
        writer.Flush();
    }
    return sink.Bytes;
}

// The unfiltered strings, each with its line break (the last may have none).
std::vector<std::string> Strings(const std::string& text)
{
    std::vector<std::string> strings;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        strings.push_back(text.substr(at, end - at));
        at = end;
    }
    return strings;
}

size_t Characters(const std::string& s, bool& hasPair)
{
    size_t count = 0;
    hasPair = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n')
            continue;
        if (IsLeadByte(static_cast<uint8_t>(s[i]))) {
            hasPair = true;
            ++i; // in the output a lead byte always starts a pair
        }
        ++count;
    }
    return count;
}

TEST(StringFilters, FiltersOnlyPickAmongTheUnfilteredStrings)
{
    std::mt19937_64 random(99);
    for (int round = 0; round < 200; ++round) {
        std::string input = TrickyBytes(random, random() % 3000);
        size_t block = 1 + random() % 700;
        std::string plain = ScanPieces(ScanBlock, Blocks(input, block), LineEnd::Lf);
        ASSERT_EQ(Filtered({}, input, block), plain) << "with no filter the strings path is the scan";
        for (size_t minimum : {1, 2, 5}) {
            for (bool japanese : {false, true}) {
                std::string expected;
                for (const std::string& s : Strings(plain)) {
                    bool hasPair;
                    if (Characters(s, hasPair) >= minimum && (!japanese || hasPair))
                        expected += s;
                }
                StringOptions options;
                options.MinLength = minimum;
                options.JapaneseOnly = japanese;
                ASSERT_EQ(ToHex(Filtered(options, input, block)), ToHex(expected))
                    << "-n " << minimum << (japanese ? " --japanese" : "") << " on " << ToHex(input);
            }
        }
    }
}

TEST(StringFilters, LongStringsStreamThroughTheHold)
{
    // Three megabytes before the string shows its one double-byte character.
    std::string text = "x" + std::string(3 << 20, 'a') + Hex("82 A0");
    StringOptions options;
    options.JapaneseOnly = true;
    EXPECT_EQ(Filtered(options, text + '\0' + std::string(10, 'b'), BlockSize), text + "\n");
}

} // namespace
