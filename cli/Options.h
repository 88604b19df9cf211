// The command line's options: one table drives the parser, --help, the
// bash completion (generated from it at build time) and the check that the
// man page documents exactly these options.
#pragma once

#include "Pipeline.h"
#include "Walk.h"
#include "hiromoji/Run.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hiromoji::cli {

// What the completion offers for an option's value.
enum class ValueHint { Nothing, Files, Words, WordList };

struct OptionSpec {
    const char* Long;
    int Code;          // the short alias where there is one, else a code from 256 up
    const char* Value; // the value's name; nullptr when it takes none
    const char* Help;  // nullptr: hidden
    ValueHint Hint = ValueHint::Nothing;
    const char* Words = ""; // for Words and WordList: the choices, blank-separated
};

std::span<const OptionSpec> OptionTable();

// "unknown or unsupported kernel 'NAME' (this processor has ...)", for
// --kernel and HIROMOJI_KERNEL alike.
std::string UnknownKernel(std::string_view name);

struct Settings {
    PipelineOptions Pipeline;
    std::vector<FileName> Inputs;
    FileName Output{"", true};
    LineEnd LineEnding = LineEnd::CrLf;
    ScanFunction Scanner = nullptr; // --kernel; nullptr: the one HIROMOJI_KERNEL chooses
    bool Quiet = false;
    bool Progress = false; // --progress
    WalkOptions Walk;
    unsigned Jobs = 0; // files scanned at once; 0: as many as processors
    // The threads that take files: Jobs, or 1 for one file, which needs no
    // more (under -e its readings take the Jobs threads).
    unsigned FileThreads = 0;

    // As given; the defaults that depend on them are settled by SettleDefaults.
    std::optional<uint64_t> MinLength;
    bool Utf8 = false, Sjis = false, Lf = false, AllStrings = false, FormatGiven = false;

    // No option asks for more than the window's scan.
    bool PlainScan() const { return Pipeline == PipelineOptions{}; }
};

// nullopt: go on and run. Otherwise the exit status, after --help, --version,
// a hidden listing or a usage error.
std::optional<int> ParseOptions(int argc, char** argv, Settings& settings);

// The defaults that depend on other options and on where the text goes:
// under -e, UTF-8 with LF and -n 4; without it, Shift-JIS with CR LF, except
// that standard output on a terminal gets UTF-8 with LF.
void SettleDefaults(Settings& settings, bool outputIsTerminal);

} // namespace hiromoji::cli
