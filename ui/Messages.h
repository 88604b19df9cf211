// The fixed texts that a person sees, in one place for every front end.
#pragma once

#include "hiromoji/Run.h"

#include <string>
#include <string_view>

namespace hiromoji::Messages {

inline constexpr std::string_view InputNotFound = "読み込みファイルが見つかりません\r\n";
inline constexpr std::string_view CannotWrite = "このファイルには書き込めません\r\n";
inline constexpr std::string_view SameFile = "読み込みファイルと書き出しファイルが同じです\r\n";
inline constexpr std::string_view ReadIncomplete = "読み込みファイルを最後まで読めませんでした\r\n";

inline constexpr std::string_view ConfirmOverwrite = "上書きしてよろしいですか？";
inline constexpr std::string_view Aborted = "抽出を中断しました";
inline constexpr std::string_view Finished = "抽出が終了しました";
inline constexpr std::string_view AbortCaption = "中断";
inline constexpr std::string_view ExitCaption = "終了";

constexpr std::string_view FailureText(FailureKind kind)
{
    switch (kind) {
    case FailureKind::InputOpen: return InputNotFound;
    case FailureKind::OutputOpen: return CannotWrite;
    case FailureKind::SameFile: return SameFile;
    case FailureKind::InputRead: return ReadIncomplete;
    case FailureKind::InputShrank: return ReadIncomplete;
    case FailureKind::OutputWrite: return CannotWrite;
    case FailureKind::TempWrite: return CannotWrite;
    }
    return CannotWrite;
}

// The fixed text followed by the name, as the window shows it.
inline std::string FailureMessage(FailureKind kind, std::string_view name)
{
    std::string text(FailureText(kind));
    text += name;
    return text;
}

} // namespace hiromoji::Messages
