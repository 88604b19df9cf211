// The few services of the desktop that the window calls on, over Qt: the
// application object's title and event processing, the two message boxes,
// the file dialogs, the drop target and the stored-name file search. Tests
// answer the boxes and act during event processing through the hooks.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDropEvent;
class QFileDialog;
class QWidget;

namespace Platform {

// The application title: the caption of plain message boxes.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// The program's arguments, the program's own name first.
QStringList ParamList();

// Lets repaints, moves and clicks happen in the middle of a long operation.
void ProcessMessages();

// A plain box: the application title as caption, no icon, one OK button that
// Enter and Esc both press. With closeAtOnce the box closes again by itself.
void ShowMessage(const QString& text, bool closeAtOnce = false);

// A confirmation box with OK and Cancel, OK the default; closing it is Cancel.
bool Confirm(const QString& text);

// Shows a file dialog; the chosen path, or nothing when cancelled.
std::optional<QString> ExecuteDialog(QFileDialog& dialog);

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
