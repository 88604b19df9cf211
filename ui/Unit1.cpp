#include "Unit1.h"

#include "Messages.h"
#include "hiromoji/Run.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TForm1* Form1 = nullptr;

namespace {

QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The original faces come first; the IPA pair stands in where they are missing.
QFont JapaneseFont(bool fixedPitch)
{
    QFont font;
    QStringList families = fixedPitch ? QStringList{"ＭＳ ゴシック", "IPAGothic", "IPAPGothic"}
                                      : QStringList{"ＭＳ Ｐゴシック", "IPAPGothic", "IPAGothic"};
    families << "Noto Sans CJK JP" << "VL PGothic" << "Takao PGothic" << "sans-serif";
    font.setFamilies(families);
    font.setPixelSize(12);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// A tick or a cross, drawn so that every style shows the same glyphs; the
// style greys them itself for the disabled state.
QIcon Glyph(bool tick)
{
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(16 * scale, 16 * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(tick ? QColor(0, 150, 0) : QColor(210, 0, 0), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        if (tick) {
            painter.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
        } else {
            painter.drawLine(QPointF(4, 4), QPointF(12, 12));
            painter.drawLine(QPointF(12, 4), QPointF(4, 12));
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The bar shows no text, yet Qt formats its percentage through the locale on
// every change of the value, once per block in a run: more than half of the
// window's own instructions per block.
class TProgressBar final : public QProgressBar {
public:
    using QProgressBar::QProgressBar;
    QString text() const override { return isTextVisible() ? QProgressBar::text() : QString(); }
};

template <class Control>
Control* Place(QWidget* form, const char* name, int left, int top, int width, int height)
{
    auto* control = new Control(form);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(left, top, width, height);
    return control;
}

// Labels size themselves to their text, so no face cuts a character off.
QLabel* PlaceLabel(QWidget* form, const char* name, int left, int top, const QString& text)
{
    auto* label = Place<QLabel>(form, name, left, top, 0, 0);
    label->setText(text);
    label->adjustSize();
    return label;
}

QFileDialog* MakeDialog(QWidget* form, const char* name, QFileDialog::AcceptMode mode)
{
    auto* dialog = new QFileDialog(form);
    dialog->setObjectName(QLatin1String(name));
    dialog->setAcceptMode(mode);
    // AnyFile: the open dialog does not insist that the name exists.
    dialog->setFileMode(QFileDialog::AnyFile);
    // Run asks before overwriting; the dialog asks nothing.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    return dialog;
}

// The run reaches the window through this: the fields as paths, the bar, the
// events, the abort flag and the messages.
class FormRunHost final : public hiromoji::RunHost {
public:
    explicit FormRunHost(TForm1& form)
        : Form(form), InputText(Platform::FieldPath(*form.Edit1)), OutputText(Platform::FieldPath(*form.Edit2))
    {
    }

    // Blocks of BlockSize as always, taken from the file mapped 1 MiB at a
    // time; the text goes out 1 MiB at a time (a fifth less time than 256 KiB
    // writes), on a thread of its own while the next blocks are scanned.
    hiromoji::RunRequest Request() const
    {
        hiromoji::RunRequest request{{{Platform::PathBytes(InputText).toStdString()}},
                                     {Platform::PathBytes(OutputText).toStdString()}};
        request.WriteSize = 1 << 20;
        request.Map = true;
        request.WriteBehind = true;
        return request;
    }
    void SetProgressMax(std::optional<uint64_t> size) override { Form.SetProgressMax(size.value_or(0)); }
    void SetProgressPosition(uint64_t consumed) override { Form.SetProgressPosition(consumed); }
    void ProcessMessages() override { Platform::ProcessMessages(); }
    bool AbortRequested() override { return Form.AbortRequested; }

    void ReportFailure(const hiromoji::RunFailure& failure) override
    {
        Platform::ShowMessage(Text(hiromoji::Messages::FailureText(failure.Kind)) +
                              Platform::ReadablePath(hiromoji::AboutInput(failure.Kind) ? InputText : OutputText));
    }

private:
    TForm1& Form;
    QString InputText, OutputText;
};

// Only a file that opens for reading counts as existing; a folder does not.
bool OutputExists(const QString& name)
{
    int fd = ::open(Platform::PathBytes(name).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool file = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return file;
}

} // namespace

TForm1::TForm1(QWidget* owner)
    : QDialog(owner), OpenDialog1([this] { return MakeDialog(this, "OpenDialog1", QFileDialog::AcceptOpen); }),
      SaveDialog1([this] { return MakeDialog(this, "SaveDialog1", QFileDialog::AcceptSave); })
{
    CreateControls();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Hiromoji"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(JapaneseFont(false));
    setFixedSize(298, 204);
    setSizeGripEnabled(false);

    Label1 = PlaceLabel(this, "Label1", 16, 8, QStringLiteral("読み込みファイル"));
    Edit1 = Place<QLineEdit>(this, "Edit1", 16, 24, 265, 20);
    Button1 = Place<QPushButton>(this, "Button1", 240, 48, 41, 25);
    Label2 = PlaceLabel(this, "Label2", 16, 72, QStringLiteral("書き出しファイル"));
    Edit2 = Place<QLineEdit>(this, "Edit2", 16, 88, 265, 20);
    Button2 = Place<QPushButton>(this, "Button2", 240, 112, 41, 25);
    Label3 = PlaceLabel(this, "Label3", 16, 128, QStringLiteral("漢字コード（現状ではSJISのみ対応）"));
    ComboBox1 = Place<QComboBox>(this, "ComboBox1", 16, 144, 89, 20);
    BitBtn1 = Place<QPushButton>(this, "BitBtn1", 128, 152, 81, 25);
    BitBtn2 = Place<QPushButton>(this, "BitBtn2", 208, 152, 81, 25);
    ProgressBar1 = Place<TProgressBar>(this, "ProgressBar1", 0, 187, 298, 17);

    for (QLineEdit* edit : {Edit1, Edit2}) {
        edit->setFont(JapaneseFont(true));
        // Drops go to the window, which picks the field by the cursor's height.
        edit->setAcceptDrops(false);
        connect(edit, &QLineEdit::textChanged, this, &TForm1::EditChange);
    }
    Button1->setText(QStringLiteral("参照"));
    Button2->setText(QStringLiteral("参照"));
    ComboBox1->addItem(QStringLiteral("ShiftJIS "));
    ComboBox1->setEditable(false);
    ComboBox1->setEnabled(false);
    BitBtn1->setText(QStringLiteral("抽出実行"));
    BitBtn1->setIcon(Glyph(true));
    BitBtn1->setEnabled(false);
    BitBtn1->setDefault(true);
    BitBtn2->setText(Text(hiromoji::Messages::ExitCaption));
    BitBtn2->setIcon(Glyph(false));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);

    QWidget* order[] = {Edit1, Button1, Edit2, Button2, ComboBox1, BitBtn1, BitBtn2};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);
    Edit1->setFocus();
}

void TForm1::FormCreate()
{
    Platform::DragAcceptFiles(*this, true);
    Running = false;
}

void TForm1::FormShow()
{
    const QStringList arguments = Platform::ParamList();
    if (arguments.size() >= 2) {
        const QString& arg = arguments[1];
        // An argument that names nothing is shown as given, so that Run reports it.
        QString text = arg;
        if (std::optional<QString> found = Platform::FindFirstFile(arg))
            text = arg.left(arg.lastIndexOf(QLatin1Char('/')) + 1) + *found;
        Platform::SetFieldPath(*Edit1, text);
    }
    ComboBox1->setCurrentIndex(0);
}

void TForm1::EditChange()
{
    if (Running)
        return;
    BitBtn1->setEnabled(!Edit1->text().isEmpty() && !Edit2->text().isEmpty());
}

void TForm1::Button1Click()
{
    if (std::optional<QString> name = OpenDialog1.Execute())
        Platform::SetFieldPath(*Edit1, *name);
}

void TForm1::Button2Click()
{
    if (std::optional<QString> name = SaveDialog1.Execute())
        Platform::SetFieldPath(*Edit2, *name);
}

void TForm1::DropFiles(Platform::DropMessage& message)
{
    QPoint cursor = Platform::CursorClientPos(message);
    QLineEdit* field = cursor.y() <= Edit2->y() - 16 ? Edit1 : Edit2;
    QString path = Platform::DragQueryFile(message, 0);
    Platform::DragFinish(message);
    Platform::SetFieldPath(*field, path);
}

void TForm1::Extract()
{
    FormRunHost host(*this);
    hiromoji::Extract(host, host.Request());
}

void TForm1::SetProgressMax(uint64_t size)
{
    ProgressShift = 0;
    while ((size >> ProgressShift) > static_cast<uint64_t>(INT_MAX))
        ++ProgressShift;
    ProgressBar1->setMaximum(static_cast<int>(size >> ProgressShift));
}

void TForm1::SetProgressPosition(uint64_t consumed)
{
    uint64_t value = std::min<uint64_t>(consumed >> ProgressShift, static_cast<uint64_t>(ProgressBar1->maximum()));
    ProgressBar1->setValue(static_cast<int>(value));
}

void TForm1::BitBtn1Click()
{
    if (OutputExists(Platform::FieldPath(*Edit2)) && !Platform::Confirm(Text(hiromoji::Messages::ConfirmOverwrite)))
        return;
    bool focusParked = ParkFocus();
    BitBtn1->setEnabled(false);
    BitBtn2->setText(Text(hiromoji::Messages::AbortCaption));
    AbortRequested = false;
    Running = true;
    Extract();
    Platform::ShowMessage(Text(AbortRequested ? hiromoji::Messages::Aborted : hiromoji::Messages::Finished),
                          CloseRequested);
    Running = false;
    ProgressBar1->setValue(0);
    BitBtn1->setEnabled(true);
    BitBtn2->setText(Text(hiromoji::Messages::ExitCaption));
    if (focusParked)
        BitBtn1->setFocus(Qt::OtherFocusReason);
    if (CloseRequested)
        close();
}

// Qt moves the focus off a button that is disabled, to the next one: Exit,
// where Enter and Space would abort the run and Enter after it would close
// the window. The form itself holds the focus meanwhile, as the disabled
// button would: Enter goes to the default button, disabled, and does nothing.
bool TForm1::ParkFocus()
{
    if (focusWidget() != BitBtn1)
        return false;
    setFocus(Qt::OtherFocusReason);
    return true;
}

void TForm1::BitBtn2Click()
{
    if (Running)
        AbortRequested = true;
    else
        close();
}

void TForm1::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (Shown)
        return;
    Shown = true;
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    FormShow();
}

// During a run a close from the frame is only recorded; the run finishes first.
void TForm1::closeEvent(QCloseEvent* event)
{
    if (Running) {
        CloseRequested = true;
        event->ignore();
        return;
    }
    event->accept();
}

// Esc: the cancel button, whatever has the focus.
void TForm1::reject()
{
    if (BitBtn2->isEnabled())
        BitBtn2->click();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (Platform::HoldsLocalFiles(*event))
        event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (Platform::HoldsLocalFiles(*event))
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    if (!Platform::HoldsLocalFiles(*event))
        return;
    Platform::DropMessage message = Platform::ReadDrop(*event);
    event->acceptProposedAction();
    DropFiles(message);
}
