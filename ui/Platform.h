// The few services of the desktop that the window calls on, over Qt: the
// application object's title and event processing, the two message boxes,
// the file dialogs, the drop target, the stored-name file search and the
// path bytes behind the fields. Tests answer the boxes and act during event
// processing through the hooks.
#pragma once

#include <QByteArray>
#include <QLocale>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class QDropEvent;
class QFileDialog;
class QLineEdit;
class QWidget;

namespace Platform {

// A path's bytes and the text that stands for them. File names on Linux are
// bytes, and Shift-JIS names are not UTF-8: valid UTF-8 is read as such, and
// each other byte b becomes the lone surrogate U+DC00 + b, which no valid
// UTF-8 yields, so every path goes back to exactly its bytes. Every path
// that enters or leaves the window passes through these two.
QString PathText(const QByteArray& path);
QByteArray PathBytes(const QString& text);

// The path as a person reads it: a part of it that is not UTF-8 but is valid
// Shift-JIS shows its Shift-JIS reading, other stray bytes show as U+FFFD.
QString ReadablePath(const QString& path);

// A field shows its path readably and keeps the path's bytes through the
// user's edits: characters that stay keep their bytes, typed ones are UTF-8.
void SetFieldPath(QLineEdit& field, const QString& path);
QString FieldPath(const QLineEdit& field);

// Qt's own texts (the dialogs, the boxes' buttons) in the language of the
// locale, from Qt's translations; the window's own texts are fixed.
void LoadTranslations(const QLocale& locale = QLocale());

// The application title: the caption of plain message boxes.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// The program's arguments as the system passed them, after Qt took its own.
void SetArguments(int argc, char** argv);

// The program's arguments as path texts, the program's own name first.
QStringList ParamList();

// Lets repaints, moves and clicks happen in the middle of a long operation:
// what waits is handled when at least MessageInterval has passed since the
// last time it was, so that calling this often costs next to nothing.
inline constexpr std::chrono::milliseconds MessageInterval{4};
void ProcessMessages();

// A plain box: the application title as caption, no icon, one OK button that
// Enter and Esc both press. With closeAtOnce the box closes again by itself.
// Both boxes are at least as wide as their captions, with plain buttons.
void ShowMessage(const QString& text, bool closeAtOnce = false);

// A confirmation box with OK and Cancel, OK the default; closing it is Cancel.
bool Confirm(const QString& text);

// Shows a file dialog, its buttons plain like the boxes'; the chosen path,
// or nothing when cancelled. Qt lists
// names that are not UTF-8 with U+FFFD in them; such a part of the chosen
// path is looked up in its folder to get the stored name back.
std::optional<QString> ExecuteDialog(QFileDialog& dialog);

// A file dialog that exists only while it is used, made when it is first
// needed and dropped after each Execute. Qt's dialog lists its folder and
// watches it from the moment it is made, and reads through that whole folder
// again on the window's thread whenever a file appears there: at start-up,
// and in the middle of a run whose output is new in that folder.
class FileDialog {
public:
    explicit FileDialog(std::function<QFileDialog*()> make) : Make(std::move(make)) {}
    QFileDialog& operator*() { return Dialog(); }
    QFileDialog* operator->() { return &Dialog(); }
    operator QFileDialog*() { return &Dialog(); }
    // ExecuteDialog on it; it opens on the last path chosen.
    std::optional<QString> Execute();

private:
    QFileDialog& Dialog();
    std::function<QFileDialog*()> Make;
    QPointer<QFileDialog> Made;
    QString Chosen; // as Qt's dialog lists it
};

// What a drop on the window delivers: the local files, and where the cursor
// stood in the window's client coordinates.
struct DropMessage {
    QStringList Files;
    QPoint ClientPos;
};

void DragAcceptFiles(QWidget& window, bool accept);
bool HoldsLocalFiles(const QDropEvent& event);
DropMessage ReadDrop(const QDropEvent& event);
QPoint CursorClientPos(const DropMessage& message);
QString DragQueryFile(const DropMessage& message, int index);
void DragFinish(DropMessage& message);

// The name of the first directory entry that `pattern` matches, as it is
// stored: the exact name when it exists, else the first match in name order
// of the wildcards `*` and `?`, compared without regard to case.
std::optional<QString> FindFirstFile(const QString& pattern);

// Test hooks; an empty function restores the real behaviour.
struct Hooks {
    std::function<void()> OnProcessMessages;
    std::function<void(const QString&, bool closeAtOnce)> OnMessage;
    std::function<bool(const QString&)> OnConfirm;
    std::function<std::optional<QString>(QFileDialog&)> OnDialog;
    std::optional<QStringList> Arguments;
};
Hooks& TestHooks();

} // namespace Platform
