// The filter's evaluation set and its figures. Real strings from the message
// catalogs Debian ships (Japanese translations and their English originals)
// are encoded in each of the five encodings and put, NUL-terminated, at
// random offsets inside random bytes and inside machine code; pure random
// bytes and pure machine code hold no text at all. Measured per encoding:
// recall (the share of the strings put in that come out whole, as one record
// at their offset with their text) and junk (records per MiB of pure noise).
//
//   eval-set --code FILE [--catalogs DIR] [--out DIR] [--cli PATH] [--strings N]
//            [--noise MIB] [--min-score X] [--sample FILE N]
//
// Without --cli the strings are found in process by the real pipeline
// (EvalRun.h); with it, by `PATH -e all --format=json`. Both give the same
// records; the CLI measures the program a user runs.
#include "EvalRun.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace hiromoji;
using namespace hiromoji::eval;
namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path Catalogs = "/usr/share/locale/ja/LC_MESSAGES";
    fs::path Code, Out = "eval-out", Cli, Sample;
    size_t SampleSize = 0;
    size_t Strings = 2000;  // per encoding and surrounding
    size_t NoiseMiB = 8;    // of each kind of pure noise
    double MinScore = DefaultMinScore;
    size_t Show = 0; // examples of misses and junk to print
};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// --- The message catalogs -------------------------------------------------

struct Message {
    std::string Original, Translation;
};

// GNU .mo: a magic number, a count, and two tables of (length, offset) that
// point at the NUL-terminated originals and translations.
std::vector<Message> ReadMo(const fs::path& path)
{
    const std::string mo = ReadAll(path);
    const auto word = [&](size_t at, bool swap) -> uint32_t {
        if (at + 4 > mo.size())
            throw std::runtime_error(path.string() + ": truncated");
        uint32_t w;
        std::memcpy(&w, mo.data() + at, 4);
        return swap ? __builtin_bswap32(w) : w;
    };
    const uint32_t magic = word(0, false);
    if (magic != 0x950412DE && magic != 0xDE120495)
        throw std::runtime_error(path.string() + ": not a .mo file");
    const bool swap = magic == 0xDE120495;
    const uint32_t count = word(8, swap), originals = word(12, swap), translations = word(16, swap);
    const auto text = [&](uint32_t table, uint32_t i) {
        const uint32_t length = word(table + 8 * i, swap), offset = word(table + 8 * i + 4, swap);
        if (static_cast<uint64_t>(offset) + length > mo.size())
            throw std::runtime_error(path.string() + ": string out of range");
        return mo.substr(offset, length);
    };
    std::vector<Message> messages;
    std::string charset = "UTF-8";
    for (uint32_t i = 0; i < count; ++i) {
        Message m{text(originals, i), text(translations, i)};
        if (m.Original.empty()) {
            const size_t at = m.Translation.find("charset=");
            if (at != std::string::npos)
                charset = m.Translation.substr(at + 8, m.Translation.find_first_of(" \n;", at + 8) - at - 8);
            continue;
        }
        if (const size_t context = m.Original.find('\x04'); context != std::string::npos)
            m.Original.erase(0, context + 1);
        if (charset != "UTF-8" && charset != "utf-8") {
            std::string utf8;
            if (!Convert("UTF-8", charset.c_str(), m.Translation, utf8))
                continue;
            m.Translation = utf8;
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

uint64_t CountCharacters(std::string_view utf8)
{
    uint64_t n = 0;
    for (char c : utf8)
        n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    return n;
}

bool IsAsciiOnly(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

// The lines of every message (plural forms and lines apart), as strings that
// the filter should keep: Japanese of 2 characters and more, English of 4.
struct Catalog {
    std::vector<std::string> Japanese, English;
};

void AddLines(std::string_view message, bool japanese, std::set<std::string>& into)
{
    size_t start = 0;
    for (size_t at = 0; at <= message.size(); ++at) {
        if (at < message.size() && message[at] != '\0' && message[at] != '\n')
            continue;
        std::string line(message.substr(start, at - start));
        start = at + 1;
        const bool control = std::any_of(line.begin(), line.end(), [](char c) {
            return (static_cast<uint8_t>(c) < 0x20 && c != '\t') || c == 0x7F;
        });
        if (line.empty() || control || IsAsciiOnly(line) == japanese)
            continue;
        if (CountCharacters(line) >= (japanese ? 2u : 4u))
            into.insert(line);
    }
}

Catalog ReadCatalogs(const fs::path& dir)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".mo")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::set<std::string> japanese, english;
    for (const fs::path& file : files) {
        for (const Message& m : ReadMo(file)) {
            AddLines(m.Translation, true, japanese);
            AddLines(m.Original, false, english);
        }
    }
    return {{japanese.begin(), japanese.end()}, {english.begin(), english.end()}};
}

// --- The set --------------------------------------------------------------

struct Truth {
    uint64_t Offset;
    std::string Text;
};

struct Piece {
    Encoding Source;
    std::string Surrounding; // "random" or "code"
    std::string Bytes;
    std::vector<Truth> Strings;
};

std::string RandomBytes(std::mt19937_64& random, size_t n)
{
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

std::string CodeBytes(const std::string& code, std::mt19937_64& random, size_t n)
{
    std::string out;
    size_t at = random() % code.size();
    while (out.size() < n) {
        const size_t take = std::min(n - out.size(), code.size() - at);
        out.append(code, at, take);
        at = 0;
    }
    return out;
}

constexpr size_t Slot = 1024; // bytes of surroundings for each string

Piece MakePiece(const Catalog& catalog, Encoding e, const std::string& surrounding,
                const std::string& code, size_t strings, uint64_t seed)
{
    std::mt19937_64 random(seed);
    Piece piece{e, surrounding, {}, {}};
    piece.Bytes = surrounding == "random" ? RandomBytes(random, strings * Slot) : CodeBytes(code, random, strings * Slot);
    const size_t nul = IsUtf16(e) ? 2 : 1;
    for (size_t i = 0; i < strings;) {
        const bool japanese = random() % 4 != 0;
        const auto& pool = japanese ? catalog.Japanese : catalog.English;
        const std::string& text = pool[random() % pool.size()];
        auto encoded = Encode(e, text);
        if (!encoded || encoded->first.size() + 2 * nul > Slot)
            continue;
        const std::string& bytes = encoded->first;
        const size_t room = Slot - bytes.size() - 2 * nul;
        const size_t at = i * Slot + random() % (room + 1);
        piece.Bytes.replace(at, nul, nul, '\0');
        piece.Bytes.replace(at + nul, bytes.size(), bytes);
        piece.Bytes.replace(at + nul + bytes.size(), nul, nul, '\0');
        piece.Strings.push_back({at + nul, encoded->second});
        ++i;
    }
    return piece;
}

// --- Finding the strings --------------------------------------------------

std::vector<Found> FindWithCli(const fs::path& cli, const fs::path& file, bool filter, double minScore)
{
    std::string command = "'";
    command.append(cli.string()).append("' -q -e all --format=json");
    if (!filter)
        command += " --all-strings";
    else if (minScore != DefaultMinScore)
        command += " --min-score=" + std::to_string(minScore);
    command += " '" + file.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    std::vector<Found> records;
    std::string line;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        line += buffer;
        if (line.back() != '\n')
            continue;
        const nlohmann::json j = nlohmann::json::parse(line);
        const std::optional<Encoding> e = FindEncoding(j.at("encoding").get<std::string>());
        if (!e)
            throw std::runtime_error("unknown encoding in " + line);
        records.push_back({j.at("offset"), j.at("length"), j.at("text"), *e, j.value("score", 0.0)});
        line.clear();
    }
    if (pclose(pipe) != 0)
        throw std::runtime_error(command + " failed");
    return records;
}

std::string Quote(std::string_view s)
{
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// With oneByteOn, a record with the string's text one byte after its
// offset counts too: UTF-16BE text of ASCII is also UTF-16LE from its second
// byte, and the overlap rule may give it to that reading, which prints the
// same line.
double Recall(const std::vector<Truth>& truth, const std::vector<Found>& records, size_t show = 0,
              bool oneByteOn = false)
{
    std::map<uint64_t, const Found*> byOffset;
    for (const Found& r : records)
        byOffset[r.Offset] = &r;
    const auto textAt = [&](uint64_t offset, const std::string& text) {
        auto it = byOffset.find(offset);
        return it != byOffset.end() && it->second->Text == text;
    };
    size_t found = 0;
    for (const Truth& t : truth) {
        const bool hit = textAt(t.Offset, t.Text) || (oneByteOn && textAt(t.Offset + 1, t.Text));
        found += hit;
        if (!hit && show > 0) {
            --show;
            std::printf("  missed %s at %llu:", Quote(t.Text).c_str(), static_cast<unsigned long long>(t.Offset));
            for (auto r = byOffset.lower_bound(t.Offset > 600 ? t.Offset - 600 : 0);
                 r != byOffset.end() && r->first < t.Offset + t.Text.size() * 2 + 4; ++r)
                std::printf(" [%s %llu+%llu %s]", Name(r->second->Source), static_cast<unsigned long long>(r->first),
                            static_cast<unsigned long long>(r->second->Length), Quote(r->second->Text).c_str());
            std::printf("\n");
        }
    }
    return truth.empty() ? 0 : 100.0 * static_cast<double>(found) / static_cast<double>(truth.size());
}

// --- The report -----------------------------------------------------------

struct Finder {
    const Options& Opt;
    std::vector<Found> operator()(const fs::path& file, const std::string& bytes, const std::vector<Encoding>& encodings,
                                  bool filter) const
    {
        if (!Opt.Cli.empty())
            return FindWithCli(Opt.Cli, file, filter, Opt.MinScore);
        return FindStrings(bytes, EvalOptions(encodings, filter, Opt.MinScore));
    }
};

void ReportRecall(const Options& opt, const Finder& find, const Catalog& catalog,
                  const std::string& code)
{
    std::printf("recall, %%: strings put in that come out whole (%zu per encoding and surrounding)\n", opt.Strings);
    std::printf("%-9s %12s %12s %12s %12s\n", "encoding", "random", "code", "random-off", "code-off");
    std::string lines; // the filter's figures again, counting the same line one byte on
    for (Encoding e : AllEncodings) {
        std::printf("%-9s", Name(e));
        lines += std::string(Name(e)) + std::string(10 - std::strlen(Name(e)), ' ');
        double figures[4];
        int column = 0;
        for (const char* surrounding : {"random", "code"}) {
            const Piece piece = MakePiece(catalog, e, surrounding, code, opt.Strings,
                                          1000 + 10 * static_cast<uint64_t>(e) + (surrounding[0] == 'c'));
            const fs::path file = opt.Out / (std::string(Name(e)) + "-" + surrounding + ".bin");
            WriteAll(file, piece.Bytes);
            nlohmann::json truth = nlohmann::json::array();
            for (const Truth& t : piece.Strings)
                truth.push_back({{"offset", t.Offset}, {"encoding", Name(e)}, {"text", t.Text}});
            WriteAll(fs::path(file).replace_extension(".truth.json"), truth.dump(1));
            const std::vector<Found> kept = find(file, piece.Bytes, {AllEncodings.begin(), AllEncodings.end()}, true);
            figures[column] = Recall(piece.Strings, kept, opt.Show);
            char figure[16];
            std::snprintf(figure, sizeof figure, " %12.2f", Recall(piece.Strings, kept, 0, true));
            lines += figure;
            figures[column + 2] = Recall(piece.Strings, find(file, piece.Bytes, {AllEncodings.begin(), AllEncodings.end()}, false));
            ++column;
        }
        for (double f : figures)
            std::printf(" %12.2f", f);
        std::printf("\n");
        lines += "\n";
    }
    std::printf("\nrecall as lines of output, %%: the same text one byte on counts too (UTF-16BE read as UTF-16LE)\n");
    std::printf("%-9s %12s %12s\n%s", "encoding", "random", "code", lines.c_str());
}

// The strings of each kind of pure noise that -e all finds without the
// filter: what the signals are measured on too.
using NoiseStrings = std::array<std::vector<std::string>, 2>;

NoiseStrings ReportJunk(const Options& opt, const Finder& find, const std::string& code)
{
    NoiseStrings unfiltered;
    std::mt19937_64 random(7);
    const size_t size = opt.NoiseMiB << 20;
    const std::string noise[2] = {RandomBytes(random, size), code.substr(0, std::min(size, code.size()))};
    const char* names[2] = {"random", "code"};
    std::printf("\njunk: records per MiB of pure noise (%zu MiB of each)\n", opt.NoiseMiB);
    std::printf("%-9s %12s %12s %12s %12s\n", "-e", "random", "code", "random-off", "code-off");
    std::vector<std::pair<std::string, std::vector<Encoding>>> lists = {{"all", {AllEncodings.begin(), AllEncodings.end()}}};
    if (opt.Cli.empty())
        for (Encoding e : AllEncodings)
            lists.push_back({Name(e), {e}});
    for (const auto& [label, encodings] : lists) {
        double figures[4];
        for (int k = 0; k < 2; ++k) {
            const fs::path file = opt.Out / (std::string(names[k]) + ".bin");
            if (label == "all")
                WriteAll(file, noise[k]);
            const double mib = static_cast<double>(noise[k].size()) / (1 << 20);
            const std::vector<Found> junk = find(file, noise[k], encodings, true);
            figures[k] = static_cast<double>(junk.size()) / mib;
            for (size_t i = 0; label == "all" && i < std::min(opt.Show, junk.size()); ++i)
                std::printf("  %s junk [%s %s %.3f]\n", names[k], Name(junk[i].Source), Quote(junk[i].Text).c_str(),
                            junk[i].Score);
            std::vector<Found> all = find(file, noise[k], encodings, false);
            figures[k + 2] = static_cast<double>(all.size()) / mib;
            if (label == "all")
                for (Found& r : all)
                    unfiltered[k].push_back(std::move(r.Text));
        }
        std::printf("%-9s %12.1f %12.1f %12.0f %12.0f\n", label.c_str(), figures[0], figures[1], figures[2], figures[3]);
    }
    return unfiltered;
}

// What each signal gives on average, in log-odds: to the catalogs' lines
// (NUL-ended) and to the strings that pure noise holds without the filter
// (every 16th of them; their ending taken as any other byte). A signal
// weighs the more the farther apart text and noise put it.
void ReportSignals(const Catalog& catalog, const NoiseStrings& noise)
{
    const auto mean = [](const std::vector<std::string>& texts, size_t step, Ending ending) {
        ScoreParts sum{};
        size_t n = 0;
        for (size_t i = 0; i < texts.size(); i += step, ++n) {
            const ScoreParts parts = Explain(texts[i], ending);
            for (size_t k = 0; k < Signal::Count; ++k)
                sum[k] += parts[k];
        }
        for (double& part : sum)
            part /= static_cast<double>(std::max<size_t>(n, 1));
        return sum;
    };
    std::vector<ScoreParts> columns = {mean(catalog.Japanese, 1, Ending::Terminator),
                                       mean(catalog.English, 1, Ending::Terminator)};
    for (const std::vector<std::string>& texts : noise)
        columns.push_back(mean(texts, 16, Ending::Other));
    std::printf("\nsignals: mean log-odds, the catalogs' lines against the strings of pure noise (-e all, "
                "no filter)\n%-11s %9s %9s %9s %9s\n",
                "signal", "japanese", "english", "random", "code");
    for (size_t k = 0; k < Signal::Count; ++k)
        std::printf("%-11s %9.2f %9.2f %9.2f %9.2f\n", SignalNames[k], columns[0][k], columns[1][k], columns[2][k],
                    columns[3][k]);
}

void ReportKept(const Options& opt, const Catalog& catalog)
{
    std::printf("\nkept by the filter alone, %% of the catalogs' lines\n");
    std::printf("%-9s %8s %12s %12s\n", "lines", "count", "NUL-ended", "other end");
    const FilterRule rule{opt.MinScore, 0};
    for (const auto* pool : {&catalog.Japanese, &catalog.English}) {
        size_t nul = 0, other = 0;
        std::mt19937_64 random(3);
        for (const std::string& s : *pool) {
            const uint64_t n = CountCharacters(s);
            const bool kept = Keep(rule, s, n, Score(s, Ending::Terminator));
            nul += kept;
            if (!kept && random() % 8 == 0 && opt.Show > 0)
                std::printf("  dropped %s %.3f\n", Quote(s).c_str(), Score(s, Ending::Terminator));
            other += Keep(rule, s, n, Score(s, Ending::Other));
        }
        const double total = static_cast<double>(pool->size());
        std::printf("%-9s %8zu %12.2f %12.2f\n", pool == &catalog.Japanese ? "japanese" : "english", pool->size(),
                    100.0 * static_cast<double>(nul) / total, 100.0 * static_cast<double>(other) / total);
    }
}

// The share of `lines` that come out as a record with exactly their text.
double Kept(const std::set<std::string>& lines, const std::vector<Found>& records)
{
    std::set<std::string> texts;
    for (const Found& r : records)
        texts.insert(r.Text);
    size_t kept = 0;
    for (const std::string& line : lines)
        kept += texts.count(line);
    return lines.empty() ? 0 : 100.0 * static_cast<double>(kept) / static_cast<double>(lines.size());
}

// A Windows program's string table: blocks of 16 slots, each string after
// its length as one UTF-16LE unit, one slot in 8 unused (a 0000 length; IDs
// are mostly given in runs, so most blocks are full); blocks one
// after the other with up to 3 units of zero padding, among random bytes. A
// length of 32 or more reads as a character and joins two strings into one,
// as in real files.
std::pair<std::string, std::set<std::string>> StringTable(const Catalog& catalog)
{
    std::mt19937_64 random(9);
    std::string table = RandomBytes(random, 4096);
    std::set<std::string> lines;
    size_t next = 0;
    auto put = [&](uint16_t unit) {
        table += static_cast<char>(unit & 0xFF);
        table += static_cast<char>(unit >> 8);
    };
    while (next < catalog.Japanese.size() && lines.size() < 4000) {
        for (int slot = 0; slot < 16; ++slot) {
            std::optional<std::pair<std::string, std::string>> encoded;
            while (random() % 8 != 0 && !encoded && next < catalog.Japanese.size()) {
                encoded = Encode(Encoding::Utf16Le, catalog.Japanese[next]);
                next += 3;
                if (encoded && encoded->first.size() > 2 * 0x7FFF)
                    encoded.reset();
            }
            if (!encoded) {
                put(0);
                continue;
            }
            put(static_cast<uint16_t>(encoded->first.size() / 2));
            table += encoded->first;
            lines.insert(encoded->second);
        }
        for (uint64_t pad = random() % 4; pad > 0; --pad)
            put(0);
    }
    table += RandomBytes(random, 4096);
    return {table, lines};
}

// Real strings in real files: the Japanese lines of 2 characters and more of
// each catalog, found in the .mo file itself (UTF-8, NUL-ended, beside hash
// tables and offsets), and all of them in a UTF-16LE string table.
void ReportRealFiles(const Options& opt, const Finder& find, const Catalog& catalog)
{
    const std::vector<Encoding> all(AllEncodings.begin(), AllEncodings.end());
    std::printf("\nreal files: %% of the Japanese lines (2+ characters) that come out whole, -e all\n");
    std::printf("%-28s %8s %10s %10s\n", "file", "lines", "filter", "all");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(opt.Catalogs))
        if (entry.path().extension() == ".mo")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    size_t lines = 0;
    double on = 0, off = 0;
    for (const fs::path& file : files) {
        std::set<std::string> japanese, english;
        for (const Message& m : ReadMo(file))
            AddLines(m.Translation, true, japanese);
        const std::string bytes = ReadAll(file);
        const double n = static_cast<double>(japanese.size());
        on += n * Kept(japanese, find(file, bytes, all, true));
        off += n * Kept(japanese, find(file, bytes, all, false));
        lines += japanese.size();
    }
    std::printf("%-28s %8zu %10.2f %10.2f\n", "the .mo files, together", lines, on / static_cast<double>(lines),
                off / static_cast<double>(lines));
    const auto [table, japanese] = StringTable(catalog);
    const fs::path file = opt.Out / "string-table.bin";
    WriteAll(file, table);
    std::printf("%-28s %8zu %10.2f %10.2f\n", "a UTF-16LE string table", japanese.size(),
                Kept(japanese, find(file, table, all, true)), Kept(japanese, find(file, table, all, false)));
}

// A small fixture for the tests: N lines drawn from the catalogs, three
// Japanese to one English.
void WriteSample(const Catalog& catalog, const fs::path& path, size_t n)
{
    std::mt19937_64 random(5);
    std::set<std::string> picked;
    while (picked.size() < n) {
        const auto& pool = random() % 4 != 0 ? catalog.Japanese : catalog.English;
        const std::string& s = pool[random() % pool.size()];
        if (s.size() <= 200)
            picked.insert(s);
    }
    std::string text;
    for (const std::string& s : picked)
        text += s + "\n";
    WriteAll(path, text);
}

Options Parse(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--catalogs")
            opt.Catalogs = value();
        else if (arg == "--code")
            opt.Code = value();
        else if (arg == "--out")
            opt.Out = value();
        else if (arg == "--cli")
            opt.Cli = fs::absolute(value());
        else if (arg == "--strings")
            opt.Strings = std::stoul(value());
        else if (arg == "--noise")
            opt.NoiseMiB = std::stoul(value());
        else if (arg == "--show")
            opt.Show = std::stoul(value());
        else if (arg == "--min-score")
            opt.MinScore = std::stod(value());
        else if (arg == "--sample") {
            opt.Sample = value();
            opt.SampleSize = std::stoul(value());
        } else
            throw std::runtime_error("unknown argument " + arg);
    }
    if (opt.Code.empty() && opt.Sample.empty())
        throw std::runtime_error("--code FILE (machine code, e.g. .text sections) is needed");
    return opt;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options opt = Parse(argc, argv);
        const Catalog catalog = ReadCatalogs(opt.Catalogs);
        if (!opt.Sample.empty()) {
            WriteSample(catalog, opt.Sample, opt.SampleSize);
            return 0;
        }
        fs::create_directories(opt.Out);
        const std::string code = ReadAll(opt.Code);
        std::printf("catalogs: %zu Japanese and %zu English lines; min score %.2f; %s\n\n", catalog.Japanese.size(),
                    catalog.English.size(), opt.MinScore, opt.Cli.empty() ? "in process" : opt.Cli.c_str());
        const Finder find{opt};
        ReportRecall(opt, find, catalog, code);
        const NoiseStrings noise = ReportJunk(opt, find, code);
        ReportKept(opt, catalog);
        ReportSignals(catalog, noise);
        ReportRealFiles(opt, find, catalog);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "eval-set: %s\n", e.what());
        return 1;
    }
    return 0;
}
