// The program's entry: the application, its one window, the event loop.
#include "Platform.h"
#include "Unit1.h"
#include "hiromoji/Kernels.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace {

void ShowException(const char* what)
{
    QMessageBox::critical(nullptr, Platform::ApplicationTitle(), QString::fromLocal8Bit(what));
}

// An exception thrown by a handler is shown, and the program goes on.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            ShowException(error.what());
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    // Qt has taken its own options out of argv; the rest keep their bytes.
    Platform::SetArguments(argc, argv);
    Platform::LoadTranslations();
    try {
        Platform::SetApplicationTitle(QStringLiteral("Hiromoji"));
        // A forced kernel that this processor cannot run is said, never replaced.
        if (hiromoji::KernelChoice kernel = hiromoji::ChooseKernel(); kernel.Kernel == nullptr) {
            Platform::ShowMessage(QString::fromUtf8(hiromoji::KernelVariable) + QStringLiteral(": unknown or unsupported kernel '") +
                                  QString::fromUtf8(kernel.Forced.data(), static_cast<qsizetype>(kernel.Forced.size())) +
                                  QStringLiteral("' (this processor has ") +
                                  QString::fromStdString(hiromoji::SupportedKernelNames()) + QStringLiteral(")"));
            return 2;
        }
        TForm1 form;
        Form1 = &form;
        form.show();
        application.exec();
        Form1 = nullptr;
    } catch (const std::exception& error) {
        ShowException(error.what());
    }
    return 0;
}
