// The main window: two file fields, the encoding selector, Run and Exit,
// and the progress of a run.
#pragma once

#include "Platform.h"
#include "hiromoji/Scan.h"

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class TForm1 : public QDialog {
    Q_OBJECT

public:
    explicit TForm1(QWidget* owner = nullptr);
    ~TForm1() override;

    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* Button1;
    QLabel* Label2;
    QLineEdit* Edit2;
    QPushButton* Button2;
    QLabel* Label3;
    QComboBox* ComboBox1;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QProgressBar* ProgressBar1;
    Platform::FileDialog OpenDialog1;
    Platform::FileDialog SaveDialog1;

    bool Running = false;
    bool AbortRequested = false;
    // A close from the window frame during a run: the program ends after it.
    bool CloseRequested = false;

    static bool IsLeadByte(uint8_t b) { return hiromoji::IsLeadByte(b); }
    static bool IsTrailByte(uint8_t b) { return hiromoji::IsTrailByte(b); }

    void Extract();
    void DropFiles(Platform::DropMessage& message);

    // The bar's range is an int; large inputs are counted in units of 2^ProgressShift bytes.
    void SetProgressMax(uint64_t size);
    void SetProgressPosition(uint64_t consumed);

public slots:
    void FormCreate();
    void FormShow();
    void EditChange();
    void Button1Click();
    void Button2Click();
    void BitBtn1Click();
    void BitBtn2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void reject() override;

private:
    void CreateControls();
    bool ParkFocus();
    bool Shown = false;
    int ProgressShift = 0;
};

extern TForm1* Form1;
