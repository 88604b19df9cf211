// Whole runs from the window: confirmation, progress, abort, completion and
// closing, with the boxes answered and events acted on through the hooks.
#include "hiromoji/Kernels.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace hiromoji;
using namespace hiromoji::test;

// Every slot gets a new scratch folder and window from init, with the platform hooks routed here,
// so that boxes are recorded instead of shown. Each event-processing call during a run becomes a
// numbered pass that a test can act on through OnPass.
class RunControlTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempDir> Dir;
    std::unique_ptr<TForm1> Form;
    QStringList Messages;   // every box shown, confirmations marked "?"
    // For each recorded message, the atOnce flag the hook received.
    QList<bool> ClosedAtOnce;
    QList<int> Positions;   // the bar during each pass's event processing
    // What OnConfirm answers; init sets it back to true.
    bool ConfirmAnswer = true;
    // Called with the pass number from inside the run's event processing; left empty when a test
    // does not act during the run.
    std::function<void(int)> OnPass;
    // The number of OnProcessMessages calls since init.
    int Pass = 0;

    // A path in the scratch folder as the window's fields carry it.
    QString PathOf(const QByteArray& name)
    {
        // Converted with Platform::PathText so that expected field text and message paths match
        // what the window shows for the same bytes.
        return Platform::PathText(QByteArray::fromStdString((*Dir / name.toStdString()).string()));
    }

    void Fill(const QString& input, const QString& output)
    {
        Platform::SetFieldPath(*Form->Edit1, input);
        Platform::SetFieldPath(*Form->Edit2, output);
    }

    // What hiromoji-cli writes for the named input in the scratch folder.
    std::string CliOutput(const QByteArray& name)
    {
        // The command-line tool's output serves as the reference; if the tool fails, its error
        // text is returned, so the comparison fails and shows the error.
        ShellResult result = RunShell(*Dir, std::string(HIROMOJI_CLI) + " '" + name.toStdString() + "' -o cli.txt");
        return result.Status == 0 ? ReadFile(*Dir / "cli.txt") : "hiromoji-cli failed: " + result.Err;
    }

    // A new window, started with the given argument as the system passes it.
    bool Restart(const QByteArray& argument)
    {
        // The Arguments hook set by init is cleared so that the argv given to SetArguments is what
        // the new window starts with.
        Form.reset();
        Platform::TestHooks().Arguments.reset();
        QByteArray program = "hiromoji", copy = argument;
        // argv points into the local byte arrays; copy supplies a writable buffer for the
        // argument.
        char* argv[] = {program.data(), copy.data()};
        Platform::SetArguments(2, argv);
        Form = std::make_unique<TForm1>();
        Form->show();
        // Returns false when the window never appears, which callers check with QVERIFY.
        return QTest::qWaitForWindowExposed(Form.get());
    }

    void DropOnInput(const QByteArray& uri)
    {
        // The text/uri-list format ends each line with CR LF; the drag-enter event is sent before
        // the drop, to the window itself.
        QMimeData data;
        data.setData("text/uri-list", uri + "\r\n");
        QDragEnterEvent enter(QPoint(100, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &enter);
        QDropEvent drop(QPointF(100, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &drop);
    }

    // The engine's own scan over BlockSize blocks with CR LF line ends, the output a whole run
    // must produce.
    std::string Reference(const std::string& input) { return ScanPieces(ScanBlock, Blocks(input)); }

    // Four blocks of exactly BlockSize bytes each: BlockSize - 2 copies of one letter, then two
    // NULs, so every string ends inside its own block.
    static std::string Blocks4()
    {
        std::string input;
        for (char c : std::string("ABCD"))
            input += std::string(BlockSize - 2, c) + std::string("\0\0", 2);
        return input;
    }

    // The state required after any run ends, whether it finished, was aborted or failed.
    void ExpectIdle()
    {
        QVERIFY(!Form->Running);
        QVERIFY(Form->BitBtn1->isEnabled());
        QCOMPARE(Form->BitBtn2->text(), QString("終了"));
        QCOMPARE(Form->ProgressBar1->value(), 0);
    }

private slots:
    void initTestCase() { Platform::SetApplicationTitle("Hiromoji"); }

    void init()
    {
        Dir = std::make_unique<TempDir>();
        Messages.clear();
        ClosedAtOnce.clear();
        Positions.clear();
        ConfirmAnswer = true;
        OnPass = {};
        Pass = 0;
        Platform::Hooks& hooks = Platform::TestHooks();
        // Only the program name, so that the window opens without a file argument.
        hooks.Arguments = QStringList{"hiromoji"};
        hooks.OnMessage = [this](const QString& text, bool atOnce) {
            Messages << text;
            ClosedAtOnce << atOnce;
        };
        hooks.OnConfirm = [this](const QString& text) {
            Messages << "?" + text;
            return ConfirmAnswer;
        };
        hooks.OnProcessMessages = [this] {
            // The bar is recorded before OnPass runs, so Positions shows what each pass found.
            Positions << Form->ProgressBar1->value();
            ++Pass;
            if (OnPass)
                OnPass(Pass);
        };
        Form = std::make_unique<TForm1>();
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    }

    void cleanup()
    {
        Form.reset();
        // Hooks go back to their defaults so that no lambda capturing this fixture outlives the
        // test.
        Platform::TestHooks() = {};
        // Clears the argv that Restart set, since it pointed at that function's local arrays.
        Platform::SetArguments(0, nullptr);
        Dir.reset();
    }

    void WholeRun()
    {
        // Four full blocks, then a short fifth one that ends in a lone lead byte.
        std::string input = Blocks4() + "tail\x82";
        WriteFile(*Dir / "in", input);
        Fill(PathOf("in"), PathOf("out"));
        QTest::keyClick(Form->Edit2, Qt::Key_Return); // Enter presses Run
        QCOMPARE(ReadFile(*Dir / "out"), Reference(input));
        QCOMPARE(Messages, QStringList{"抽出が終了しました"});
        // Five passes with the bar 32768 further on each time, and a maximum equal to the input
        // size.
        QCOMPARE(Positions, (QList<int>{0, 32768, 65536, 98304, 131072}));
        QCOMPARE(Form->ProgressBar1->maximum(), int(input.size()));
        ExpectIdle();
    }

    void Confirmation()
    {
        WriteFile(*Dir / "in", "new text");
        WriteFile(*Dir / "out", "old");
        Fill(PathOf("in"), PathOf("out"));
        // An overwrite that is declined must leave the old file as it was and start no pass at
        // all.
        ConfirmAnswer = false;
        Form->BitBtn1->click();
        QCOMPARE(Messages, QStringList{"?上書きしてよろしいですか？"});
        QCOMPARE(ReadFile(*Dir / "out"), std::string("old"));
        QCOMPARE(Pass, 0);
        ExpectIdle();

        ConfirmAnswer = true;
        Messages.clear();
        Form->BitBtn1->click();
        QCOMPARE(Messages, (QStringList{"?上書きしてよろしいですか？", "抽出が終了しました"}));
        QCOMPARE(ReadFile(*Dir / "out"), std::string("new text"));

        Messages.clear();
        // A name with no file behind it is run without a confirmation.
        Form->Edit2->setText(PathOf("fresh"));
        Form->BitBtn1->click();
        QCOMPARE(Messages, QStringList{"抽出が終了しました"});
    }

    void Abort_data()
    {
        QTest::addColumn<int>("pass");
        QTest::addColumn<int>("blocks");
        QTest::newRow("pass 1") << 1 << 1;
        QTest::newRow("pass 3") << 3 << 3;
        // Blocks4 has four blocks, so an abort at the fifth pass comes after the last one, and the
        // whole output is written.
        QTest::newRow("last pass: all is written") << 5 << 4;
    }

    void Abort()
    {
        QFETCH(int, pass);
        QFETCH(int, blocks);
        std::string input = Blocks4();
        WriteFile(*Dir / "in", input);
        Fill(PathOf("in"), PathOf("out"));
        // Checked on every pass: BitBtn2 shows its running caption and BitBtn1 stays disabled
        // until the run ends.
        OnPass = [&](int at) {
            QCOMPARE(Form->BitBtn2->text(), QString("中断"));
            QVERIFY(!Form->BitBtn1->isEnabled());
            if (at == pass)
                Form->BitBtn2->click();
        };
        Form->BitBtn1->click();
        // The output holds exactly the strings of the first `blocks` blocks.
        QCOMPARE(ReadFile(*Dir / "out"), Reference(input.substr(0, blocks * BlockSize)));
        QCOMPARE(Messages, QStringList{"抽出を中断しました"});
        ExpectIdle();
        // An abort leaves the window open.
        QVERIFY(Form->isVisible());
    }

    // A run started with the mouse, with keys pressed through the window as a
    // keyboard's would be, to whatever has the focus.
    void ClickStartedRun_data()
    {
        QTest::addColumn<int>("key"); // pressed during the run; 0 for none
        QTest::newRow("no key") << 0;
        QTest::newRow("Enter does not abort") << int(Qt::Key_Return);
        QTest::newRow("Space does not abort") << int(Qt::Key_Space);
    }

    void ClickStartedRun()
    {
        QFETCH(int, key);
        // The window must be active for the key clicks sent to it to reach the focused widget.
        QVERIFY(QTest::qWaitForWindowActive(Form.get()));
        std::string input = Blocks4();
        WriteFile(*Dir / "in", input);
        Fill(PathOf("in"), PathOf("out"));
        QWidget* focusDuringRun = nullptr;
        OnPass = [&](int at) {
            if (at != 2)
                return;
            focusDuringRun = QApplication::focusWidget();
            if (key != 0)
                QTest::keyClick(Form->windowHandle(), Qt::Key(key));
        };
        QTest::mouseClick(Form->BitBtn1, Qt::LeftButton);
        QCOMPARE(Messages, QStringList{"抽出が終了しました"});
        QCOMPARE(ReadFile(*Dir / "out"), Reference(input));
        // Focus must not sit on BitBtn2 during the run, so Enter or Space cannot press it;
        // afterwards focus is back on BitBtn1.
        QVERIFY(focusDuringRun != Form->BitBtn2);
        QCOMPARE(QApplication::focusWidget(), Form->BitBtn1);

        OnPass = {};
        Messages.clear();
        // Enter after the run starts another one, which asks first because 'out' now exists.
        QTest::keyClick(Form->windowHandle(), Qt::Key_Return);
        QCOMPARE(Messages, (QStringList{"?上書きしてよろしいですか？", "抽出が終了しました"}));
        QVERIFY(Form->isVisible());
    }

    void EscAbortsARunAndClosesWhenIdle()
    {
        WriteFile(*Dir / "in", Blocks4());
        Fill(PathOf("in"), PathOf("out"));
        OnPass = [&](int at) {
            if (at == 2)
                QTest::keyClick(Form.get(), Qt::Key_Escape);
        };
        Form->BitBtn1->click();
        QCOMPARE(Messages, QStringList{"抽出を中断しました"});
        // Aborted at the second pass, so two blocks' strings remain: 2 * (BlockSize - 2) letters
        // plus a CR LF after each.
        QCOMPARE(ReadFile(*Dir / "out").size(), size_t(2 * (BlockSize - 2) + 4));
        // Escape while idle closes the window.
        QTest::keyClick(Form->Edit1, Qt::Key_Escape);
        QVERIFY(!Form->isVisible());
    }

    void SecondRunStartsWithTheAbortCleared()
    {
        std::string input = Blocks4();
        WriteFile(*Dir / "in", input);
        Fill(PathOf("in"), PathOf("out"));
        OnPass = [&](int at) {
            if (at == 1)
                Form->BitBtn2->click();
        };
        Form->BitBtn1->click();
        OnPass = {};
        Form->BitBtn1->click();
        QCOMPARE(Messages, (QStringList{"抽出を中断しました", "?上書きしてよろしいですか？", "抽出が終了しました"}));
        QCOMPARE(ReadFile(*Dir / "out"), Reference(input));
    }

    // Emptying the input field mid-run does not affect the run in progress; the next click, with
    // the field empty, reports an input not found with no path after the line break.
    void FieldEmptiedDuringARun()
    {
        WriteFile(*Dir / "in", Blocks4());
        Fill(PathOf("in"), PathOf("out"));
        OnPass = [&](int at) {
            if (at == 2)
                Form->Edit1->clear();
            // Run stays disabled through every pass, including those after the field changes.
            QVERIFY(!Form->BitBtn1->isEnabled());
        };
        Form->BitBtn1->click();
        ExpectIdle();
        OnPass = {};
        Messages.clear();
        Form->BitBtn1->click();
        // The overwrite question comes before the input is checked, and the finishing message
        // follows even after the failure.
        QCOMPARE(Messages, (QStringList{"?上書きしてよろしいですか？", "読み込みファイルが見つかりません\r\n",
                                        "抽出が終了しました"}));
    }

    void CloseFromTheFrameDuringARun()
    {
        std::string input = Blocks4();
        WriteFile(*Dir / "in", input);
        Fill(PathOf("in"), PathOf("out"));
        OnPass = [&](int at) {
            if (at == 2) {
                // Closing during a run is refused, and the window stays visible; once the run
                // finishes, the window closes, and the finishing message is the one shown with
                // atOnce set.
                QVERIFY(!Form->close());
                QVERIFY(Form->isVisible());
            }
        };
        Form->BitBtn1->click();
        QCOMPARE(ReadFile(*Dir / "out"), Reference(input));
        QCOMPARE(Messages, QStringList{"抽出が終了しました"});
        QCOMPARE(ClosedAtOnce, QList<bool>{true});
        QVERIFY(!Form->Running);
        QVERIFY(!Form->isVisible());
    }

    void Failures_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("messages");
        // '@' stands for the scratch folder's path text. Only an existing output ('keep') brings
        // the overwrite question, and the finishing message follows each failure.
        QTest::newRow("missing input, existing output kept")
            << QByteArray("missing") << QByteArray("keep")
            << QStringList{"?上書きしてよろしいですか？", "読み込みファイルが見つかりません\r\n@missing",
                           "抽出が終了しました"};
        QTest::newRow("same file in both fields")
            << QByteArray("keep") << QByteArray("keep")
            << QStringList{"?上書きしてよろしいですか？", "読み込みファイルと書き出しファイルが同じです\r\n@keep",
                           "抽出が終了しました"};
        QTest::newRow("unwritable output")
            << QByteArray("keep") << QByteArray("no/such/out")
            << QStringList{"このファイルには書き込めません\r\n@no/such/out", "抽出が終了しました"};
        // The name's first two bytes appear in the message as one decoded character, not as raw
        // bytes.
        QTest::newRow("missing Shift-JIS name, shown readably")
            << QByteArray("\x83\x5c" "missing.bin") << QByteArray("new")
            << QStringList{"読み込みファイルが見つかりません\r\n@ソmissing.bin", "抽出が終了しました"};
        QTest::newRow("folder as input")
            << QByteArray(".") << QByteArray("new") << QStringList{"読み込みファイルが見つかりません\r\n@.", "抽出が終了しました"};
    }

    void Failures()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        QFETCH(QStringList, messages);
        WriteFile(*Dir / "keep", "precious");
        Fill(PathOf(input), PathOf(output));
        Form->BitBtn1->click();
        // PathOf("") ends with the separator, so "@missing" becomes the full path of 'missing'.
        messages.replaceInStrings("@", PathOf(""));
        QCOMPARE(Messages, messages);
        // No failure may touch 'keep', even where it is named as the output.
        QCOMPARE(ReadFile(*Dir / "keep"), std::string("precious"));
        ExpectIdle();
    }

    // The file from the issue: a Shift-JIS name whose second byte is 0x5C.
    void ShiftJisName_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("name"); // the file the window reads
        QTest::newRow("argument") << "argument" << QByteArray("\x83\x5c" "file.bin");
        QTest::newRow("drop") << "drop" << QByteArray("\x83\x5c" "file.bin");
        QTest::newRow("argument, typed in and taken back") << "typed and kept" << QByteArray("\x83\x5c" "file.bin");
        QTest::newRow("argument, the rest typed on") << "typed on" << QByteArray("\x83\x5c" "file.bin2");
    }

    void ShiftJisName()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, name);
        // Two files whose names begin with the same two-byte character: the second is named by the
        // first's name plus "2".
        WriteFile(*Dir / "\x83\x5c" "file.bin", std::string("sj\0", 3));
        WriteFile(*Dir / "\x83\x5c" "file.bin2", std::string("more\0", 5));
        const QByteArray folder = QByteArray::fromStdString(Dir->Path.string()) + "/";
        if (how == "drop") {
            DropOnInput("file://" + (folder + name).toPercentEncoding("/"));
        } else {
            QVERIFY(Restart(folder + "\x83\x5c" "file.bin"));
            // The cursor moves to the end, so typing continues after the file name.
            QTest::keyClick(Form->Edit1, Qt::Key_End);
            if (how == "typed and kept") {
                // Typing a character and deleting it must leave the field naming the same bytes as
                // before.
                QTest::keyClicks(Form->Edit1, "x");
                QTest::keyClick(Form->Edit1, Qt::Key_Backspace);
            } else if (how == "typed on") {
                QTest::keyClicks(Form->Edit1, "2");
            }
        }
        // The field shows the folder's text, the decoded character, then the rest of the name.
        QCOMPARE(Form->Edit1->text(), Platform::PathText(folder) + "ソ" + name.mid(2));
        Platform::SetFieldPath(*Form->Edit2, PathOf("out"));
        Form->BitBtn1->click();
        QCOMPARE(Messages, QStringList{"抽出が終了しました"});
        QCOMPARE(ReadFile(*Dir / "out"), CliOutput(name));
        if (how == "argument")
            QCOMPARE(ReadFile(*Dir / "out"), std::string("sj\r\n"));
    }

    void LargeSizesMapOntoTheBar()
    {
        // Five gibibytes is past the range of int, yet the bar's maximum stays above 2^30, and 5
        // << 29, half the size, maps to exactly half the bar.
        Form->SetProgressMax(5ull << 30);
        QVERIFY(Form->ProgressBar1->maximum() > (1 << 30));
        Form->SetProgressPosition(5ull << 29);
        QCOMPARE(Form->ProgressBar1->value(), Form->ProgressBar1->maximum() / 2);
        Form->SetProgressPosition(5ull << 30);
        QCOMPARE(Form->ProgressBar1->value(), Form->ProgressBar1->maximum());
    }

    // However often a run asks, what waits is handled: at once after a
    // quiet spell (a run's first block shows the window running), and
    // within a few milliseconds of calls after that.
    void MessagesAreHandledDuringALongRun()
    {
        int handled = 0;
        QObject target;
        const auto post = [&] { QTimer::singleShot(0, &target, [&] { ++handled; }); };
        // Sleeping twice MessageInterval makes a quiet spell, so the next call handles the waiting
        // event at once.
        QTest::qSleep(int(2 * Platform::MessageInterval.count()));
        post();
        Platform::ProcessMessages();
        QCOMPARE(handled, 1);
        post();
        QElapsedTimer waited;
        waited.start();
        // Calls repeat for up to five seconds, until the second event is handled.
        while (handled == 1 && waited.elapsed() < 5000)
            Platform::ProcessMessages();
        QCOMPARE(handled, 2);
    }
};

QTEST_MAIN(RunControlTest)
#include "RunControlTest.moc"
