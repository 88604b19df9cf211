#include "Platform.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace Platform {

namespace {

QString Title;

// Both boxes: plain text, so file names are shown as they are and never
// read as markup; the given buttons' default and Esc; centred on the screen.
void Prepare(QMessageBox& box, QMessageBox::StandardButton byDefault, QMessageBox::StandardButton onEscape)
{
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(byDefault);
    box.setEscapeButton(onEscape);
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        box.move(area.center() - QPoint(box.width() / 2, box.height() / 2));
    }
}

} // namespace

Hooks& TestHooks()
{
    static Hooks hooks;
    return hooks;
}

void SetApplicationTitle(const QString& title)
{
    Title = title;
    QGuiApplication::setApplicationDisplayName(title);
}

QString ApplicationTitle() { return Title; }

QStringList ParamList()
{
    if (TestHooks().Arguments)
        return *TestHooks().Arguments;
    return QCoreApplication::arguments();
}

void ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (TestHooks().OnProcessMessages)
        TestHooks().OnProcessMessages();
}

void ShowMessage(const QString& text, bool closeAtOnce)
{
    if (TestHooks().OnMessage) {
        TestHooks().OnMessage(text, closeAtOnce);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, Title, text, QMessageBox::Ok);
    Prepare(box, QMessageBox::Ok, QMessageBox::Ok);
    if (closeAtOnce)
        QTimer::singleShot(0, &box, &QMessageBox::accept);
    box.exec();
}

bool Confirm(const QString& text)
{
    if (TestHooks().OnConfirm)
        return TestHooks().OnConfirm(text);
    QMessageBox box(QMessageBox::Question, QStringLiteral("確認"), text, QMessageBox::Ok | QMessageBox::Cancel);
    Prepare(box, QMessageBox::Ok, QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

std::optional<QString> ExecuteDialog(QFileDialog& dialog)
{
    if (TestHooks().OnDialog)
        return TestHooks().OnDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    QString chosen = dialog.selectedFiles().first();
    // The next time the dialog opens with this name in it.
    dialog.selectFile(chosen);
    return chosen;
}

void DragAcceptFiles(QWidget& window, bool accept) { window.setAcceptDrops(accept); }

bool HoldsLocalFiles(const QDropEvent& event)
{
    const QMimeData* data = event.mimeData();
    if (data == nullptr || !data->hasUrls())
        return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

DropMessage ReadDrop(const QDropEvent& event)
{
    DropMessage message;
    message.ClientPos = event.position().toPoint();
    for (const QUrl& url : event.mimeData()->urls())
        if (url.isLocalFile())
            message.Files << url.toLocalFile();
    return message;
}

QPoint CursorClientPos(const DropMessage& message) { return message.ClientPos; }

QString DragQueryFile(const DropMessage& message, int index)
{
    return index >= 0 && index < message.Files.size() ? message.Files[index] : QString();
}

void DragFinish(DropMessage& message) { message.Files.clear(); }

std::optional<QString> FindFirstFile(const QString& pattern)
{
    int slash = pattern.lastIndexOf(QLatin1Char('/'));
    QString folder = slash < 0 ? QStringLiteral(".") : pattern.left(slash + 1);
    QString name = pattern.mid(slash + 1);
    if (name.isEmpty())
        return std::nullopt;
    bool wild = name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
    if (!wild && QFileInfo::exists(pattern))
        return name;
    QDir dir(folder);
    const QStringList found = dir.entryList(wild ? QStringList{name} : QStringList{},
                                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name);
    for (const QString& entry : found)
        if (wild || entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    return std::nullopt;
}

} // namespace Platform
