/*
 * Joins one scanner and one printer through Parts, which is the scanner's sink. Each string the
 * scanner finds comes back through Found, is filtered by Keep, and is printed to the writer that
 * the latest BeginFile, Scan or EndFile passed in. The run's failure is the scanner's, and once it
 * has one no further string is printed.
 */
#include "Pipeline.h"

#include "Printers.h"
#include "Scanners.h"

namespace hiromoji {

std::shared_ptr<const StringTables> LoadStringTables(const std::vector<Encoding>& encodings, std::string& error)
{
    auto tables = std::make_shared<StringTables>();
    if (!LoadTables(encodings, *tables, error))
        return nullptr;
    return tables;
}

struct Pipeline::Parts final : StringSink {
    Parts(const PipelineOptions& options, std::shared_ptr<const StringTables> tables)
        : Options(options), Tables(std::move(tables)), Print(MakePrinter(Options, Tables->Cp)),
          Scanner(MakeScanner(Options, *Tables, *this))
    {
    }

    // Kept or dropped by length and content; the scanner of -e has already
    // dropped what does not read as text. An empty line is a line of the
    // text format, but no record of TSV or JSON.
    bool Keep(const Record& record, const HeldText& text) const
    {
        // With MinLength 3, a record of 2 characters is dropped, as is a record that is not wide
        // when JapaneseOnly is set.
        if (record.Characters < Options.MinLength || (Options.JapaneseOnly && !record.Wide))
            return false;
        return !text.Empty() || Options.Output == Format::Text;
    }

    void Found(const Record& record, HeldText& text, bool utf8) override
    {
        if (Fault() || !Keep(record, text))
            return;
        Print->Print(record, text, utf8, *Out);
    }

    std::optional<RunFailure> Fault() const { return Scanner->Failure(); }

    // Declaration order matters: Print and Scanner are built from Options and Tables, so those
    // must be initialised first.
    const PipelineOptions Options;
    std::shared_ptr<const StringTables> Tables;
    std::unique_ptr<Printer> Print;
    std::unique_ptr<StringScanner> Scanner;
    TextWriter* Out = nullptr;
};

Pipeline::Pipeline(const PipelineOptions& options, std::shared_ptr<const StringTables> tables)
    : P(std::make_unique<Parts>(options, std::move(tables)))
{
}

Pipeline::~Pipeline() = default;

void Pipeline::BeginFile(const FileName& name, TextWriter& out)
{
    // Found writes through Out, so each entry sets it before the scanner can report a string.
    P->Out = &out;
    // Standard input is named "-".
    P->Print->BeginFile(name.Standard ? "-" : name.Path, out);
    P->Scanner->BeginFile();
}

void Pipeline::Scan(const uint8_t* block, size_t n, TextWriter& out)
{
    P->Out = &out;
    P->Scanner->Scan(block, n);
}

void Pipeline::EndFile(TextWriter& out)
{
    P->Out = &out;
    P->Scanner->EndFile();
}

std::optional<RunFailure> Pipeline::Failure() const { return P->Fault(); }

uint64_t Pipeline::Unrepresentable() const { return P->Print->Unrepresentable(); }

} // namespace hiromoji
