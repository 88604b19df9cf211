// The window against its control table, the enabling rule, drops and the
// command-line argument, on the real TForm1.
#include "TestSupport.h"
#include "Unit1.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

// A Qt test case run by QTest. Each private slot is a test function, and a slot with a _data twin
// runs once for each row of its table. cleanup runs after each test function and data row. Most
// tests build a real TForm1 through Open, and the rest call the Platform functions directly.
class WindowTest : public QObject {
    Q_OBJECT

private:
    // The window under test. Open replaces it and cleanup destroys it, so each test and each data
    // row works on a new window.
    std::unique_ptr<TForm1> Form;

    // A new window, given the arguments as the system passes them, as bytes.
    // False when it does not come up on the screen.
    bool Open(const QByteArrayList& arguments = {"hiromoji"})
    {
        // The arguments are copied into writable buffers because argv entries are char*, which
        // data() on a const QByteArray cannot give.
        std::vector<QByteArray> kept(arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (QByteArray& argument : kept)
            argv.push_back(argument.data());
        // Set before the window is created and shown, because the Argument test expects Edit1 to
        // be filled from the first argument by the time Open returns.
        Platform::SetArguments(int(argv.size()), argv.data());
        Form = std::make_unique<TForm1>();
        Form->show();
        // qWaitForWindowExposed gives false after its timeout, so QVERIFY(Open()) fails the test
        // instead of checking a window that never appeared.
        return QTest::qWaitForWindowExposed(Form.get());
    }

    // Creates or empties `path` with plain POSIX calls on its raw bytes, so names that are not
    // UTF-8, such as the Shift-JIS ones below, are made byte for byte. It is true only when open,
    // a complete write and close all succeed, and close still runs after a failed or short write.
    static bool MakeFile(const QByteArray& path, const QByteArray& bytes = {})
    {
        int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // For the default empty `bytes`, write is asked for 0 bytes, and its result of 0 equals
        // the size, so an empty file counts as written.
        bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        return fd >= 0 && ::close(fd) == 0 && written;
    }

    // Sends a drag-enter and then a drop of the given files at x 100 and the given y, in form
    // coordinates; the y decides which field receives the path.
    void Drop(TForm1& form, int y, const QStringList& paths)
    {
        // Both events only point at this mime data, so it is freed here once the second
        // synchronous sendEvent has returned.
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        data->setUrls(urls);
        // The window takes the drag before it takes the drop, as under a real drag.
        QDragEnterEvent enter(QPoint(100, y), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        QDropEvent drop(QPointF(100, y), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        delete data;
    }

    // What a real box showed, and what it answered to `key`.
    struct BoxSeen {
        QString Title, Text;
        QStringList ButtonTexts;
        // Counts the box's buttons that carry an icon; 0 means every button is text only.
        int ButtonIcons = 0;
        // Stays -1 when no modal message box was found; otherwise it holds the box's
        // QMessageBox::Icon value.
        int Icon = -1;
        int Width = 0;
        Qt::TextFormat Format = Qt::AutoText;
        // Only the confirmation path overwrites this. For a plain message it stays true, which is
        // what MessageBoxes expects for both Enter and Esc.
        bool Answer = true;
    };

    // Shows a real box through Platform and answers it. The zero-delay timer fires inside the
    // event loop the modal box runs, finds the box as the active modal widget, records what it
    // shows, then clicks `key` on it, which closes it and lets Confirm or ShowMessage return.
    static BoxSeen ShowBox(bool confirm, const QString& text, Qt::Key key)
    {
        BoxSeen seen;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // When the active modal widget is not a QMessageBox, nothing is recorded and no key is
            // sent, so the fields keep their defaults.
            if (box == nullptr)
                return;
            seen.Title = box->windowTitle();
            seen.Text = box->text();
            seen.Icon = box->icon();
            seen.Format = box->textFormat();
            seen.Width = box->width();
            for (QAbstractButton* button : box->buttons()) {
                seen.ButtonTexts << button->text();
                seen.ButtonIcons += button->icon().isNull() ? 0 : 1;
            }
            QTest::keyClick(box, key);
        });
        if (confirm)
            seen.Answer = Platform::Confirm(text);
        else
            Platform::ShowMessage(text);
        return seen;
    }

    // A proxy over the named style that answers 1 to SH_DialogButtonBox_ButtonsHaveIcons and hands
    // every other hint to that style. This lets tests check that boxes and dialogs keep their
    // buttons free of icons even under a style that asks for them.
    class IconsOnButtons : public QProxyStyle {
    public:
        explicit IconsOnButtons(const QString& key) : QProxyStyle(key) {}
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* data) const override
        {
            if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
                return 1;
            return QProxyStyle::styleHint(hint, option, widget, data);
        }
    };

    // The application's style for one test, the old one back afterwards.
    struct StyleGuard {
        // Remembers the current style by name and installs the new one. QApplication::setStyle
        // takes ownership of the style it is given, and the destructor builds a new style from the
        // remembered name.
        explicit StyleGuard(QStyle* style) : Old(QApplication::style()->name()) { QApplication::setStyle(style); }
        ~StyleGuard() { QApplication::setStyle(Old); }
        QString Old;
    };

    // Removes mnemonic markers before comparing; for example, "&Open" becomes "Open".
    static QString Plain(QString text) { return text.remove(QLatin1Char('&')); }

    // The open dialog holds every one of `dialogTexts` in a label or button,
    // the confirmation box's buttons include `cancel`, and the window's own
    // texts are unchanged.
    void ExpectQtTexts(const QStringList& dialogTexts, const QString& cancel)
    {
        QVERIFY(Open());
        // The dialog is shown only while its labels and buttons are read, and hidden again before
        // the confirmation box below.
        Form->OpenDialog1->show();
        QString shown;
        for (QLabel* label : Form->OpenDialog1->findChildren<QLabel*>())
            shown += Plain(label->text()) + "\n";
        for (QAbstractButton* button : Form->OpenDialog1->findChildren<QAbstractButton*>())
            shown += Plain(button->text()) + "\n";
        Form->OpenDialog1->hide();
        for (const QString& text : dialogTexts)
            QVERIFY2(shown.contains(text), qPrintable(text + " not in:\n" + shown));
        // Escape answers the real confirmation box; only its button texts are used here.
        QStringList buttons = ShowBox(true, "上書きしてよろしいですか？", Qt::Key_Escape).ButtonTexts;
        // replaceInStrings edits `buttons` in place and returns it, so the list searched has its
        // mnemonic markers removed.
        QVERIFY2(buttons.replaceInStrings("&", "").contains(cancel), qPrintable(buttons.join(", ")));
        // The window's own captions are expected in Japanese under every locale loaded.
        QCOMPARE(Form->BitBtn1->text(), QString("抽出実行"));
        QCOMPARE(Form->BitBtn2->text(), QString("終了"));
        QCOMPARE(Form->Button1->text(), QString("参照"));
    }

private slots:
    // Runs once before the first test. Window, MessageBoxes and the box tests expect this title,
    // and BoxesArePlainAndFitTheirCaption puts it back after changing it.
    void initTestCase() { Platform::SetApplicationTitle("Hiromoji"); }

    // Whatever a test leaves behind, even when it fails half-way.
    void cleanup()
    {
        // The window goes first. Then the hooks are reset to a default-constructed set, the
        // arguments are emptied and the C-locale translations are loaded, so the next test's Open
        // sees nothing left from this one.
        Form.reset();
        Platform::TestHooks() = {};
        Platform::SetArguments(0, nullptr);
        Platform::LoadTranslations(QLocale::c());
    }

    // One row per control: its object name, exact class, geometry in pixels, text, whether it
    // starts enabled, and its first font family. Controls also expects a 12-pixel font on every
    // control.
    void Controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("family");
        // The two edit fields use `fixed`; every other control, labels included, uses
        // `proportional`.
        QString proportional = "ＭＳ Ｐゴシック", fixed = "ＭＳ ゴシック";
        // Labels size themselves to their text: only their place is fixed.
        QTest::newRow("Label1") << "Label1" << "QLabel" << QRect(16, 8, 0, 0) << "読み込みファイル" << true << proportional;
        QTest::newRow("Edit1") << "Edit1" << "QLineEdit" << QRect(16, 24, 265, 20) << "" << true << fixed;
        QTest::newRow("Button1") << "Button1" << "QPushButton" << QRect(240, 48, 41, 25) << "参照" << true << proportional;
        QTest::newRow("Label2") << "Label2" << "QLabel" << QRect(16, 72, 0, 0) << "書き出しファイル" << true << proportional;
        QTest::newRow("Edit2") << "Edit2" << "QLineEdit" << QRect(16, 88, 265, 20) << "" << true << fixed;
        QTest::newRow("Button2") << "Button2" << "QPushButton" << QRect(240, 112, 41, 25) << "参照" << true << proportional;
        QTest::newRow("Label3") << "Label3" << "QLabel" << QRect(16, 128, 0, 0) << "漢字コード（現状ではSJISのみ対応）" << true << proportional;
        // The combo box's single entry is "ShiftJIS " with its trailing space, and it starts
        // disabled; Argument expects the same text after a command-line start.
        QTest::newRow("ComboBox1") << "ComboBox1" << "QComboBox" << QRect(16, 144, 89, 20) << "ShiftJIS " << false << proportional;
        // Run starts disabled because both path fields start empty; see EnablingRule.
        QTest::newRow("BitBtn1") << "BitBtn1" << "QPushButton" << QRect(128, 152, 81, 25) << "抽出実行" << false << proportional;
        QTest::newRow("BitBtn2") << "BitBtn2" << "QPushButton" << QRect(208, 152, 81, 25) << "終了" << true << proportional;
        // The bar spans the full 298-pixel width and ends at 187 + 17 = 204, the window height
        // that Window expects.
        QTest::newRow("ProgressBar1") << "ProgressBar1" << "QProgressBar" << QRect(0, 187, 298, 17) << "" << true << proportional;
    }

    // The control is found by object name, and className must match exactly, so a subclass of the
    // expected widget fails. Labels are checked by position only, with a width no smaller than
    // their size hint and an end inside the window. Every other control must have the exact
    // geometry from the table.
    void Controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(QString, family);
        QVERIFY(Open());
        TForm1* form = Form.get();
        auto* control = form->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->metaObject()->className(), kind);
        QCOMPARE(control->isEnabled(), enabled);
        // value(0) gives an empty string when the font names no family, so that case fails the
        // comparison instead of reading past the list.
        QCOMPARE(control->font().families().value(0), family);
        QCOMPARE(control->font().pixelSize(), 12);
        if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->pos(), geometry.topLeft());
            QCOMPARE(label->text(), text);
            QVERIFY2(label->width() >= label->sizeHint().width(), "the label shows its whole text");
            // right() is x + width - 1, so with the form 298 pixels wide, the label's last column
            // must be at most 297.
            QVERIFY(label->geometry().right() < form->width());
        } else {
            QCOMPARE(control->geometry(), geometry);
        }
        if (auto* button = qobject_cast<QPushButton*>(control))
            QCOMPARE(button->text(), text);
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            QCOMPARE(edit->text(), text);
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            // Exactly one entry, shown as current, and it cannot be edited by typing.
            QCOMPARE(combo->count(), 1);
            QCOMPARE(combo->currentText(), text);
            QVERIFY(!combo->isEditable());
        }
        if (auto* bar = qobject_cast<QProgressBar*>(control)) {
            QCOMPARE(bar->minimum(), 0);
            QCOMPARE(bar->maximum(), 100);
            QCOMPARE(bar->value(), 0);
        }
    }

    void Window()
    {
        QVERIFY(Open());
        TForm1* form = Form.get();
        QCOMPARE(form->windowTitle(), QString("Hiromoji"));
        QCOMPARE(form->size(), QSize(298, 204));
        // Equal minimum and maximum sizes keep the window from being resized.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!(form->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form->acceptDrops());
        QVERIFY(form->BitBtn1->isDefault());
        QVERIFY(!form->BitBtn1->icon().isNull());
        QVERIFY(!form->BitBtn2->icon().isNull());
        QVERIFY(form->SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
        // Focus starts in Edit1.
        QCOMPARE(form->focusWidget(), form->Edit1);
        // The expected tab order: each field followed by its browse button, then Run and Exit.
        QWidget* expected[] = {form->Edit1, form->Button1, form->Edit2, form->Button2,
                               form->BitBtn1, form->BitBtn2};
        form->Edit2->setText("x"); // enables BitBtn1, so the chain reaches it
        // Edit1 needs text as well, since Run is enabled only when both fields are filled.
        form->Edit1->setText("y");
        QWidget* at = form->Edit1;
        // Walks the chain the way Tab would. After matching the expected widget, it moves past
        // every widget that takes no tab focus or is disabled. This is how the labels, the
        // disabled combo box and the progress bar drop out of the expected list.
        for (QWidget* next : expected) {
            QCOMPARE(at, next);
            do
                at = at->nextInFocusChain();
            while (!(at->focusPolicy() & Qt::TabFocus) || !at->isEnabled());
        }
        // After Exit, the chain wraps back to Edit1.
        QCOMPARE(at, form->Edit1);
    }

    // Run is enabled exactly when both fields hold text and no run is in progress, whether the
    // text comes from typed keys, setText, Delete over a selection or clear. Traced: "in" alone
    // leaves it off, adding "out" turns it on, emptying Edit1 turns it off, "again" turns it on,
    // and clearing Edit2 turns it off.
    void EnablingRule()
    {
        QVERIFY(Open());
        TForm1* form = Form.get();
        QTest::keyClicks(form->Edit1, "in");
        QVERIFY(!form->BitBtn1->isEnabled());
        form->Edit2->setText("out");
        QVERIFY(form->BitBtn1->isEnabled());
        form->Edit1->selectAll();
        QTest::keyClick(form->Edit1, Qt::Key_Delete);
        QVERIFY(!form->BitBtn1->isEnabled());
        QTest::keyClicks(form->Edit1, "again");
        QVERIFY(form->BitBtn1->isEnabled());
        form->Edit2->clear();
        QVERIFY(!form->BitBtn1->isEnabled());
        // Running is set directly on the form. While it is true, a text change still lands in the
        // field but must not enable Run.
        form->Running = true;
        form->Edit2->setText("during a run");
        QVERIFY2(!form->BitBtn1->isEnabled(), "Run stays disabled while running");
        QCOMPARE(form->Edit2->text(), QString("during a run"));
    }

    // Where the drop lands decides the field. y up to 72 fills Edit1 and y from 73 fills Edit2:
    // rows 72 and 73 pin the boundary, and 0, 10, 100 and 200 fall on either side. Only the first
    // dropped path is used, and folders are taken like files.
    void Drops_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("edit1");
        QTest::addColumn<QString>("edit2");
        // The four-character name repeated 80 times makes one 320-character folder name, which
        // must not be shortened.
        QString longPath = "/tmp/" + QString("長い名前").repeated(80) + "/file.bin";
        QTest::newRow("y 72 goes to the input") << 72 << QStringList{"/tmp/a.bin"} << "/tmp/a.bin" << "";
        QTest::newRow("y 73 goes to the output") << 73 << QStringList{"/tmp/a.bin"} << "" << "/tmp/a.bin";
        QTest::newRow("y 0") << 0 << QStringList{"/tmp/a.bin"} << "/tmp/a.bin" << "";
        QTest::newRow("bottom") << 200 << QStringList{"/tmp/a.bin"} << "" << "/tmp/a.bin";
        QTest::newRow("several files: the first") << 10 << QStringList{"/tmp/1", "/tmp/2", "/tmp/3"} << "/tmp/1" << "";
        QTest::newRow("a long path is kept whole") << 100 << QStringList{longPath} << "" << longPath;
        QTest::newRow("a folder") << 10 << QStringList{"/tmp"} << "/tmp" << "";
    }

    // A new window for each row, so the field that should not change must still be empty.
    void Drops()
    {
        QFETCH(int, y);
        QFETCH(QStringList, paths);
        QFETCH(QString, edit1);
        QFETCH(QString, edit2);
        QVERIFY(Open());
        TForm1* form = Form.get();
        Drop(*form, y, paths);
        QCOMPARE(form->Edit1->text(), edit1);
        QCOMPARE(form->Edit2->text(), edit2);
    }

    // Text without URLs is refused at the drag-enter, before any drop could follow, so the event
    // comes back not accepted.
    void DropOfTextIsRefused()
    {
        QVERIFY(Open());
        TForm1* form = Form.get();
        QMimeData data;
        data.setText("just text");
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form, &enter);
        QVERIFY(!enter.isAccepted());
    }

    // Each row starts the program with this first argument. The field shows the stored name when a
    // file or folder matches regardless of letter case, and the first match in name order for
    // wildcards (a.txt before b.txt). It shows the argument as typed when nothing matches, and
    // also for the "./" form.
    void Argument_data()
    {
        QTest::addColumn<QByteArray>("argument"); // relative to the scratch folder; "@" stands for its path
        QTest::addColumn<QString>("edit1");
        QTest::newRow("plain path") << QByteArray("@/Data.bin") << "@/Data.bin";
        QTest::newRow("bare name") << QByteArray("Data.bin") << "Data.bin";
        QTest::newRow("other case gives the stored name") << QByteArray("@/DATA.BIN") << "@/Data.bin";
        QTest::newRow("wildcard: first in name order") << QByteArray("@/*.txt") << "@/a.txt";
        QTest::newRow("question mark") << QByteArray("@/?.txt") << "@/a.txt";
        QTest::newRow("folder") << QByteArray("@/Sub") << "@/Sub";
        QTest::newRow("folder in other case") << QByteArray("@/sub") << "@/Sub";
        QTest::newRow("relative folder kept as typed") << QByteArray("./Data.bin") << "./Data.bin";
        QTest::newRow("nothing of that name") << QByteArray("@/missing.bin") << "@/missing.bin";
        QTest::newRow("Shift-JIS name, shown readably") << QByteArray("@/\x83\x5c" "File.bin") << "@/ソFile.bin";
        QTest::newRow("Shift-JIS name in other case") << QByteArray("@/\x83\x5c" "FILE.bin") << "@/ソFile.bin";
        // In C++, "\\" is one backslash, so the pattern passed is ?\F*.
        QTest::newRow("wildcard over a Shift-JIS name") << QByteArray("@/?\\F*") << "@/ソFile.bin";
        QTest::newRow("missing Shift-JIS name") << QByteArray("@/\x83\x5c" "none") << "@/ソnone";
    }

    // The scratch folder holds Data.bin, b.txt, a.txt, one Shift-JIS name and the folder Sub. The
    // current folder is moved there while the window is built, so bare and "./" names resolve
    // inside it, and it is put back once Open returns.
    void Argument()
    {
        QFETCH(QByteArray, argument);
        QFETCH(QString, edit1);
        hiromoji::test::TempDir dir;
        const QByteArray at = QByteArray::fromStdString(dir.Path.string());
        for (const char* name : {"Data.bin", "b.txt", "a.txt", "\x83\x5c" "File.bin"})
            QVERIFY(MakeFile(at + "/" + name));
        QVERIFY(QDir(at).mkdir("Sub"));
        QString saved = QDir::currentPath();
        QDir::setCurrent(at);
        // QByteArray::replace edits `argument` in place. The trailing "ignored" argument checks
        // that only the first argument after the program name is used.
        QVERIFY(Open({"hiromoji", argument.replace("@", at), "ignored"}));
        TForm1* form = Form.get();
        QDir::setCurrent(saved);
        // QString::replace also edits `edit1` in place, and `at` is read as UTF-8 when it becomes
        // a QString.
        QCOMPARE(form->Edit1->text(), edit1.replace("@", at));
        // The output field is empty, so Run stays disabled.
        QVERIFY(!form->BitBtn1->isEnabled());
        QCOMPARE(form->ComboBox1->currentText(), QString("ShiftJIS "));
    }

    // The real boxes, answered by keys once they are up.
    void MessageBoxes_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("answer");
        QTest::newRow("message, Enter") << false << int(Qt::Key_Return) << true;
        QTest::newRow("message, Esc") << false << int(Qt::Key_Escape) << true;
        QTest::newRow("confirm, Enter is OK") << true << int(Qt::Key_Return) << true;
        QTest::newRow("confirm, Esc is Cancel") << true << int(Qt::Key_Escape) << false;
    }

    // The text mixes a CRLF line end with markup, and the box must show it unchanged as plain text
    // rather than render the tags. A plain message has one button, no icon and the application
    // title, and gives true for Enter and Esc alike. A confirmation has two buttons and the
    // question icon, and Esc answers false.
    void MessageBoxes()
    {
        QFETCH(bool, confirm);
        QFETCH(int, key);
        QFETCH(bool, answer);
        const QString text = "このファイルには書き込めません\r\n<b>name</b>";
        BoxSeen box = ShowBox(confirm, text, Qt::Key(key));
        QCOMPARE(box.Text, text);
        QCOMPARE(box.Format, Qt::PlainText);
        QCOMPARE(box.Answer, answer);
        QCOMPARE(box.ButtonTexts.size(), confirm ? 2 : 1);
        QCOMPARE(box.Icon, int(confirm ? QMessageBox::Question : QMessageBox::NoIcon));
        if (!confirm)
            QCOMPARE(box.Title, QString("Hiromoji"));
    }

    // Every style, made to put its icons on dialog buttons as some do.
    void BoxesArePlainAndFitTheirCaption_data()
    {
        // Rows come from the styles QStyleFactory reports at run time, three per style, so the row
        // count depends on the Qt installation. The confirmation keeps its own title whatever the
        // application title is.
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("title");
        for (const QString& style : QStyleFactory::keys()) {
            QTest::addRow("%s, message", qPrintable(style)) << style << false << "Hiromoji";
            QTest::addRow("%s, message, long caption", qPrintable(style)) << style << false << "Hiromoji: a longer caption";
            QTest::addRow("%s, confirmation", qPrintable(style)) << style << true << "確認";
        }
    }

    void BoxesArePlainAndFitTheirCaption()
    {
        QFETCH(QString, style);
        QFETCH(bool, confirm);
        QFETCH(QString, title);
        StyleGuard guard(new IconsOnButtons(style));
        // The title is changed around the box and restored before any comparison, since a failing
        // comparison leaves the test at once and cleanup does not reset the title.
        Platform::SetApplicationTitle(title);
        BoxSeen box = ShowBox(confirm, "抽出が終了しました", Qt::Key_Escape);
        Platform::SetApplicationTitle("Hiromoji");
        QCOMPARE(box.Title, title);
        QVERIFY(!box.ButtonTexts.isEmpty());
        QCOMPARE(box.ButtonIcons, 0);
        // The caption width is estimated with the application's font for the class name
        // "QMdiSubWindowTitleBar", made bold. The box must be at least the title's advance plus
        // three line heights wide; for example, with a 100-pixel title and 15-pixel lines, the box
        // must be at least 145 pixels wide.
        QFont font = QApplication::font("QMdiSubWindowTitleBar");
        font.setBold(true);
        QFontMetrics metrics(font);
        QVERIFY2(box.Width >= metrics.horizontalAdvance(title) + 3 * metrics.height(),
                 qPrintable(QString("width %1 for the caption %2").arg(box.Width).arg(title)));
    }

    void DialogButtonsArePlain_data()
    {
        QTest::addColumn<QString>("style");
        for (const QString& style : QStyleFactory::keys())
            QTest::newRow(qPrintable(style)) << style;
    }

    void DialogButtonsArePlain()
    {
        QFETCH(QString, style);
        StyleGuard guard(new IconsOnButtons(style));
        QVERIFY(Open());
        // Starts at -1 so the comparison fails if the timer never ran.
        int icons = -1;
        // Runs inside the dialog's event loop, counts icons on every button of every button box,
        // then rejects the dialog so ExecuteDialog returns.
        QTimer::singleShot(0, Form->OpenDialog1, [&] {
            icons = 0;
            for (QDialogButtonBox* box : Form->OpenDialog1->findChildren<QDialogButtonBox*>())
                for (QAbstractButton* button : box->buttons())
                    icons += button->icon().isNull() ? 0 : 1;
            Form->OpenDialog1->reject();
        });
        Platform::ExecuteDialog(*Form->OpenDialog1);
        QCOMPARE(icons, 0);
    }

    // Qt's own texts follow the locale; the window's own do not.
    void QtTexts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("dialogTexts");
        QTest::addColumn<QString>("cancel");
        // The expected strings are the label and button texts the file dialog shows in that
        // language once mnemonic markers are removed.
        QTest::newRow("Japanese") << "ja_JP" << QStringList{"開く", "ファイル名", "キャンセル"} << "キャンセル";
        QTest::newRow("German") << "de_DE" << QStringList{"Öffnen", "Dateiname", "Abbrechen"} << "Abbrechen";
        QTest::newRow("English") << "en_US" << QStringList{"Open", "File name", "Cancel"} << "Cancel";
    }

    void QtTexts()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, dialogTexts);
        QFETCH(QString, cancel);
        // Loaded before ExpectQtTexts opens the window; cleanup puts the C locale back.
        Platform::LoadTranslations(QLocale(locale));
        ExpectQtTexts(dialogTexts, cancel);
    }

    // Run by the WindowTest-ja entry, which starts the program under
    // LANG=ja_JP.UTF-8: the translations come from the user's locale.
    void UserLocale()
    {
        // QLocale() is the default locale, taken from the environment at start, so the test only
        // runs when the program was started under a Japanese locale.
        if (QLocale().language() != QLocale::Japanese)
            QSKIP("needs a Japanese locale; the WindowTest-ja entry runs it under one");
        // Without an argument, translations follow that same user locale.
        Platform::LoadTranslations();
        ExpectQtTexts({"開く", "ファイル名", "キャンセル"}, "キャンセル");
    }

    void PathText_data()
    {
        // PathText decodes valid UTF-8 as text and turns each byte of an invalid sequence into
        // U+DC00 plus that byte, and PathBytes maps back. For example, 0x83 becomes U+DC83, while
        // the ASCII backslash 0x5C after it stays a backslash. Overlong forms, encoded surrogates
        // and values past U+10FFFF count as invalid, and every byte of a cut sequence is escaped.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Builds the expected text as U+DC00 + b for each byte, so {0xE3, 0x81} gives U+DCE3
        // U+DC81.
        auto escaped = [](std::initializer_list<uint8_t> bytes) {
            QString text;
            for (uint8_t b : bytes)
                text += QChar(char16_t(0xDC00 + b));
            return text;
        };
        QTest::newRow("ASCII") << QByteArray("/tmp/a b.bin") << "/tmp/a b.bin";
        QTest::newRow("UTF-8") << QByteArray("/tmp/日本語.bin") << "/tmp/日本語.bin";
        QTest::newRow("four-byte UTF-8") << QByteArray("\xF0\x9F\x98\x80") << u"\U0001F600"_qs;
        QTest::newRow("Shift-JIS, 0x5C trail") << QByteArray("\x83\x5c" "file.bin") << escaped({0x83}) + "\\file.bin";
        QTest::newRow("lone continuation") << QByteArray("\x80") << escaped({0x80});
        QTest::newRow("0xFF") << QByteArray("a\xFF" "b") << "a" + escaped({0xFF}) + "b";
        QTest::newRow("cut sequence") << QByteArray("\xE3\x81") << escaped({0xE3, 0x81});
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << escaped({0xC0, 0xAF});
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << escaped({0xED, 0xA0, 0x80});
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << escaped({0xF4, 0x90, 0x80, 0x80});
        // EE B2 83 is valid UTF-8 for U+EC83, whose digits resemble an escape. It decodes to that
        // character and must come back as the same three bytes.
        QTest::newRow("escape-like UTF-8 stays UTF-8") << QByteArray("\xEE\xB2\x83") << u"\xEC83"_qs;
    }

    void PathText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // The text must match, and converting it back must give the same bytes.
        QCOMPARE(Platform::PathText(bytes), text);
        QCOMPARE(Platform::PathBytes(text), bytes);
    }

    // Every one- and two-byte path, and longer ones from the awkward bytes.
    void EveryPathGoesBackToItsBytes()
    {
        // Every one-byte path and all 255 × 255 two-byte paths, leaving out byte 0, plus 20000
        // paths of 3 to 8 bytes (3 + i % 6) drawn from `awkward`: 255 + 65025 + 20000 = 85280
        // round trips in all.
        std::vector<QByteArray> paths;
        for (int a = 1; a < 256; ++a) {
            paths.push_back(QByteArray(1, char(a)));
            for (int b = 1; b < 256; ++b)
                paths.push_back(QByteArray{char(a), char(b)});
        }
        // sizeof awkward - 1 leaves out the string's terminating NUL, so the index runs over its
        // 20 bytes.
        const char awkward[] = "\x2F\x5C\x41\x7F\x80\x81\x83\x9F\xA0\xBF\xC2\xDF\xE0\xE3\xED\xEF\xF0\xF4\xF5\xFF";
        // A linear congruential generator with the fixed seed 1, so the same paths come on every
        // run; the upper bits, state >> 16, choose each byte.
        uint32_t state = 1;
        for (int i = 0; i < 20000; ++i) {
            QByteArray path;
            for (int n = 3 + i % 6; n > 0; --n) {
                state = state * 1103515245u + 12345u;
                path += awkward[(state >> 16) % (sizeof awkward - 1)];
            }
            paths.push_back(path);
        }
        // Stops at the first path that changes and prints its bytes in hex.
        for (const QByteArray& path : paths)
            if (Platform::PathBytes(Platform::PathText(path)) != path)
                QFAIL(qPrintable("changed: " + path.toHex(' ')));
    }

    void ReadablePath_data()
    {
        // ReadablePath turns PathText's form into display text. UTF-8 stays as it is, escaped
        // bytes that form Shift-JIS characters show as those characters, and one path may mix
        // both. A lone lead byte, an unassigned pair or a byte that fits neither becomes U+FFFD;
        // in the unassigned pair, only the first byte is replaced and the second shows as "@".
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("UTF-8 as it is") << QByteArray("/tmp/日本語.bin") << "/tmp/日本語.bin";
        QTest::newRow("Shift-JIS name") << QByteArray("/tmp/\x83\x5c" "file.bin") << "/tmp/ソfile.bin";
        QTest::newRow("Shift-JIS folder, UTF-8 name") << QByteArray("/\x93\xfa\x96\x7b/日本.txt") << "/日本/日本.txt";
        QTest::newRow("half-width katakana") << QByteArray("\xB1\xB2") << "ｱｲ";
        QTest::newRow("lone lead byte") << QByteArray("a\x82") << u"a\xFFFD"_qs;
        QTest::newRow("unassigned pair") << QByteArray("\x85\x40") << u"\xFFFD@"_qs;
        QTest::newRow("neither") << QByteArray("x\xFFy/z") << u"x\xFFFDy/z"_qs;
    }

    void ReadablePath()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QCOMPARE(Platform::ReadablePath(Platform::PathText(bytes)), shown);
    }

    // A field given a Shift-JIS path, then edited by keys.
    void FieldKeepsTheBytes_data()
    {
        // The field shows the readable form, yet FieldPath must give back the stored bytes as long
        // as the edits leave the Shift-JIS character in place. Replacing that character leaves
        // plain bytes.
        QTest::addColumn<QTestEventList>("edits");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("shown");
        const QByteArray path = "/d/\x83\x5c" "file.bin";
        QTestEventList none, typedAndTakenBack, appended, cutAndUndone, deletedBefore, retyped;
        typedAndTakenBack.addKeyClick(Qt::Key_End);
        typedAndTakenBack.addKeyClicks("xy");
        typedAndTakenBack.addKeyClick(Qt::Key_Backspace);
        typedAndTakenBack.addKeyClick(Qt::Key_Backspace);
        appended.addKeyClick(Qt::Key_End);
        appended.addKeyClicks("2");
        // Ctrl+A selects all, Delete empties the field, and Ctrl+Z brings the text back.
        cutAndUndone.addKeyClick(Qt::Key_A, Qt::ControlModifier);
        cutAndUndone.addKeyClick(Qt::Key_Delete);
        cutAndUndone.addKeyClick(Qt::Key_Z, Qt::ControlModifier);
        deletedBefore.addKeyClick(Qt::Key_Home);
        deletedBefore.addKeyClick(Qt::Key_Delete);
        // Home and then four Rights put the cursor after the fourth character of the shown path,
        // the Shift-JIS one, so Backspace removes exactly that character before "x" is typed.
        retyped.addKeyClick(Qt::Key_Home);
        for (int i = 0; i < 4; ++i)
            retyped.addKeyClick(Qt::Key_Right);
        retyped.addKeyClick(Qt::Key_Backspace);
        retyped.addKeyClicks("x");
        QTest::newRow("as given") << none << path << "/d/ソfile.bin";
        QTest::newRow("typed and taken back") << typedAndTakenBack << path << "/d/ソfile.bin";
        QTest::newRow("typed at the end") << appended << path + "2" << "/d/ソfile.bin2";
        QTest::newRow("emptied and undone") << cutAndUndone << path << "/d/ソfile.bin";
        QTest::newRow("a character before it deleted") << deletedBefore << path.mid(1) << "d/ソfile.bin";
        QTest::newRow("the Shift-JIS character replaced") << retyped << QByteArray("/d/xfile.bin") << "/d/xfile.bin";
    }

    void FieldKeepsTheBytes()
    {
        QFETCH(QTestEventList, edits);
        QFETCH(QByteArray, path);
        QFETCH(QString, shown);
        QLineEdit field;
        // Filled with other text first, so SetFieldPath must replace what is there.
        field.setText("old");
        Platform::SetFieldPath(field, Platform::PathText("/d/\x83\x5c" "file.bin"));
        edits.simulate(&field);
        QCOMPARE(field.text(), shown);
        // FieldPath gives PathText's form, which is turned back into bytes for the comparison.
        QCOMPARE(Platform::PathBytes(Platform::FieldPath(field)), path);
    }

    // Qt's dialog lists a Shift-JIS name with U+FFFD in it; picking it gives
    // the stored name back.
    void DialogGivesTheStoredName()
    {
        hiromoji::test::TempDir dir;
        const QByteArray at = QByteArray::fromStdString(dir.Path.string());
        const QByteArray name = "\x83\x5c" "file.bin";
        QVERIFY(MakeFile(at + "/" + name));
        QVERIFY(MakeFile(at + "/other.bin"));
        // Qt's own widget dialog in AnyFile mode. The zero timer runs inside its loop, types the
        // name as QFile::decodeName reads it into the "fileNameEdit" field and presses Return to
        // accept. ExecuteDialog must turn the result into the exact stored bytes.
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDirectory(QString::fromUtf8(at));
        QTimer::singleShot(0, &dialog, [&] {
            auto* field = dialog.findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(field != nullptr);
            field->setText(QFile::decodeName(name));
            QTest::keyClick(field, Qt::Key_Return);
        });
        std::optional<QString> chosen = Platform::ExecuteDialog(dialog);
        QVERIFY(chosen.has_value());
        QCOMPARE(Platform::PathBytes(*chosen), at + "/" + name);
    }

    void BrowseFillsTheField()
    {
        QVERIFY(Open());
        TForm1* form = Form.get();
        // OnDialog stands in for the dialog and returns the path. A value fills Edit2, while the
        // empty optional below leaves Edit2 as it was.
        Platform::TestHooks().OnDialog = [](QFileDialog&) { return std::optional<QString>("/tmp/chosen"); };
        form->Button2->click();
        QCOMPARE(form->Edit2->text(), QString("/tmp/chosen"));
        Platform::TestHooks().OnDialog = [](QFileDialog&) { return std::optional<QString>(); };
        form->Button2->click();
        QCOMPARE(form->Edit2->text(), QString("/tmp/chosen"));
    }

    // No dialog lists or watches a folder while it is closed, and the next
    // one opens on the last path chosen, whose stored name it gives back.
    void DialogsExistOnlyWhileUsed()
    {
        hiromoji::test::TempDir dir;
        const QByteArray path = QByteArray::fromStdString(dir.Path.string()) + "/\x83\x5c" "file.bin";
        QVERIFY(MakeFile(path));
        QVERIFY(Open());
        // No QFileDialog child exists right after Open, after the browse click, or after Execute.
        QVERIFY(Form->findChildren<QFileDialog*>().isEmpty());
        Platform::TestHooks().OnDialog = [&](QFileDialog&) { return std::optional<QString>(Platform::PathText(path)); };
        Form->Button1->click();
        QVERIFY(Form->findChildren<QFileDialog*>().isEmpty());
        // The hook is cleared so that Execute below shows a real dialog.
        Platform::TestHooks().OnDialog = {};
        // Even though no QFileDialog exists at this point, OpenDialog1 reports the last chosen
        // path in QFile::decodeName's form; the dialog opens on that path, and Return accepts it.
        QCOMPARE(Form->OpenDialog1->selectedFiles(), QStringList{QFile::decodeName(path)});
        QTimer::singleShot(0, Form->OpenDialog1, [&] {
            QTest::keyClick(Form->OpenDialog1->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
        });
        std::optional<QString> chosen = Form->OpenDialog1.Execute();
        QVERIFY(chosen.has_value());
        QCOMPARE(Platform::PathBytes(*chosen), path);
        QVERIFY(Form->findChildren<QFileDialog*>().isEmpty());
    }
};

// QTEST_MAIN supplies main, which makes the application object and runs the slots. The moc file is
// included because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
