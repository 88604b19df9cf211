// The window against its control table, the enabling rule, drops and the
// command-line argument, on the real TForm1.
#include "Unit1.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

class WindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm1> Open(const QStringList& arguments = {"hiromoji"})
    {
        Platform::TestHooks().Arguments = arguments;
        auto form = std::make_unique<TForm1>();
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qWarning("window not exposed");
        return form;
    }

    void Drop(TForm1& form, int y, const QStringList& paths)
    {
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

private slots:
    void initTestCase() { Platform::SetApplicationTitle("Hiromoji"); }

    void Controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("family");
        QString proportional = "ＭＳ Ｐゴシック", fixed = "ＭＳ ゴシック";
        // Labels size themselves to their text: only their place is fixed.
        QTest::newRow("Label1") << "Label1" << "QLabel" << QRect(16, 8, 0, 0) << "読み込みファイル" << true << proportional;
        QTest::newRow("Edit1") << "Edit1" << "QLineEdit" << QRect(16, 24, 265, 20) << "" << true << fixed;
        QTest::newRow("Button1") << "Button1" << "QPushButton" << QRect(240, 48, 41, 25) << "参照" << true << proportional;
        QTest::newRow("Label2") << "Label2" << "QLabel" << QRect(16, 72, 0, 0) << "書き出しファイル" << true << proportional;
        QTest::newRow("Edit2") << "Edit2" << "QLineEdit" << QRect(16, 88, 265, 20) << "" << true << fixed;
        QTest::newRow("Button2") << "Button2" << "QPushButton" << QRect(240, 112, 41, 25) << "参照" << true << proportional;
        QTest::newRow("Label3") << "Label3" << "QLabel" << QRect(16, 128, 0, 0) << "漢字コード（現状ではSJISのみ対応）" << true << proportional;
        QTest::newRow("ComboBox1") << "ComboBox1" << "QComboBox" << QRect(16, 144, 89, 20) << "ShiftJIS " << false << proportional;
        QTest::newRow("BitBtn1") << "BitBtn1" << "QPushButton" << QRect(128, 152, 81, 25) << "抽出実行" << false << proportional;
        QTest::newRow("BitBtn2") << "BitBtn2" << "QPushButton" << QRect(208, 152, 81, 25) << "終了" << true << proportional;
        QTest::newRow("ProgressBar1") << "ProgressBar1" << "QProgressBar" << QRect(0, 187, 298, 17) << "" << true << proportional;
    }

    void Controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(QString, family);
        auto form = Open();
        auto* control = form->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->metaObject()->className(), kind);
        QCOMPARE(control->isEnabled(), enabled);
        QCOMPARE(control->font().families().value(0), family);
        QCOMPARE(control->font().pixelSize(), 12);
        if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->pos(), geometry.topLeft());
            QCOMPARE(label->text(), text);
            QVERIFY2(label->width() >= label->sizeHint().width(), "the label shows its whole text");
            QVERIFY(label->geometry().right() < form->width());
        } else {
            QCOMPARE(control->geometry(), geometry);
        }
        if (auto* button = qobject_cast<QPushButton*>(control))
            QCOMPARE(button->text(), text);
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            QCOMPARE(edit->text(), text);
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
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
        auto form = Open();
        QCOMPARE(form->windowTitle(), QString("Hiromoji"));
        QCOMPARE(form->size(), QSize(298, 204));
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!(form->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form->acceptDrops());
        QVERIFY(form->BitBtn1->isDefault());
        QVERIFY(!form->BitBtn1->icon().isNull());
        QVERIFY(!form->BitBtn2->icon().isNull());
        QVERIFY(form->SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(form->focusWidget(), form->Edit1);
        QWidget* expected[] = {form->Edit1, form->Button1, form->Edit2, form->Button2,
                               form->BitBtn1, form->BitBtn2};
        form->Edit2->setText("x"); // enables BitBtn1, so the chain reaches it
        form->Edit1->setText("y");
        QWidget* at = form->Edit1;
        for (QWidget* next : expected) {
            QCOMPARE(at, next);
            do
                at = at->nextInFocusChain();
            while (!(at->focusPolicy() & Qt::TabFocus) || !at->isEnabled());
        }
        QCOMPARE(at, form->Edit1);
    }

    void EnablingRule()
    {
        auto form = Open();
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
        form->Running = true;
        form->Edit2->setText("during a run");
        QVERIFY2(!form->BitBtn1->isEnabled(), "Run stays disabled while running");
        QCOMPARE(form->Edit2->text(), QString("during a run"));
    }

    void Drops_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("edit1");
        QTest::addColumn<QString>("edit2");
        QString longPath = "/tmp/" + QString("長い名前").repeated(80) + "/file.bin";
        QTest::newRow("y 72 goes to the input") << 72 << QStringList{"/tmp/a.bin"} << "/tmp/a.bin" << "";
        QTest::newRow("y 73 goes to the output") << 73 << QStringList{"/tmp/a.bin"} << "" << "/tmp/a.bin";
        QTest::newRow("y 0") << 0 << QStringList{"/tmp/a.bin"} << "/tmp/a.bin" << "";
        QTest::newRow("bottom") << 200 << QStringList{"/tmp/a.bin"} << "" << "/tmp/a.bin";
        QTest::newRow("several files: the first") << 10 << QStringList{"/tmp/1", "/tmp/2", "/tmp/3"} << "/tmp/1" << "";
        QTest::newRow("a long path is kept whole") << 100 << QStringList{longPath} << "" << longPath;
        QTest::newRow("a folder") << 10 << QStringList{"/tmp"} << "/tmp" << "";
    }

    void Drops()
    {
        QFETCH(int, y);
        QFETCH(QStringList, paths);
        QFETCH(QString, edit1);
        QFETCH(QString, edit2);
        auto form = Open();
        Drop(*form, y, paths);
        QCOMPARE(form->Edit1->text(), edit1);
        QCOMPARE(form->Edit2->text(), edit2);
    }

    void DropOfTextIsRefused()
    {
        auto form = Open();
        QMimeData data;
        data.setText("just text");
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        QVERIFY(!enter.isAccepted());
    }

    void Argument_data()
    {
        QTest::addColumn<QString>("argument"); // relative to the scratch folder; "@" stands for its path
        QTest::addColumn<QString>("edit1");
        QTest::newRow("plain path") << "@/Data.bin" << "@/Data.bin";
        QTest::newRow("bare name") << "Data.bin" << "Data.bin";
        QTest::newRow("other case gives the stored name") << "@/DATA.BIN" << "@/Data.bin";
        QTest::newRow("wildcard: first in name order") << "@/*.txt" << "@/a.txt";
        QTest::newRow("question mark") << "@/?.txt" << "@/a.txt";
        QTest::newRow("folder") << "@/Sub" << "@/Sub";
        QTest::newRow("folder in other case") << "@/sub" << "@/Sub";
        QTest::newRow("relative folder kept as typed") << "./Data.bin" << "./Data.bin";
        QTest::newRow("nothing of that name") << "@/missing.bin" << "@/missing.bin";
    }

    void Argument()
    {
        QFETCH(QString, argument);
        QFETCH(QString, edit1);
        QTemporaryDir dir;
        for (const char* name : {"Data.bin", "b.txt", "a.txt"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(dir.path()).mkdir("Sub"));
        QString saved = QDir::currentPath();
        QDir::setCurrent(dir.path());
        auto form = Open({"hiromoji", argument.replace("@", dir.path()), "ignored"});
        QDir::setCurrent(saved);
        QCOMPARE(form->Edit1->text(), edit1.replace("@", dir.path()));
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

    void MessageBoxes()
    {
        QFETCH(bool, confirm);
        QFETCH(int, key);
        QFETCH(bool, answer);
        const QString text = "このファイルには書き込めません\r\n<b>name</b>";
        QString title, shown;
        int icon = -1, buttons = 0;
        Qt::TextFormat format = Qt::AutoText;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            title = box->windowTitle();
            shown = box->text();
            icon = box->icon();
            buttons = int(box->buttons().size());
            format = box->textFormat();
            QTest::keyClick(box, Qt::Key(key));
        });
        bool result = true;
        if (confirm)
            result = Platform::Confirm(text);
        else
            Platform::ShowMessage(text);
        QCOMPARE(shown, text);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(result, answer);
        QCOMPARE(buttons, confirm ? 2 : 1);
        QCOMPARE(icon, int(confirm ? QMessageBox::Question : QMessageBox::NoIcon));
        if (!confirm)
            QCOMPARE(title, QString("Hiromoji"));
    }

    void BrowseFillsTheField()
    {
        auto form = Open();
        Platform::TestHooks().OnDialog = [](QFileDialog&) { return std::optional<QString>("/tmp/chosen"); };
        form->Button2->click();
        QCOMPARE(form->Edit2->text(), QString("/tmp/chosen"));
        Platform::TestHooks().OnDialog = [](QFileDialog&) { return std::optional<QString>(); };
        form->Button2->click();
        QCOMPARE(form->Edit2->text(), QString("/tmp/chosen"));
        Platform::TestHooks().OnDialog = {};
    }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
