/*
 * Turns the command line into Settings and generates the help text, the option-name list and a
 * bash completion script, all from the one Options table. ParseOptions builds getopt_long's
 * long-option array and short-option string from that table. It passes each option through Apply,
 * turns getopt_long's error returns into messages with GetoptError, and collects the operands as
 * inputs. It then refuses conflicting pairs. SettleDefaults must run after it: it derives the
 * written encoding, line ending, minimum length and the split of threads from what was given and
 * from where the text goes.
 */
#include "Options.h"

#include "Reporter.h"
#include "hiromoji/Kernels.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sched.h>
#include <string_view>
#include <thread>
#include <utility>

namespace hiromoji::cli {

namespace {

// Codes start at 256 so that they cannot equal any short option's character, which getopt_long
// also returns; HasShort relies on this split.
enum OptionCode {
    Japanese = 256,
    Valid,
    Kana,
    Utf8,
    Lf,
    FormatOption,
    Sjis,
    AllStrings,
    MinScore,
    Progress,
    Include,
    Exclude,
    ExcludeDir,
    Kernel,
    Completion,
    ListOptions,
};

// Upper bound that Apply enforces for -j; with it, the count always fits the unsigned Jobs field.
constexpr uint64_t MaxJobs = 1024;

// The words that completion offers for -e; they are the names that ParseEncodings accepts.
constexpr const char* EncodingList = "sjis eucjp utf8 utf16le utf16be all";

// One row per option; a new option is a row here and a case in Apply.
constexpr OptionSpec Options[] = {
    {"output", 'o', "FILE", "write the text to FILE (default: standard output)", ValueHint::Files},
    {"encoding", 'e', "LIST",
     "find the strings of each encoding in LIST, comma-separated: sjis, eucjp, utf8, utf16le, utf16be, or all "
     "for the five; of strings that overlap, a string table's entry is kept first, then the one with the higher "
     "score, then the longer, then the earlier in LIST; the output is then UTF-8 with LF",
     ValueHint::WordList, EncodingList},
    {"min-len", 'n', "N", "keep only strings of at least N characters (a pair or a tab is one)"},
    {"radix", 't', "x|d|o", "print each string's input offset first, in hex, decimal or octal", ValueHint::Words,
     "x d o"},
    {"format", FormatOption, "text|tsv|json",
     "write lines (text), a table with a header (tsv) or JSON Lines (json) with each string's file, offset, "
     "length, encoding, text and slot (and score under -e)",
     ValueHint::Words, "text tsv json"},
    {"japanese", Japanese, nullptr, "keep only strings that hold a double-byte character"},
    {"valid", Valid, nullptr,
     "take a pair only when it is an assigned character of code page 932; this changes what counts as "
     "text: the lead byte of any other pair is dropped and the next byte taken on its own"},
    {"kana", Kana, nullptr, "keep single half-width katakana bytes (0xA1-0xDF) as characters"},
    {"all-strings", AllStrings, nullptr, "under -e, keep every string found, not only those that read as text"},
    {"min-score", MinScore, "X", "under -e, keep the strings that score at least X (0 to 1) as text"},
    {"utf8", Utf8, nullptr, "write UTF-8 instead of Shift-JIS; a pair that maps to nothing becomes U+FFFD"},
    {"sjis", Sjis, nullptr,
     "write Shift-JIS with CR LF, under -e or on a terminal too; a character it cannot hold becomes '?'"},
    {"lf", Lf, nullptr, "end lines with LF instead of CR LF"},
    {"print-file-name", 'f', nullptr, "print \"NAME: \" before each string"},
    {"recursive", 'r', nullptr,
     "read the files in each FILE that is a folder, and in its folders, depth first in the byte order of their "
     "names; special files met there (FIFOs, sockets, devices) are passed over"},
    {"follow", 'L', nullptr, "with -r, follow symbolic links to folders too"},
    {"include", Include, "GLOB", "with -r, read only the files whose name matches GLOB (may be repeated)"},
    {"exclude", Exclude, "GLOB", "with -r, pass over the files whose name matches GLOB (may be repeated)"},
    {"exclude-dir", ExcludeDir, "GLOB", "with -r, pass over the folders whose name matches GLOB (may be repeated)"},
    {"jobs", 'j', "N",
     "scan N files at once (default: one for each processor it may run on), or with one file under -e "
     "share each block among N threads; the output is the same for any N"},
    {"progress", Progress, nullptr, "show the progress line even when the text goes to a terminal or a pipe"},
    {"quiet", 'q', nullptr, "show no progress line"},
    {"help", 'h', nullptr, "show this help and exit"},
    {"version", 'V', nullptr, "show the version and exit"},
    {"kernel", Kernel, "NAME", nullptr},
    {"completion", Completion, nullptr, nullptr},
    {"list-options", ListOptions, nullptr, nullptr},
};

// What -e all stands for, in the order it gives them.
constexpr Encoding AllEncodings[] = {Encoding::Sjis, Encoding::EucJp, Encoding::Utf8, Encoding::Utf16Le,
                                     Encoding::Utf16Be};

// A code below 256 is the option's own short letter.
bool HasShort(const OptionSpec& option) { return option.Code < 256; }

// Meaningful only when HasShort holds; otherwise the code is not a character.
std::string ShortName(const OptionSpec& option) { return std::string("-") + static_cast<char>(option.Code); }

std::string LongName(const OptionSpec& option) { return std::string("--") + option.Long; }

// Digits only, no sign or blank, and no overflow.
std::optional<uint64_t> ParseCount(std::string_view text)
{
    // Twenty digits is the length of the largest 64-bit value, so longer text is refused without
    // converting; a 20-digit value above it makes strtoull set ERANGE.
    if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // strtoull sets errno only on failure, so a stale value must be cleared first.
    errno = 0;
    unsigned long long n = std::strtoull(std::string(text).c_str(), nullptr, 10);
    if (errno != 0)
        return std::nullopt;
    return n;
}

// DIGITS, DIGITS.DIGITS or .DIGITS, from 0 to 1.
std::optional<double> ParseScore(std::string_view text)
{
    // Splits at the first dot. For example, "0.5" gives "0" and "5", ".5" gives "" and "5", and
    // "1." is refused because a dot must have digits after it. A second dot lands in `part` and
    // fails the digit test, and a sign or blank fails it too, so the value can never be negative.
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot), part = dot == text.npos ? "" : text.substr(dot + 1);
    auto digits = [](std::string_view s) { return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    if (whole.size() + part.size() == 0 || !digits(whole) || !digits(part) || (dot != text.npos && part.empty()))
        return std::nullopt;
    double x = std::strtod(std::string(text).c_str(), nullptr);
    // Only the upper bound needs checking: "1.0" passes and "1.5" is refused.
    if (x > 1)
        return std::nullopt;
    return x;
}

// Returns 0, or the usage error's status.
int ParseEncodings(std::string_view list, std::vector<Encoding>& encodings)
{
    // Appends to `encodings` without clearing it, so repeated -e options add up. A name already
    // present is skipped, so the first mention fixes the order: "utf8,all" gives utf8, sjis,
    // eucjp, utf16le, utf16be.
    for (size_t at = 0;;) {
        // When there is no further comma, find returns npos; clamping to the size makes the last
        // name run to the end.
        size_t comma = std::min(list.find(',', at), list.size());
        std::string_view name = list.substr(at, comma - at);
        std::vector<Encoding> named;
        if (name == "all") {
            named.assign(std::begin(AllEncodings), std::end(AllEncodings));
        } else if (std::optional<Encoding> encoding = FindEncoding(name)) {
            named.push_back(*encoding);
        } else {
            return UsageError("unknown encoding " + Quoted(name) + " (use sjis, eucjp, utf8, utf16le, utf16be or all)");
        }
        for (Encoding encoding : named)
            if (std::find(encodings.begin(), encodings.end(), encoding) == encodings.end())
                encodings.push_back(encoding);
        // Stops only after the last name has been taken; a comma moves on to the name after it.
        if (comma == list.size())
            return 0;
        at = comma + 1;
    }
}

// "-" stands for the standard stream, with the path left empty.
FileName NameOf(const char* argument)
{
    bool standard = std::strcmp(argument, "-") == 0;
    return {standard ? "" : argument, standard};
}

// Wraps at 78 columns, each further line indented to `indent`; no line ends in a blank.
std::string Wrapped(std::string_view text, size_t indent, size_t column)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find(' ', at), text.size());
        std::string_view word = text.substr(at, end - at);
        // A break is made only when something already follows the indent, so a word wider than the
        // line is still placed whole instead of forcing an endless run of breaks.
        if (column > indent && column + 1 + word.size() > 78) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Steps past the single blank; for the last word, `end` is the size, so the loop ends.
        at = end + 1;
    }
    return out + "\n";
}

std::string HelpText()
{
    std::string text = std::string("Usage: ") + ProgramName + " [OPTION]... [FILE]...\n" +
                       "Write the readable text of each FILE (printable ASCII and Shift-JIS double-byte\n"
                       "characters), one string per line, as Shift-JIS with CR LF line ends; on a\n"
                       "terminal as UTF-8 with LF. With no FILE, or when FILE is -, read standard input.\n"
                       "With one FILE and no option the output is exactly the file that the hiromoji\n"
                       "window writes.\n\n";
    // Rows without help text are hidden options and get no line.
    for (const OptionSpec& option : Options) {
        if (option.Help == nullptr)
            continue;
        // Four blanks stand in for "-x, ", so long names line up whether or not there is a short
        // one.
        std::string names = HasShort(option) ? ShortName(option) + ", " : "    ";
        names += LongName(option) + (option.Value ? std::string(" ") + option.Value : "");
        std::string head = "  " + names;
        // Pads to column 29, but always leaves at least one blank after the names. For example, "
        // -o, --output FILE" (19 characters) becomes 29 wide.
        head.resize(std::max<size_t>(head.size() + 1, 29), ' ');
        text += head + Wrapped(option.Help, 29, head.size());
    }
    text += "\nSeveral FILEs go to the one output in turn, each starting on a line of its own;\n"
            "a FILE that fails is reported and the others go on. With -r, a folder's files\n"
            "come in the order of their names, whatever -j is. The progress line is shown\n"
            "when standard error is a terminal and the text goes to a file.\n"
            "Exit status: 0 done, 1 an input or output error, 2 a usage error, 128+N ended by\n"
            "signal N (130 for Ctrl-C, SIGINT; 143 for SIGTERM).\n";
    return text;
}

// Each visible option's names, one line each: "-o --output" or "--japanese".
std::string OptionList()
{
    // Backs --list-options; hidden rows are left out here as in the help.
    std::string text;
    for (const OptionSpec& option : Options)
        if (option.Help != nullptr)
            text += (HasShort(option) ? ShortName(option) + " " : "") + LongName(option) + "\n";
    return text;
}

std::string CompletionScript()
{
    // `cases` gets one bash case arm for each visible option that takes a value, keyed on the
    // previous word. `words` gathers every visible name for completing a word that starts with
    // '-'.
    std::string cases, words;
    for (const OptionSpec& option : Options) {
        if (option.Help == nullptr)
            continue;
        std::string names = (HasShort(option) ? ShortName(option) + "|" : "") + LongName(option);
        words += (HasShort(option) ? ShortName(option) + " " : "") + LongName(option) + " ";
        // An option without a value needs no arm: the word after it is completed as a name or a
        // file.
        if (option.Value == nullptr)
            continue;
        std::string reply;
        switch (option.Hint) {
        case ValueHint::Nothing: reply = "COMPREPLY=()"; break;
        case ValueHint::Files: reply = "COMPREPLY=($(compgen -f -- \"$cur\"))"; break;
        case ValueHint::Words: reply = "COMPREPLY=($(compgen -W '" + std::string(option.Words) + "' -- \"$cur\"))"; break;
        // Completes only the part after the last comma and prefixes the rest. For example, cur
        // "sjis,ut" sets head to "sjis," and completes "ut" against the list.
        case ValueHint::WordList:
            reply = "local head=; [[ $cur == *,* ]] && head=${cur%,*},; COMPREPLY=($(compgen -P \"$head\" -W '" +
                    std::string(option.Words) + "' -- \"${cur##*,}\"))";
            break;
        }
        cases += "        " + names + ") " + reply + "; return ;;\n";
    }
    // Drops the trailing blank; the table always has visible options, so `words` is not empty.
    words.pop_back();
    return "# bash completion for hiromoji-cli, generated from its option table\n"
           "_hiromoji_cli()\n{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    # --option=value: bash splits at the '='\n"
           "    if [[ $cur == = ]]; then cur=\n"
           "    elif [[ $prev == = ]]; then prev=${COMP_WORDS[COMP_CWORD-2]}\n"
           "    fi\n"
           "    case $prev in\n" +
           cases +
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W '" + words + "' -- \"$cur\"))\n"
           "    else\n"
           "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -o filenames -F _hiromoji_cli hiromoji-cli\n";
}

// The table's options that getopt_long takes `name` for: an exact match, else every prefix match.
std::vector<const OptionSpec*> LongMatches(std::string_view name)
{
    // An exact match wins even when it is a prefix of others: "exclude" returns only --exclude,
    // not --exclude-dir. Hidden rows are matched too, as getopt_long sees them.
    std::vector<const OptionSpec*> matches;
    for (const OptionSpec& option : Options) {
        if (name == option.Long)
            return {&option};
        if (std::string_view(option.Long).starts_with(name))
            matches.push_back(&option);
    }
    return matches;
}

// The message for what getopt_long reported: ':' a missing value, '?' an
// unknown, ambiguous or misused option. `arg` is the argument it last took.
int GetoptError(int c, int optionCode, std::string_view arg)
{
    // Strips any "=value", so "--japanese=1" is looked up as "--japanese".
    std::string_view name = arg.substr(0, arg.find('='));
    std::vector<const OptionSpec*> matches =
        name.starts_with("--") ? LongMatches(name.substr(2)) : std::vector<const OptionSpec*>{};
    // A short option's fault is in optopt; arg may then be an earlier argument.
    bool isLong = matches.size() > 1 || (optionCode == 0 && name.starts_with("--")) ||
                  (matches.size() == 1 && matches[0]->Code == optionCode);
    // Typical case: "-x" leaves optopt as 'x', no long matches, and the message names "-x".
    if (!isLong) {
        std::string option{'-', static_cast<char>(optionCode)};
        return UsageError(c == ':' ? "option " + Quoted(option) + " needs a value" : "unknown option " + Quoted(option));
    }
    if (matches.size() > 1) {
        std::string candidates;
        for (const OptionSpec* option : matches)
            candidates.append(" ").append(Quoted(LongName(*option)));
        return UsageError("option " + Quoted(name) + " is ambiguous; possibilities:" + candidates);
    }
    if (matches.empty())
        return UsageError("unknown option " + Quoted(arg));
    // With a single match, ':' means its value was missing and '?' means it was given a value it
    // does not take.
    return UsageError("option " + Quoted(LongName(*matches[0])) + (c == ':' ? " needs a value" : " takes no value"));
}

// Takes one option into the settings. nullopt: go on; otherwise the exit status.
std::optional<int> Apply(int code, const char* value, Settings& settings)
{
    PipelineOptions& p = settings.Pipeline;
    switch (code) {
    // A later -o replaces an earlier one; "-" selects standard output.
    case 'o': settings.Output = NameOf(value); break;
    // The list is appended to, so "-e sjis -e utf8" reads both.
    case 'e':
        if (int status = ParseEncodings(value, p.Encodings))
            return status;
        break;
    case 'n':
        // Stored as given, including 0; SettleDefaults fills in the default only when this stays
        // empty.
        settings.MinLength = ParseCount(value);
        if (!settings.MinLength)
            return UsageError("invalid minimum length " + Quoted(value));
        break;
    case 't':
        // The length test must come first: strchr also finds the terminating NUL, so an empty
        // value would otherwise pass.
        if (std::strlen(value) != 1 || std::strchr("xdo", value[0]) == nullptr)
            return UsageError("invalid radix " + Quoted(value) + " (use x, d or o)");
        // A nonzero Radix is also how CheckCombinations knows that -t was given.
        p.Radix = value[0];
        break;
    case FormatOption: {
        constexpr std::pair<std::string_view, Format> formats[] = {
            {"text", Format::Text}, {"tsv", Format::Tsv}, {"json", Format::Json}};
        auto known = std::find_if(std::begin(formats), std::end(formats), [&](auto& f) { return f.first == value; });
        if (known == std::end(formats))
            return UsageError("invalid format " + Quoted(value) + " (use text, tsv or json)");
        p.Output = known->second;
        // Recorded even for "text", so "--format text -t x" is still refused.
        settings.FormatGiven = true;
        break;
    }
    case Japanese: p.JapaneseOnly = true; break;
    case Valid: p.AssignedPairsOnly = true; break;
    case Kana: p.Kana = true; break;
    case AllStrings: settings.AllStrings = true; break;
    case MinScore:
        p.MinScore = ParseScore(value);
        if (!p.MinScore)
            return UsageError("invalid score " + Quoted(value) + " (use a number from 0 to 1)");
        break;
    case Utf8: settings.Utf8 = true; break;
    case Sjis: settings.Sjis = true; break;
    case Lf: settings.Lf = true; break;
    case 'f': p.FileNames = true; break;
    case 'r': settings.Walk.Recursive = true; break;
    case 'L': settings.Walk.FollowLinks = true; break;
    // Each repeat adds another pattern for the walk.
    case Include: settings.Walk.Include.push_back(value); break;
    case Exclude: settings.Walk.Exclude.push_back(value); break;
    case ExcludeDir: settings.Walk.ExcludeDir.push_back(value); break;
    case 'j': {
        std::optional<uint64_t> jobs = ParseCount(value);
        // Refuses 0 and anything above MaxJobs, so the cast below cannot lose bits, and 0 stays
        // free to mean "not given" in SettleDefaults.
        if (!jobs || *jobs == 0 || *jobs > MaxJobs)
            return UsageError("invalid number of jobs " + Quoted(value) + " (use 1 to " + std::to_string(MaxJobs) + ")");
        settings.Jobs = static_cast<unsigned>(*jobs);
        break;
    }
    case Progress: settings.Progress = true; break;
    case 'q': settings.Quiet = true; break;
    // These return at once with the write's status (0 or 1), so nothing after them on the command
    // line is parsed or checked.
    case 'h': return WriteAndCloseStandardOutput(HelpText());
    case 'V': return WriteAndCloseStandardOutput(std::string(ProgramName) + " " + HIROMOJI_VERSION + "\n");
    case Completion: return WriteAndCloseStandardOutput(CompletionScript());
    case ListOptions: return WriteAndCloseStandardOutput(OptionList());
    case Kernel: {
        const KernelInfo* kernel = FindKernel(value);
        // An unknown or unsupported name gets the message that lists the kernels this processor
        // has.
        if (kernel == nullptr)
            return UsageError(UnknownKernel(value));
        settings.Scanner = kernel->Scan;
        break;
    }
    }
    // Any other code returns here, so parsing goes on.
    return std::nullopt;
}

// Options that cannot go together.
std::optional<int> CheckCombinations(const Settings& settings)
{
    // Runs after every option is taken, so the order on the command line does not matter.
    if (settings.FormatGiven && settings.Pipeline.Radix != 0)
        return UsageError("options '--format' and '-t' cannot be used together");
    if (settings.Utf8 && settings.Sjis)
        return UsageError("options '--utf8' and '--sjis' cannot be used together");
    return std::nullopt;
}

// The processors this process may run on (taskset or a container's cpuset
// may allow fewer than the machine has), so that -j's default never asks
// for more threads than can run at once.
unsigned UsableProcessors()
{
    // Counts the processors in this process's affinity mask. For example, under "taskset -c 0,1"
    // on an 8-processor machine it gives 2. If the call fails, it falls back to
    // hardware_concurrency, which may report 0, hence the floor of 1.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

// A view over the static table, so it stays valid for the whole run.
std::span<const OptionSpec> OptionTable() { return Options; }

std::string UnknownKernel(std::string_view name)
{
    return "unknown or unsupported kernel " + Quoted(name) + " (this processor has " + SupportedKernelNames() + ")";
}

std::optional<int> ParseOptions(int argc, char** argv, Settings& settings)
{
    // The one extra element is left zeroed to end the array for getopt_long.
    option longOptions[std::size(Options) + 1] = {};
    // The leading ':' makes getopt_long return ':' for a missing value instead of '?', which lets
    // GetoptError tell the two apart.
    std::string shortOptions = ":";
    for (size_t i = 0; i < std::size(Options); ++i) {
        const OptionSpec& o = Options[i];
        // The flag is nullptr, so getopt_long returns Code itself; for an option with a short
        // alias this is its letter, so "-o" and "--output" reach the same case in Apply.
        longOptions[i] = {o.Long, o.Value ? required_argument : no_argument, nullptr, o.Code};
        if (HasShort(o))
            shortOptions += std::string(1, static_cast<char>(o.Code)) + (o.Value ? ":" : "");
    }
    // Silences getopt_long's own messages; GetoptError writes them instead.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, shortOptions.c_str(), longOptions, nullptr)) != -1;) {
        if (c == ':' || c == '?')
            return GetoptError(c, optopt, argv[optind - 1]);
        if (std::optional<int> status = Apply(c, optarg, settings))
            return status;
    }
    // getopt_long moves operands behind the options, so files mixed among options, or after "--",
    // all end up here.
    for (int i = optind; i < argc; ++i)
        settings.Inputs.push_back(NameOf(argv[i]));
    // With no operand, standard input is read.
    if (settings.Inputs.empty())
        settings.Inputs.push_back(NameOf("-"));
    return CheckCombinations(settings);
}

void SettleDefaults(Settings& settings, bool outputIsTerminal)
{
    PipelineOptions& p = settings.Pipeline;
    bool encodings = !p.Encodings.empty();
    p.ScoreFilter = encodings && !settings.AllStrings;
    // The filter has minimums of its own (2 characters with Japanese, else 4).
    p.MinLength = settings.MinLength.value_or(encodings && !p.ScoreFilter ? 4 : 0);
    // Text for a person to read: from many encodings, or straight to the screen.
    bool readable = !settings.Sjis && (encodings || (outputIsTerminal && settings.Output.Standard));
    p.Writes = settings.Utf8 || readable ? TextEncoding::Utf8 : TextEncoding::Sjis;
    settings.LineEnding = settings.Lf || readable ? LineEnd::Lf : LineEnd::CrLf;
    // Zero can only mean -j was not given, because Apply refuses "-j 0".
    if (settings.Jobs == 0)
        settings.Jobs = UsableProcessors();
    // One file: the processors that would take other files take its readings.
    bool oneFile = settings.Inputs.size() <= 1 && !settings.Walk.Recursive;
    // For example, one file with "-e sjis -j 8" gives Threads 8 and FileThreads 1, while two files
    // give Threads 1 and FileThreads 8. -r counts as several files even for a single folder.
    p.Threads = encodings && oneFile ? settings.Jobs : 1;
    settings.FileThreads = oneFile ? 1 : settings.Jobs;
}

} // namespace hiromoji::cli
