// The records of -e LIST through the whole pipeline, on random inputs rich
// in every encoding's bytes: each record's bytes decode (by iconv) in its
// encoding to exactly its text, records never overlap and come in order,
// and where the blocks are cut changes nothing.
#include "PipelineSupport.h"
#include "Scanners.h"
#include "Workers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

using namespace hiromoji;
using namespace hiromoji::test;

namespace {

const char* IconvName(const std::string& encoding)
{
    if (encoding == "sjis")
        return "CP932";
    if (encoding == "eucjp")
        return "EUC-JP";
    if (encoding == "utf8")
        return "UTF-8";
    return encoding == "utf16le" ? "UTF-16LE" : "UTF-16BE";
}

std::optional<std::string> Decode(const std::string& encoding, std::string_view bytes)
{
    return Iconv("UTF-8", IconvName(encoding), bytes);
}

std::string Encode(const char* encoding, std::string_view utf8) { return Iconv(encoding, "UTF-8", utf8).value(); }

// Japanese and English text in all five encodings, NULs, line breaks and noise.
std::string RichInput(std::mt19937_64& random, size_t size = 1500)
{
    static const char* texts[] = {"設定を保存しました", "ファイルが見つかりません", "Hello, world", "%s: %d bytes",
                                  "はい", "C:\\Program Files\\ゲーム", "ｶﾀｶﾅ", "表示"};
    static const char* encodings[] = {"CP932", "EUC-JP", "UTF-8", "UTF-16LE", "UTF-16BE"};
    std::string input;
    while (input.size() < size) {
        switch (random() % 4) {
        case 0: input += TrickyBytes(random, random() % 40); break;
        case 1: input += std::string(random() % 3, '\0'); break;
        default: input += Encode(encodings[random() % 5], texts[random() % 8]); break;
        }
    }
    return input;
}

std::vector<nlohmann::json> Records(const std::string& out)
{
    std::vector<nlohmann::json> records;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        records.push_back(nlohmann::json::parse(out.substr(at, end - at)));
    return records;
}

// Every record is its input bytes decoded; records never overlap; and they
// depend neither on where the blocks are cut nor on how many threads run
// the readings.
TEST(Readings, RecordsAreExactDisjointAndIndependentOfBlocks)
{
    std::mt19937_64 random(11);
    for (int round = 0; round < 60; ++round) {
        std::string input = RichInput(random);
        PipelineOptions options;
        options.Encodings.assign(AllEncodings.begin(), AllEncodings.end());
        options.Output = Format::Json;
        options.ScoreFilter = round % 2 == 0;
        options.MinLength = options.ScoreFilter ? 0 : 2;
        std::string whole = Filtered(options, input, input.size() + 1);
        for (size_t block : {size_t{1}, size_t{7}, size_t{64}})
            ASSERT_EQ(Filtered(options, input, block), whole) << "block " << block << " round " << round;
        for (unsigned threads : {2u, 3u, 7u}) {
            PipelineOptions threaded = options;
            threaded.Threads = threads;
            ASSERT_EQ(Filtered(threaded, input, 64), whole) << "threads " << threads << " round " << round;
        }
        uint64_t end = 0;
        for (const nlohmann::json& r : Records(whole)) {
            uint64_t offset = r["offset"], length = r["length"], slot = r["slot"];
            ASSERT_GE(offset, end) << r.dump();
            ASSERT_LE(offset + length, input.size());
            ASSERT_GE(slot, length);
            EXPECT_EQ(Decode(r["encoding"], std::string_view(input).substr(offset, length)),
                      r["text"].get<std::string>())
                << r.dump();
            end = offset + length;
        }
    }
}

// With several threads a block's runs are filtered in slices, each on
// whichever thread takes it: blocks large enough for many slices of each
// reading, cut where a slice may fall, give what one thread gives.
TEST(Readings, SlicesOnManyThreadsFindWhatOneThreadFinds)
{
    std::mt19937_64 random(12);
    const std::string input = RichInput(random, 400 * 1024);
    for (bool filter : {true, false}) {
        PipelineOptions options;
        options.Encodings.assign(AllEncodings.begin(), AllEncodings.end());
        options.Output = Format::Json;
        options.ScoreFilter = filter;
        const std::string one = Filtered(options, input, 1 << 20);
        ASSERT_FALSE(Records(one).empty());
        for (auto [threads, block] : {std::pair{2u, size_t{1} << 20}, {8u, size_t{1} << 20}, {5u, size_t{100003}}}) {
            PipelineOptions threaded = options;
            threaded.Threads = threads;
            EXPECT_TRUE(Filtered(threaded, input, block) == one)
                << threads << " threads, blocks of " << block << (filter ? "" : ", every string");
        }
    }
}

// Files in turn through one scanner on several threads: each starts clean
// (nothing of the last file's blocks is held or deferred into it), however
// many blocks it has, none included.
TEST(Readings, FileAfterFileOnManyThreads)
{
    std::mt19937_64 random(13);
    const std::vector<std::string> inputs = {RichInput(random, 200 * 1024), "", RichInput(random, 100),
                                             RichInput(random, 300 * 1024), RichInput(random, 70 * 1024)};
    PipelineOptions options;
    options.Encodings.assign(AllEncodings.begin(), AllEncodings.end());
    options.Output = Format::Json;
    options.ScoreFilter = true;
    std::string expected;
    for (const std::string& input : inputs)
        expected += Filtered(options, input, 64 * 1024);
    options.Threads = 4;
    MemorySink sink;
    {
        TextWriter writer(sink, LineEnd::Lf, 1024);
        Pipeline consumer(options, TablesFor(true));
        for (const std::string& input : inputs) {
            consumer.BeginFile({"in"}, writer);
            for (std::string_view piece : Blocks(input, 64 * 1024))
                consumer.Scan(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), writer);
            consumer.EndFile(writer);
        }
        writer.Flush();
    }
    EXPECT_TRUE(sink.Bytes == expected) << sink.Bytes.size() << " bytes, not " << expected.size();
}

// Under --japanese the records are those without it whose text holds a
// character that is not ASCII: a record knows from every piece of its
// string, not only from the start that is scored (the long one here shows
// its first such character after 64 KiB).
TEST(Readings, JapaneseOnlyKeepsTheRecordsWithWideText)
{
    std::mt19937_64 random(14);
    const std::string nul(1, '\0');
    const std::string longRun = std::string(70 * 1024, 'a') + Encode("CP932", "設定");
    const std::string input = RichInput(random, 3000) + nul + longRun + nul + RichInput(random, 3000);
    const auto wide = [](const nlohmann::json& r) {
        const std::string text = r["text"];
        return std::any_of(text.begin(), text.end(), [](char c) { return c & 0x80; });
    };
    for (bool filter : {true, false}) {
        PipelineOptions options;
        options.Encodings.assign(AllEncodings.begin(), AllEncodings.end());
        options.Output = Format::Json;
        options.ScoreFilter = filter;
        options.MinLength = filter ? 0 : 2;
        std::string expected;
        for (const nlohmann::json& r : Records(Filtered(options, input, 16 * 1024)))
            if (wide(r))
                expected += r.dump() + "\n";
        if (!filter) {
            ASSERT_NE(expected.find(longRun.substr(0, 64)), std::string::npos) << "no long string to look at";
        }
        options.JapaneseOnly = true;
        std::string got;
        for (const nlohmann::json& r : Records(Filtered(options, input, 16 * 1024)))
            got += r.dump() + "\n";
        EXPECT_TRUE(got == expected) << (filter ? "" : "--all-strings: ") << got.size() << " bytes, not "
                                     << expected.size();
    }
}

// The threads that share a block: every task runs once, on a thread of
// theirs, while the caller does its own work beside them; when that work or
// a task throws, every task that started has ended before Run rethrows (they
// use what the caller unwinds), and the threads serve the next call.
TEST(Readings, WorkersRunEachTaskOnceAndWaitWhenWorkThrows)
{
    for (unsigned threads : {1u, 3u, 8u}) {
        Workers workers(threads);
        for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{500}}) {
            std::vector<std::atomic<int>> runs(count);
            std::atomic<bool> badThread{false};
            const std::function<void(size_t, unsigned)> task = [&](size_t i, unsigned thread) {
                runs[i].fetch_add(1);
                badThread = badThread || thread >= workers.Size();
            };
            int alongside = 0;
            workers.Run(count, task, [&] { ++alongside; });
            EXPECT_EQ(alongside, 1);
            EXPECT_FALSE(badThread);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(runs[i].load(), 1) << "task " << i << " of " << count << " on " << threads << " threads";
        }
        // Every thread takes tasks (they start with the first shared call): as
        // many tasks as threads wait for one another, which only that many
        // threads can do.
        std::mutex lock;
        std::condition_variable arrived;
        std::set<unsigned> present;
        bool met = true;
        const std::function<void(size_t, unsigned)> meet = [&](size_t, unsigned thread) {
            std::unique_lock<std::mutex> guard(lock);
            present.insert(thread);
            arrived.notify_all();
            met = arrived.wait_for(guard, std::chrono::seconds(5), [&] { return present.size() == threads; }) && met;
        };
        workers.Run(threads, meet, [] {});
        EXPECT_TRUE(met) << threads << " threads";
        std::atomic<size_t> done{0};
        const std::function<void(size_t, unsigned)> slow = [&](size_t, unsigned) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            done.fetch_add(1);
        };
        EXPECT_THROW(workers.Run(64, slow, [] { throw std::runtime_error("work"); }), std::runtime_error);
        EXPECT_EQ(done.load(), 64u) << threads << " threads: Run rethrew before the tasks ended";
        const std::function<void(size_t, unsigned)> failing = [&](size_t i, unsigned) {
            if (i == 7)
                throw std::invalid_argument("task");
            done.fetch_add(1);
        };
        done = 0;
        EXPECT_THROW(workers.Run(64, failing, [] {}), std::invalid_argument);
        EXPECT_EQ(done.load(), 63u);
        done = 0;
        workers.Run(64, slow, [] {});
        EXPECT_EQ(done.load(), 64u);
    }
}

// Where readings overlap, the one that reads as text wins: UTF-16LE ASCII
// over its one-byte-later UTF-16BE twin and its CJK misreadings, UTF-8
// Japanese over its Shift-JIS misreading, EUC-JP over half-width katakana,
// ASCII over the Shift-JIS pair that the byte before it makes with its
// first letter (a stray lead, a Pascal string's length), and ASCII over its
// Shift-JIS reading that a stray byte after it joins as half-width katakana.
TEST(Readings, OverlapsGoToTheRealReading)
{
    struct Case {
        const char* Name;
        std::string Input;
        std::string Encoding, Text;
    };
    const Case cases[] = {
        {"utf16le", Encode("UTF-16LE", "Settings dialog") + std::string(2, '\0'), "utf16le", "Settings dialog"},
        {"utf8", std::string(1, '\0') + "設定を保存しました" + std::string(1, '\0'), "utf8", "設定を保存しました"},
        {"eucjp", std::string(1, '\0') + Encode("EUC-JP", "ファイルを開く") + std::string(1, '\0'), "eucjp",
         "ファイルを開く"},
        {"sjis", std::string(1, '\0') + Encode("CP932", "ファイルを開く") + std::string(1, '\0'), "sjis",
         "ファイルを開く"},
        {"lead before", std::string("\0\x87", 2) + "Cannot open file %s" + std::string(1, '\0'), "eucjp",
         "Cannot open file %s"},
        {"length before", std::string("\0\x96", 2) + "TCustomDictionaryEnumerator" + std::string(1, '\0'), "eucjp",
         "TCustomDictionaryEnumerator"},
        {"katakana after", std::string(1, '\0') + "PRawByteString\xC0" "8T" + std::string(1, '\0'), "eucjp",
         "PRawByteString"},
    };
    for (const Case& c : cases) {
        PipelineOptions options;
        options.Encodings.assign(AllEncodings.begin(), AllEncodings.end());
        options.Output = Format::Json;
        options.ScoreFilter = true;
        std::vector<nlohmann::json> records = Records(Filtered(options, c.Input, 4096));
        ASSERT_EQ(records.size(), 1u) << c.Name;
        EXPECT_EQ(records[0]["encoding"], c.Encoding) << c.Name;
        EXPECT_EQ(records[0]["text"], c.Text) << c.Name;
    }
}

// Of a group of overlapping strings, in the order of rank, each is kept
// that shares no byte with one kept before it: groups of every size up to
// well past the few that are checked one by one, spans drawn close together
// so that most overlap, against the bytes each kept one covers.
TEST(Readings, AGroupKeepsEachStringThatOverlapsNoneKeptBefore)
{
    std::mt19937_64 random(17);
    for (int round = 0; round < 2000; ++round) {
        const size_t size = 1 + random() % 40;
        std::vector<std::pair<uint64_t, uint64_t>> spans;
        for (size_t i = 0; i < size; ++i) {
            const uint64_t offset = 1000 + random() % (2 * size + 4);
            spans.push_back({offset, offset + 1 + random() % 12});
        }
        std::vector<uint8_t> kept;
        KeepDisjoint(spans, kept);
        ASSERT_EQ(kept.size(), size);
        std::vector<bool> taken(2000);
        for (size_t i = 0; i < size; ++i) {
            const auto [offset, end] = spans[i];
            const bool free = std::none_of(taken.begin() + offset, taken.begin() + end, [](bool t) { return t; });
            ASSERT_EQ(kept[i] != 0, free) << "round " << round << ", span " << i << " of " << size;
            if (free)
                std::fill(taken.begin() + offset, taken.begin() + end, true);
        }
    }
}

// Strings are written as the input goes, not held until its end: every
// fourth block holds a string whose slot of NULs runs through the next
// three, so that it can leave only four blocks on, on one thread or
// several (where the strings of a block are filtered and settled a block
// or two later).
TEST(Readings, StringsAreWrittenAsTheInputGoes)
{
    const size_t block = 4096, period = 4, blocks = 32, lag = 8;
    std::string input;
    for (size_t i = 0; i < blocks; i += period) {
        std::string piece = std::string(1, '\0') + "Settings dialog";
        piece.resize(period * block, '\0');
        input += piece;
    }
    for (unsigned threads : {1u, 2u, 4u}) {
        PipelineOptions options;
        options.Encodings.assign(AllEncodings.begin(), AllEncodings.end());
        options.ScoreFilter = true;
        options.Threads = threads;
        MemorySink sink;
        TextWriter writer(sink, LineEnd::Lf, 1024);
        Pipeline consumer(options, TablesFor(true));
        consumer.BeginFile({"in"}, writer);
        for (size_t i = 0; i < blocks; ++i) {
            consumer.Scan(reinterpret_cast<const uint8_t*>(input.data()) + i * block, block, writer);
            writer.Flush();
            const size_t lines = static_cast<size_t>(std::count(sink.Bytes.begin(), sink.Bytes.end(), '\n'));
            EXPECT_GE(lines, i < lag ? 0 : (i - lag) / period + 1) << threads << " threads, after block " << i;
        }
        consumer.EndFile(writer);
        writer.Flush();
        std::string all;
        for (size_t i = 0; i < blocks; i += period)
            all += "Settings dialog\n";
        EXPECT_EQ(sink.Bytes, all) << threads << " threads";
    }
}

// A string that the input's last bytes end is found only when the readings
// finish: it comes out whole, on one thread or several, whether the last
// block holds it all or only its end.
TEST(Readings, StringAtTheInputsEndComesOut)
{
    const std::pair<const char*, const char*> cases[] = {
        {"UTF-16LE", "Settings dialog"}, {"UTF-8", "設定を保存しました"}, {"EUC-JP", "ファイルを開く"},
        {"CP932", "ファイルを開く"}, {"UTF-8", "Hello, world"}};
    for (const auto& [encoding, text] : cases) {
        const std::string input = std::string(3, '\0') + Encode(encoding, text);
        for (unsigned threads : {1u, 4u})
            for (size_t block : {input.size(), size_t{5}}) {
                PipelineOptions options;
                options.Encodings.assign(AllEncodings.begin(), AllEncodings.end());
                options.Output = Format::Json;
                options.ScoreFilter = true;
                options.Threads = threads;
                const std::vector<nlohmann::json> records = Records(Filtered(options, input, block));
                ASSERT_EQ(records.size(), 1u) << encoding << ", " << threads << " threads, blocks of " << block;
                EXPECT_EQ(records[0]["text"], text) << encoding;
                EXPECT_EQ(records[0]["offset"], 3) << encoding;
            }
    }
}

// ASCII reads alike in the 8-bit encodings; between controls each of them
// finds the same string and the first of them in LIST labels it, whatever
// comes before it in LIST. A neighbour that one of them takes into a
// character (a Shift-JIS lead before it, a half-width katakana after it)
// makes the strings differ, and the plain one must still win.
TEST(Readings, AsciiSharedByTheEightBitReadings)
{
    struct Case {
        const char* Name;
        std::vector<Encoding> List;
        std::string Input;
        std::string Label, Text;
        uint64_t Offset;
    };
    const std::string word = "hello world";
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"all", {AllEncodings.begin(), AllEncodings.end()}, nul + word + nul, "sjis", word, 1},
        {"utf8 first", {Encoding::Utf8, Encoding::Sjis, Encoding::EucJp}, nul + word + nul, "utf8", word, 1},
        {"after utf16", {Encoding::Utf16Le, Encoding::Utf16Be, Encoding::EucJp, Encoding::Utf8}, "\x1F" + word + "\n",
         "eucjp", word, 1},
        {"at the start, DEL after", {Encoding::Utf8, Encoding::EucJp}, word + "\x7F", "utf8", word, 0},
        // 0xE0 0x68 is a rare kanji in Shift-JIS and nothing in the others.
        {"lead before", {Encoding::Sjis, Encoding::EucJp, Encoding::Utf8}, nul + "\xE0" + word + nul, "eucjp", word, 2},
        // 0xA1 is a half-width mark in Shift-JIS and starts no character
        // of EUC-JP before a NUL.
        {"katakana after", {Encoding::Sjis, Encoding::Utf8}, nul + word + "\xA1" + nul, "utf8", word, 1},
    };
    for (const Case& c : cases) {
        PipelineOptions options;
        options.Encodings = c.List;
        options.Output = Format::Json;
        for (bool filter : {true, false}) {
            options.ScoreFilter = filter;
            options.MinLength = filter ? 0 : 4;
            std::vector<nlohmann::json> records = Records(Filtered(options, c.Input, 4096));
            auto it = std::find_if(records.begin(), records.end(),
                                   [&](const nlohmann::json& r) { return r["text"] == c.Text; });
            ASSERT_NE(it, records.end()) << c.Name << (filter ? "" : " --all-strings");
            EXPECT_EQ((*it)["encoding"], c.Label) << c.Name;
            EXPECT_EQ((*it)["offset"], c.Offset) << c.Name;
        }
    }
}

// A Windows string table: each string after its length as one UTF-16LE
// unit. Lengths of 0x20 and more read as characters and join their
// neighbours; each entry must still come out alone, whole, with its own
// bytes for a slot, wherever the blocks are cut. A string that merely
// starts with a character that counts the rest is no table.
TEST(Readings, StringTableEntriesComeOutAlone)
{
    const std::vector<std::string> entries = {
        "ファイルを開けませんでした。もう一度試してください。再試行しますか？",
        "保存", "設定を保存しました。次回の起動時から新しい設定が使われます。よろしいですか？",
        "\U0001F600を含む名前のファイルは、このバージョンでは開けません。ご了承ください。",
        "はい", "いいえ、あとで保存します。変更は失われませんが、閉じると失われます。"};
    std::string table = std::string(4, '\xFF') + std::string(2, '\0');
    std::vector<std::pair<uint64_t, std::string>> expected;
    for (const std::string& entry : entries) {
        std::string units = Encode("UTF-16LE", entry);
        table += static_cast<char>((units.size() / 2) & 0xFF);
        table += static_cast<char>((units.size() / 2) >> 8);
        expected.push_back({table.size(), entry});
        table += units;
    }
    table += std::string(4, '\0');
    PipelineOptions options;
    options.Encodings.assign(AllEncodings.begin(), AllEncodings.end());
    options.Output = Format::Json;
    for (bool filter : {true, false}) {
        options.ScoreFilter = filter;
        options.MinLength = filter ? 0 : 2;
        for (size_t block : {size_t{1}, size_t{7}, size_t{64}, table.size()}) {
            std::vector<std::pair<uint64_t, std::string>> found;
            for (const nlohmann::json& r : Records(Filtered(options, table, block))) {
                EXPECT_EQ(r["encoding"], "utf16le") << r.dump();
                EXPECT_EQ(r["slot"], r["length"]) << r.dump();
                found.push_back({r["offset"], r["text"]});
            }
            EXPECT_EQ(found, expected) << "block " << block << " filter " << filter;
        }
    }
    // A short entry whose neighbour reads as noise: the run that joins them
    // is dropped as a whole, the entry still comes out.
    std::string hangul;
    for (char32_t c = 0xB000; c < 0xB000 + 32 * 37; c += 37)
        hangul += Utf8(c);
    // NULs around it, so that the fast paths take it whole.
    std::string joined(256, '\0');
    joined += std::string_view("\x02\0", 2);
    joined += Encode("UTF-16LE", "保存");
    joined += std::string_view("\x20\0", 2);
    joined += Encode("UTF-16LE", hangul);
    joined.append(1024, '\0');
    PipelineOptions filtered = options;
    filtered.ScoreFilter = true;
    filtered.MinLength = 0;
    for (size_t block : {size_t{3}, joined.size()}) {
        std::vector<nlohmann::json> records = Records(Filtered(filtered, joined, block));
        ASSERT_EQ(records.size(), 1u) << "block " << block;
        EXPECT_EQ(records[0]["text"], "保存");
        EXPECT_EQ(records[0]["offset"], 258);
    }
    // One string after a unit that counts it, and no length or 0000 after
    // it: a control before a string matches its length by chance, and the
    // string is no table's entry; it reads as after any other control.
    const auto alone = [&](char before) {
        std::string bytes(1, before);
        bytes += '\0';
        bytes += Encode("UTF-16LE", "設定を保存");
        bytes += "\xFF\xFF";
        const std::vector<nlohmann::json> found = Records(Filtered(options, bytes, bytes.size()));
        EXPECT_EQ(found.size(), 1u) << int{before};
        return found.empty() ? nlohmann::json() : found[0];
    };
    EXPECT_EQ(alone('\x05'), alone('\x01'));
    // After a 0000 unit: " " is 0x20, and 32 characters follow.
    std::string text(1, ' ');
    text.append(32, 'a');
    text += "あ";
    std::vector<nlohmann::json> records =
        Records(Filtered(options, std::string(2, '\0') + Encode("UTF-16LE", text.substr(0, text.size() - 3)) +
                                      std::string(2, '\0'),
                         64));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["text"], text.substr(0, text.size() - 3));
}

// A name that is not UTF-8 keeps its bytes: JSON carries them in base64,
// TSV escapes each such byte.
TEST(Readings, FileNamesThatAreNotUtf8)
{
    PipelineOptions options;
    options.Output = Format::Json;
    std::string name = "\x83\x5C" "file.bin";
    std::vector<nlohmann::json> records = Records(Filtered(options, "text", 64, name));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["file"]["bytes"], "g1xmaWxlLmJpbg==");
    options.Output = Format::Tsv;
    EXPECT_EQ(Filtered(options, "text", 64, name),
              "file\toffset\tlength\tencoding\ttext\tslot\n\\x83\\\\file.bin\t0\t4\tsjis\ttext\t4\n");
}

} // namespace
