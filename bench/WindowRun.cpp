// Times one whole run from the real window, offscreen, against the same
// engine the command line uses: window-run IN OUT prints seconds.
#include "Unit1.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: window-run IN OUT\n");
        return 2;
    }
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
    auto start = std::chrono::steady_clock::now();
    form.BitBtn1->click();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", seconds);
    return 0;
}
