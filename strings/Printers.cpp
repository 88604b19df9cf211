#include "Printers.h"

#include "Iconv.h"

#include "hiromoji/Scan.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <optional>

namespace hiromoji {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD

size_t Utf8Length(uint8_t lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// The length of the valid UTF-8 sequence at the start of `s`, 0 if there is none.
size_t ValidUtf8At(std::string_view s)
{
    auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    if (b(0) < 0x80)
        return 1;
    size_t n = b(0) >= 0xC2 && b(0) <= 0xDF ? 2 : b(0) >= 0xE0 && b(0) <= 0xEF ? 3 : b(0) >= 0xF0 && b(0) <= 0xF4 ? 4 : 0;
    if (n == 0 || s.size() < n)
        return 0;
    for (size_t i = 1; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80)
            return 0;
    uint32_t second = b(1);
    if ((b(0) == 0xE0 && second < 0xA0) || (b(0) == 0xED && second > 0x9F) || (b(0) == 0xF0 && second < 0x90) ||
        (b(0) == 0xF4 && second > 0x8F))
        return 0;
    return n;
}

bool IsUtf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        size_t n = ValidUtf8At(s.substr(i));
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Text is mostly bytes that JSON takes as they are: those go in stretches.
void JsonEscape(std::string_view text, std::string& out)
{
    const auto plain = [](char c) { return c != '"' && c != '\\' && static_cast<uint8_t>(c) >= 0x20; };
    for (size_t i = 0; i < text.size(); ++i) {
        size_t end = i;
        while (end < text.size() && plain(text[end]))
            ++end;
        out.append(text, i, end - i);
        if (end == text.size())
            return;
        i = end;
        const char c = text[i];
        auto u = static_cast<uint8_t>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static const char* named[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
            if (u >= 8 && u <= 13 && named[u - 8] != nullptr) {
                out += named[u - 8];
            } else {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", u);
                out += escape;
            }
        } else {
            out += c;
        }
    }
}

std::string Base64(std::string_view bytes)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<uint8_t>(bytes[i + 2]);
        for (size_t k = 0; k < 4; ++k)
            out += i + k <= bytes.size() ? digits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// TSV keeps every field on its line: tab, line feed, carriage return and
// backslash are escaped, and so is any byte of a name that is not UTF-8.
void TsvEscape(std::string_view text, std::string& out, bool checkUtf8)
{
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        size_t n = checkUtf8 ? ValidUtf8At(text.substr(i)) : 1;
        if (c == '\t' || c == '\n' || c == '\r' || c == '\\') {
            out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\\\";
            n = 1;
        } else if (n == 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<uint8_t>(c));
            out += escape;
            n = 1;
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
}

void AppendNumber(std::string& out, uint64_t n)
{
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, n).ptr);
}

// As printf's "%.3f": rounded from the double's exact value.
void AppendScore(std::string& out, double score)
{
    char text[32];
    out.append(text, std::to_chars(text, text + sizeof text, score, std::chars_format::fixed, 3).ptr);
}

void Put(TextWriter& out, std::string_view bytes)
{
    out.Append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Writes the held text, recoded when the record's text is not in the form wanted.
bool PutText(HeldText& text, Recoder* recoder, TextWriter& out)
{
    std::string converted;
    return text.ForEach([&](std::string_view piece) {
        if (recoder == nullptr) {
            Put(out, piece);
            return;
        }
        converted.clear();
        recoder->Convert(piece, converted);
        Put(out, converted);
    });
}

class LinePrinter final : public Printer {
public:
    LinePrinter(const PipelineOptions& options, const Cp932& tables)
        : Options(options), ToUtf8(tables, true), ToSjis(tables, false)
    {
    }

    void BeginFile(std::string_view name, TextWriter&) override { Name = name; }

    void Print(const Record& record, HeldText& text, bool utf8, TextWriter& out) override
    {
        std::string prefix;
        if (Options.FileNames)
            prefix.append(Name).append(": ");
        if (Options.Radix != 0) {
            char number[32];
            const char* format = Options.Radix == 'x' ? "%8" PRIx64 " " : Options.Radix == 'o' ? "%8" PRIo64 " " : "%8" PRIu64 " ";
            std::snprintf(number, sizeof number, format, record.Offset);
            prefix += number;
        }
        Put(out, prefix);
        bool wantUtf8 = Options.Writes == TextEncoding::Utf8;
        PutText(text, utf8 == wantUtf8 ? nullptr : wantUtf8 ? &ToUtf8 : &ToSjis, out);
        if (record.Terminated || !Options.Encodings.empty())
            out.Put(0x0A);
    }

    uint64_t Unrepresentable() const override { return ToSjis.Unrepresentable(); }

private:
    const PipelineOptions& Options;
    std::string Name;
    Recoder ToUtf8, ToSjis;
};

// The fields of TSV and JSON, in their order.
class FieldPrinter final : public Printer {
public:
    FieldPrinter(const PipelineOptions& options, const Cp932& tables)
        : Json(options.Output == Format::Json), Scores(!options.Encodings.empty()), ToUtf8(tables, true)
    {
    }

    void BeginFile(std::string_view name, TextWriter& out) override
    {
        NameField.clear();
        if (!Json) {
            TsvEscape(name, NameField, true);
        } else if (IsUtf8(name)) {
            NameField += '"';
            JsonEscape(name, NameField);
            NameField += '"';
        } else {
            NameField.append("{\"bytes\":\"").append(Base64(name)).append("\"}");
        }
        if (!Json && !HeaderDone) {
            Put(out, Scores ? "file\toffset\tlength\tencoding\ttext\tslot\tscore\n"
                            : "file\toffset\tlength\tencoding\ttext\tslot\n");
            HeaderDone = true;
        }
    }

    // The text streams between the fields before it and the one after it,
    // so a long string never has to be in memory whole.
    void Print(const Record& record, HeldText& text, bool utf8, TextWriter& out) override
    {
        Line.clear();
        Head(record);
        text.ForEach([&](std::string_view piece) {
            if (!utf8) {
                Converted.clear();
                ToUtf8.Convert(piece, Converted);
                piece = Converted;
            }
            if (Json)
                JsonEscape(piece, Line);
            else
                TsvEscape(piece, Line, false);
            // A long text goes out as it comes, not whole.
            if (Line.size() >= 64 * 1024) {
                Put(out, Line);
                Line.clear();
            }
        });
        Tail(record);
        Put(out, Line);
    }

    uint64_t Unrepresentable() const override { return 0; }

private:
    // The text around a record's fields, by format: before each field, and
    // the record's end. JSON leaves out a score that is not there; TSV keeps
    // its column, empty.
    struct Framing {
        const char *Open, *Offset, *Length, *Encoding, *Text, *Slot, *Score, *Close;
        bool EmptyScore;
    };
    static constexpr Framing JsonFraming{"{\"file\":", ",\"offset\":", ",\"length\":", ",\"encoding\":\"",
                                         "\",\"text\":\"", "\",\"slot\":", ",\"score\":", "}\n", false};
    static constexpr Framing TsvFraming{"", "\t", "\t", "\t", "\t", "\t", "\t", "\n", true};

    void Head(const Record& r)
    {
        const Framing& f = Json ? JsonFraming : TsvFraming;
        Line.append(f.Open).append(NameField).append(f.Offset);
        AppendNumber(Line, r.Offset);
        Line += f.Length;
        AppendNumber(Line, r.Length);
        Line.append(f.Encoding).append(EncodingName(r.Source)).append(f.Text);
    }

    void Tail(const Record& r)
    {
        const Framing& f = Json ? JsonFraming : TsvFraming;
        Line += f.Slot;
        AppendNumber(Line, r.Slot);
        if (Scores && (r.Score || f.EmptyScore)) {
            Line += f.Score;
            if (r.Score)
                AppendScore(Line, *r.Score);
        }
        Line += f.Close;
    }

    bool Json, Scores;
    bool HeaderDone = false;
    std::string NameField; // the file's field, escaped once for each file
    std::string Line, Converted;
    Recoder ToUtf8;
};

// The code point of one UTF-8 character of n bytes (its lead's length),
// nullopt when the bytes are not its one valid form: "\xE3\x81\x82" is
// U+3042, "\xE0\x81\x82" (an overlong form) none.
std::optional<char32_t> OneCodePoint(std::string_view c)
{
    if (c.empty() || ValidUtf8At(c) != c.size())
        return std::nullopt;
    return static_cast<char32_t>(SingleCodePoint(c));
}

} // namespace

// Code page 932 maps only characters of the BMP, and each of them from the
// first byte or pair that has it (a few characters have two pairs).
ZeroedVector<uint16_t> SjisCodes(const Cp932& tables)
{
    ZeroedVector<uint16_t> codes(0x10000); // written at the characters of CP932 only
    const auto add = [&](std::string_view utf8, uint16_t code) {
        const std::optional<char32_t> cp = OneCodePoint(utf8);
        if (cp && *cp < codes.size() && codes[*cp] == 0)
            codes[*cp] = code;
    };
    for (int b = 1; b < 256; ++b)
        add(tables.ByteUtf8[b], static_cast<uint16_t>(b));
    for (int code = 0x100; code < 65536; ++code)
        if (tables.Assigned[code])
            add(tables.PairUtf8[code], static_cast<uint16_t>(code));
    return codes;
}

Recoder::Recoder(const Cp932& tables, bool toUtf8) : Tables(tables), ToUtf8(toUtf8)
{
    if (!toUtf8 && tables.Codes.empty())
        Own = SjisCodes(tables);
}

void Recoder::Convert(std::string_view piece, std::string& out)
{
    std::string joined;
    if (!Carry.empty()) {
        joined = Carry;
        joined.append(piece);
        piece = joined;
        Carry.clear();
    }
    if (ToUtf8)
        FromSjis(piece, out);
    else
        FromUtf8(piece, out);
}

void Recoder::FromSjis(std::string_view bytes, std::string& out)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<uint8_t>(bytes[i]);
        if (!IsLeadByte(b)) {
            const std::string& utf8 = Tables.ByteUtf8[b];
            out += utf8.empty() ? std::string(Replacement) : utf8;
            continue;
        }
        if (i + 1 == bytes.size()) {
            Carry.assign(1, static_cast<char>(b));
            return;
        }
        const std::string_view utf8 = Tables.PairUtf8[b << 8 | static_cast<uint8_t>(bytes[++i])];
        out += utf8.empty() ? Replacement : utf8;
    }
}

void Recoder::FromUtf8(std::string_view bytes, std::string& out)
{
    const ZeroedVector<uint16_t>& codes = Tables.Codes.empty() ? Own : Tables.Codes;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = Utf8Length(static_cast<uint8_t>(bytes[i]));
        if (i + n > bytes.size()) {
            Carry.assign(bytes.substr(i));
            return;
        }
        const std::optional<char32_t> cp = OneCodePoint(bytes.substr(i, n));
        const uint16_t code = cp && *cp < codes.size() ? codes[*cp] : 0;
        if (code >= 0x100) {
            out += static_cast<char>(code >> 8);
            out += static_cast<char>(code);
        } else if (code != 0) {
            out += static_cast<char>(code);
        } else {
            out += '?';
            ++Missing;
        }
        i += n;
    }
}

std::unique_ptr<Printer> MakePrinter(const PipelineOptions& options, const Cp932& tables)
{
    if (options.Output == Format::Text)
        return std::make_unique<LinePrinter>(options, tables);
    return std::make_unique<FieldPrinter>(options, tables);
}

} // namespace hiromoji
