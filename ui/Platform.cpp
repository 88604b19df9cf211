#include "Platform.h"

#include "hiromoji/Scan.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHash>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QStringDecoder>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <sys/stat.h>

namespace Platform {

namespace {

QString Title;
QList<QByteArray> ArgumentBytes;

constexpr char16_t EscapeBase = 0xDC00;

bool IsEscape(QChar c) { return c.unicode() >= EscapeBase + 0x80 && c.unicode() <= EscapeBase + 0xFF; }

// The length of the well-formed UTF-8 sequence at `s`, or 0 when there is none.
int Utf8Length(const uint8_t* s, qsizetype n)
{
    if (s[0] < 0x80)
        return 1;
    int length = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (s[0] >= 0xC2 && s[0] <= 0xDF) {
        length = 2;
    } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
        length = 3;
        low = s[0] == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        high = s[0] == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
        length = 4;
        low = s[0] == 0xF0 ? 0x90 : 0x80;
        high = s[0] == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    }
    if (length == 0 || n < length || s[1] < low || s[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    return length;
}

// What a field shows, and the part of the path text behind each character.
struct Pieces {
    QString Shown;
    QStringList Parts;
};

void AppendAsItIs(const QString& text, Pieces& out)
{
    for (QChar c : text) {
        out.Shown += IsEscape(c) ? QChar(QChar::ReplacementCharacter) : c;
        out.Parts << QString(c);
    }
}

// A name part that reads as Shift-JIS (code page 932) from end to end.
bool AppendShiftJis(const QString& text, Pieces& out)
{
    const QByteArray bytes = PathBytes(text);
    QStringDecoder decoder("CP932", QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return false;
    Pieces read;
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype n = hiromoji::IsLeadByte(static_cast<uint8_t>(bytes[at])) ? 2 : 1;
        QByteArray unit = bytes.mid(at, n);
        QString c = decoder.decode(unit);
        if (unit.size() != n || decoder.hasError() || c.size() != 1)
            return false;
        read.Shown += c;
        read.Parts << PathText(unit);
        at += n;
    }
    out.Shown += read.Shown;
    out.Parts += read.Parts;
    return true;
}

Pieces Readable(const QString& path)
{
    Pieces out;
    const QStringList names = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            AppendAsItIs(QStringLiteral("/"), out);
        const QString& name = names[i];
        if (!std::any_of(name.begin(), name.end(), IsEscape) || !AppendShiftJis(name, out))
            AppendAsItIs(name, out);
    }
    return out;
}

// After an edit, the characters that stay keep their parts and the typed ones
// stand for themselves. The edit ends at the cursor, which tells which of two
// equal characters went.
Pieces Merge(const Pieces& before, const QString& text, qsizetype cursor)
{
    const QString& old = before.Shown;
    qsizetype limit = std::min(old.size(), text.size());
    qsizetype suffixLimit = std::min(limit, text.size() - std::clamp<qsizetype>(cursor, 0, text.size()));
    qsizetype suffix = 0;
    while (suffix < suffixLimit && old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix])
        ++suffix;
    qsizetype prefix = 0;
    while (prefix < limit - suffix && old[prefix] == text[prefix])
        ++prefix;
    Pieces after{text, before.Parts.mid(0, prefix)};
    for (qsizetype i = prefix; i < text.size() - suffix; ++i)
        after.Parts << QString(text[i]);
    after.Parts += before.Parts.mid(old.size() - suffix);
    return after;
}

// Kept as a child of its field, following every change of the field's text.
class FieldPieces final : public QObject {
public:
    explicit FieldPieces(QLineEdit& field) : QObject(&field), Field(field)
    {
        setObjectName(QStringLiteral("FieldPieces"));
        AppendAsItIs(field.text(), Current);
        connect(&field, &QLineEdit::textChanged, this, [this](const QString& text) { Follow(text); });
    }

    void Show(const QString& path)
    {
        Current = Readable(path);
        Seen.clear();
        Seen.insert(Current.Shown, Current.Parts);
        Field.setText(Current.Shown);
    }

    QString Path() const { return Current.Parts.join(QString()); }

private:
    // A text the field held before has the parts it had then, so undo and
    // typing that is taken back again restore the path's bytes.
    void Follow(const QString& text)
    {
        if (text == Current.Shown)
            return;
        auto seen = Seen.constFind(text);
        Current = seen != Seen.cend() ? Pieces{text, *seen} : Merge(Current, text, Field.cursorPosition());
        Seen.insert(text, Current.Parts);
    }

    QLineEdit& Field;
    Pieces Current;
    QHash<QString, QStringList> Seen;
};

FieldPieces* PiecesOf(const QLineEdit& field)
{
    return dynamic_cast<FieldPieces*>(field.findChild<QObject*>(QStringLiteral("FieldPieces"), Qt::FindDirectChildrenOnly));
}

// The entries of a folder as path texts, in name order, without . and ..
QStringList Entries(const QString& folder)
{
    QStringList names;
    DIR* dir = ::opendir(PathBytes(folder).constData());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << PathText(name);
    }
    ::closedir(dir);
    names.sort();
    return names;
}

bool SameLetter(QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); }

// `*` and `?` against a whole name, without regard to case.
bool WildcardMatch(QStringView pattern, QStringView name)
{
    qsizetype p = 0, n = 0, star = -1, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || SameLetter(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// The stored name in `folder` that Qt shows as `shown`.
QString StoredName(const QString& folder, const QString& shown)
{
    for (const QString& entry : Entries(folder.isEmpty() ? QStringLiteral(".") : folder))
        if (QFile::decodeName(PathBytes(entry)) == shown)
            return entry;
    return shown;
}

QString StoredPath(const QString& chosen)
{
    QString path;
    const QStringList names = chosen.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            path += QLatin1Char('/');
        path += names[i].contains(QChar::ReplacementCharacter) ? StoredName(path, names[i]) : names[i];
    }
    return path;
}

// The path as the drag source encoded it: toLocalFile() would turn bytes
// that are not UTF-8 into U+FFFD.
QString LocalPath(const QUrl& url)
{
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!url.host().isEmpty())
        path = "//" + url.host().toUtf8() + (path.startsWith('/') || path.isEmpty() ? path : '/' + path);
    return PathText(path);
}

// Window managers draw the caption in a font of their own, beside the
// window's icon and buttons: the theme's title font made bold, as most draw
// it, and room for four buttons stand in for that. Qt adds the application's
// name to any other caption, as the frame then shows it.
int CaptionWidth(const QString& caption)
{
    QString shown = caption;
    QString application = QGuiApplication::applicationDisplayName();
    if (!application.isEmpty() && caption != application)
        shown += QStringLiteral(" \u2014 ") + application;
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    QFontMetrics metrics(font);
    return metrics.horizontalAdvance(shown) + 4 * metrics.height();
}

void PlainButtons(const QList<QAbstractButton*>& buttons)
{
    for (QAbstractButton* button : buttons)
        button->setIcon(QIcon());
}

// QMessageBox fixes its own size from its layout's minimum: a strut across
// the layout makes it wide enough for the whole caption.
void FitCaption(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr)
        return;
    QMargins margins = grid->contentsMargins();
    int width = CaptionWidth(box.windowTitle()) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

// Both boxes: plain text, so file names are shown as they are and never
// read as markup; buttons with their texts only, whatever icons the style
// would give them; the given buttons' default and Esc; wide enough for the
// caption; centred on the screen.
void Prepare(QMessageBox& box, QMessageBox::StandardButton byDefault, QMessageBox::StandardButton onEscape)
{
    box.setTextFormat(Qt::PlainText);
    PlainButtons(box.buttons());
    box.setDefaultButton(byDefault);
    box.setEscapeButton(onEscape);
    FitCaption(box);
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

void LoadTranslations(const QLocale& locale)
{
    static QTranslator* installed = nullptr;
    if (installed != nullptr) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    auto* translator = new QTranslator;
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator))
        installed = translator;
    else
        delete translator;
}

void SetApplicationTitle(const QString& title)
{
    Title = title;
    QGuiApplication::setApplicationDisplayName(title);
}

QString ApplicationTitle() { return Title; }

QString PathText(const QByteArray& path)
{
    QString text;
    const auto* s = reinterpret_cast<const uint8_t*>(path.constData());
    for (qsizetype at = 0; at < path.size();) {
        int n = Utf8Length(s + at, path.size() - at);
        if (n == 0) {
            text += QChar(char16_t(EscapeBase + s[at]));
            ++at;
        } else {
            text += QString::fromUtf8(path.constData() + at, n);
            at += n;
        }
    }
    return text;
}

QByteArray PathBytes(const QString& text)
{
    QByteArray bytes;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (IsEscape(text[at])) {
            bytes += static_cast<char>(text[at].unicode() - EscapeBase);
        } else if (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
            bytes += QStringView(text).mid(at, 2).toUtf8();
            ++at;
        } else {
            bytes += QStringView(text).mid(at, 1).toUtf8();
        }
    }
    return bytes;
}

QString ReadablePath(const QString& path) { return Readable(path).Shown; }

void SetFieldPath(QLineEdit& field, const QString& path)
{
    FieldPieces* pieces = PiecesOf(field);
    if (pieces == nullptr)
        pieces = new FieldPieces(field);
    pieces->Show(path);
}

QString FieldPath(const QLineEdit& field)
{
    const FieldPieces* pieces = PiecesOf(field);
    return pieces != nullptr ? pieces->Path() : field.text();
}

void SetArguments(int argc, char** argv)
{
    ArgumentBytes.clear();
    for (int i = 0; i < argc; ++i)
        ArgumentBytes << QByteArray(argv[i]);
}

QStringList ParamList()
{
    if (TestHooks().Arguments)
        return *TestHooks().Arguments;
    if (ArgumentBytes.isEmpty())
        return QCoreApplication::arguments();
    QStringList texts;
    for (const QByteArray& argument : ArgumentBytes)
        texts << PathText(argument);
    return texts;
}

void ProcessMessages()
{
    // A pass through Qt's event loop polls its descriptors, a system call
    // or more even when nothing waits; a run calls this for each of its
    // 32 KiB blocks, thousands of times a second. So the queue is emptied
    // when a pass is due, every few milliseconds, well inside a frame.
    static std::chrono::steady_clock::time_point due{};
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        due = std::chrono::steady_clock::now() + MessageInterval;
    }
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
    // The dialog's Open (or Save) and Cancel are plain like the boxes' buttons.
    for (QDialogButtonBox* buttons : dialog.findChildren<QDialogButtonBox*>())
        PlainButtons(buttons->buttons());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return StoredPath(dialog.selectedFiles().first());
}

QFileDialog& FileDialog::Dialog()
{
    if (!Made) {
        Made = Make();
        if (!Chosen.isEmpty())
            Made->selectFile(Chosen);
    }
    return *Made;
}

std::optional<QString> FileDialog::Execute()
{
    std::optional<QString> path = ExecuteDialog(Dialog());
    if (path)
        Chosen = QFile::decodeName(PathBytes(*path));
    delete Made.data();
    return path;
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
            message.Files << LocalPath(url);
    return message;
}

QPoint CursorClientPos(const DropMessage& message) { return message.ClientPos; }

QString DragQueryFile(const DropMessage& message, int index)
{
    return index >= 0 && index < message.Files.size() ? message.Files[index] : QString();
}

void DragFinish(DropMessage& message) { message.Files.clear(); }

// On the bytes, not through QDir, whose names lose the bytes that are not UTF-8.
std::optional<QString> FindFirstFile(const QString& pattern)
{
    qsizetype slash = pattern.lastIndexOf(QLatin1Char('/'));
    QString name = pattern.mid(slash + 1);
    if (name.isEmpty())
        return std::nullopt;
    bool wild = name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
    struct stat info {};
    if (!wild && ::stat(PathBytes(pattern).constData(), &info) == 0)
        return name;
    for (const QString& entry : Entries(slash < 0 ? QStringLiteral(".") : pattern.left(slash + 1)))
        if (wild ? WildcardMatch(name, entry) : entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    return std::nullopt;
}

} // namespace Platform
