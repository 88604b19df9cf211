// Times one whole run from the real window, offscreen unless QT_QPA_PLATFORM
// names another platform, against the same engine the command line uses:
// window-run IN OUT prints seconds.
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

#include <chrono>
#include <cstdio>

namespace {

// A person clicks a window that is on the screen and drawn: its first paint
// and whatever else start-up leaves to the event loop are done before the
// clock starts, as they are before any real click.
void Settle(TForm1& form)
{
    QElapsedTimer waited;
    waited.start();
    while (!(form.windowHandle() && form.windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    waited.restart();
    while (waited.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: window-run IN OUT\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Platform::SetApplicationTitle("Hiromoji");
    Platform::TestHooks().Arguments = QStringList{"hiromoji"};
    Platform::TestHooks().OnConfirm = [](const QString&) { return true; };
    Platform::TestHooks().OnMessage = [](const QString&, bool) {};
    TForm1 form;
    form.show();
    form.Edit1->setText(QString::fromLocal8Bit(argv[1]));
    form.Edit2->setText(QString::fromLocal8Bit(argv[2]));
    Settle(form);
    auto start = std::chrono::steady_clock::now();
    form.BitBtn1->click();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", seconds);
    return 0;
}
