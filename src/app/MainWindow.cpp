#include "app/MainWindow.h"

#include "app/BitmapImage.h"
#include "app/FormFont.h"
#include "app/Pictures.h"
#include "app/Printing.h"
#include "app/SearchablePdf.h"
#include "app/abouts.h"
#include "io/gui/ImageBox.h"
#include "io/LzwCoders.h"
#include "ocr/TextRecognizer.h"
#include "platform/Exceptions.h"
#include "platform/qt/Clipboard.h"
#include "platform/qt/FirstPaint.h"
#include "platform/win/WinApi.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPainter>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSlider>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cctype>
#include <new>

Thaupt* haupt = nullptr;

namespace {

// The filters of the save dialog, in the order of their indexes.
const QStringList SaveFilters = {"GIF (*.gif)", "BMP (*.bmp)", "JPG (*.jpg)", "PCX (*.pcx)", "TIF (*.tif)",
                                   "PDF (*.pdf)"};
const char* const FilterSuffixes[] = {"gif", "bmp", "jpg", "pcx", "tif", "pdf"};

// Shows the busy cursor until the end of the scope, however it is left.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// How long the notice line keeps what it says.
constexpr int NoticeMs = 6000;

// A flat picture button that the keyboard works fully: Enter and Return
// press it as Space does, and the focus is marked by a frame in the
// palette's highlight colour (a raised-on-hover button shows almost no focus
// of its own).
class TPictureButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void keyPressEvent(QKeyEvent* Event) override {
        if ((Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) && !Event->isAutoRepeat()) {
            click();
            return;
        }
        QToolButton::keyPressEvent(Event);
    }
    void paintEvent(QPaintEvent* Event) override {
        QToolButton::paintEvent(Event);
        if (!hasFocus()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
};

// The save dialog, which refuses a name whose extension names a format the
// program cannot write, and stays open for the user to name it again.
class TSaveDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QFileInfo info(files.first());
            if (!info.isDir() && !info.suffix().isEmpty() && FilterOfFileName(files.first().toStdString()) == sfNone) {
                QMessageBox::warning(
                    this, "Pagora",
                    QCoreApplication::translate("Thaupt", "Pagora cannot write .%1 files. Name the file .gif, .bmp, "
                                                          ".jpg, .pcx, .tif or .pdf, or leave the extension off to save "
                                                          "in the chosen type.")
                        .arg(info.suffix()));
                return;
            }
        }
        QFileDialog::accept();
    }
};

// Writes the IO component's buffer in the format of a save-dialog filter; a
// PDF or TIFF takes every page of the document the buffer is one of, a PDF
// with Text's words when given.
void SaveInFormat(TImageIO& IO, const std::string& FileName, TSaveFilter Filter, TPageText* Text = nullptr) {
    if (Filter == sfPdf || (Filter == sfTif && IO.PageCount() > 1)) {
        const std::unique_ptr<TPageSource> pages = IO.Pages();
        if (Filter == sfPdf)
            IO.SavePdfFile(FileName, pages.get(), Text);
        else
            IO.SaveTiffFile(FileName, pages.get());
        return;
    }
    switch (Filter) {
    case sfGif: IO.SaveGifFile(FileName); break;
    case sfBmp: IO.SaveBmpFile(FileName); break;
    case sfJpg: IO.SaveJpegFile(FileName); break;
    case sfPcx: IO.SavePcxFile(FileName); break;
    case sfTif: IO.SaveTiffFile(FileName); break;
    default: break;
    }
}

// Formats whose file holds every page of a document.
bool HoldsPages(TSaveFilter Filter) { return Filter == sfTif || Filter == sfPdf; }

QToolButton* PictureButton(QWidget* Parent, const char* Name, TPicture Picture, const QRect& Geometry) {
    auto* button = new TPictureButton(Parent);
    button->setObjectName(Name);
    button->setAutoRaise(true);
    button->setGeometry(Geometry);
    button->setIcon(PictureIcon(Picture));
    button->setIconSize(QSize(88, 62));
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QToolButton* FlatButton(QWidget* Parent, const char* Name, const QString& Caption, const QRect& Geometry) {
    auto* button = new QToolButton(Parent);
    button->setObjectName(Name);
    button->setAutoRaise(true);
    button->setText(Caption);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setGeometry(Geometry);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// The layout was drawn for the English captions; one longer in the desktop's
// language widens its box to the right, where the window has room, so that
// the longest of the box's captions reads in full.
void FitCaptions(QAbstractButton* Box, const QStringList& Captions, const QStringList& English) {
    if (Captions == English) return;
    const QString shown = Box->text();
    int width = Box->width();
    for (const QString& caption : Captions) {
        Box->setText(caption);
        width = std::max(width, Box->sizeHint().width());
    }
    Box->setText(shown);
    Box->resize(width, Box->height());
}

} // namespace

TSaveFilter FilterOfFileName(const std::string& FileName) {
    const size_t dot = FileName.rfind('.');
    const size_t slash = FileName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return sfNone;
    std::string ext = FileName.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "gif") return sfGif;
    if (ext == "bmp" || ext == "dib") return sfBmp;
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return sfJpg;
    if (ext == "pcx") return sfPcx;
    if (ext == "tif" || ext == "tiff") return sfTif;
    if (ext == "pdf") return sfPdf;
    return sfNone;
}

std::string PageFileName(const std::string& FileName, int Index) {
    if (Index <= 0) return FileName;
    const std::string number = "-" + std::to_string(Index + 1);
    const size_t dot = FileName.rfind('.');
    const size_t slash = FileName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return FileName + number;
    return FileName.substr(0, dot) + number + FileName.substr(dot);
}

Thaupt::Thaupt(QWidget* Parent) : QWidget(Parent) {
    setObjectName("haupt");
    setWindowTitle(QStringLiteral("Pagora 1.2 - ") + tr("scanning made simple, by the Pagora project"));
    setWindowIcon(PictureIcon(TPicture::Program));
    setFont(FormFont());
    setFixedSize(654, 415);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    MakeControls();
    MakeContextMenu();
    FormCreate();
    AfterFirstPaint(this, [this] { Printer(); });
}

Thaupt::~Thaupt() {
    delete FPrinter;
    if (haupt == this) haupt = nullptr;
}

void Thaupt::MakeControls() {
    // The image component comes first so that the buttons lie above it.
    ImageBox1 = new TImageBox(this);
    ImageBox1->setObjectName("ImageBox1");
    ImageBox1->setGeometry(8, 8, 313, 393);
    ImageBox1->SetCursor(crCroce2);
    ImageBox1->SetScrollBars(true);
    ImageBox1->SetBackground(clWhite);
    ImageBox1->SetAnimatedSel(false);
    ImageBox1->SetNColors(nc8bit);
    ImageBox1->SetMouseInteract(0);
    ImageBox1->SetPreviewFont(TFont());
    ImageBox1->setFocusPolicy(Qt::StrongFocus);
    ImageBox1->hide();
    ImageBox1->OnMouseDown = [this](TObject*, TMouseButton Button, TShiftState, int X, int Y) {
        ImageBox1MouseDown(Button, X, Y);
    };
    ImageBox1->OnMouseMove = [this](TObject*, TShiftState Shift, int X, int Y) {
        ImageBox1MouseMove((Shift & (1u << ssLeft)) != 0, X, Y);
    };
    ImageBox1->SetOnProgress([this](TObject* Sender, int32_t Percent) { Progress(Sender, Percent); });

    scantofile = PictureButton(this, "scantofile", TPicture::ScanToFile, QRect(439, 157, 106, 74));
    select = PictureButton(this, "select", TPicture::ChooseScanner, QRect(338, 88, 105, 73));
    ende = PictureButton(this, "ende", TPicture::Exit, QRect(539, 158, 105, 73));
    Scan_clip = PictureButton(this, "Scan_clip", TPicture::ScanToClipboard, QRect(540, 87, 106, 73));
    drucke = PictureButton(this, "drucke", TPicture::ScanToPrinter, QRect(438, 88, 105, 74));
    vorschau = PictureButton(this, "vorschau", TPicture::ScanToPreview, QRect(337, 158, 105, 72));
    // What the pictures mean, for screen readers and, as tooltips, for the eye.
    const std::pair<QToolButton*, QString> meanings[] = {
        {scantofile, tr("Scan to file")},        {select, tr("Choose the scanner")},
        {ende, tr("Exit")},                      {Scan_clip, tr("Scan to the clipboard")},
        {drucke, tr("Scan and print")},          {vorschau, tr("Scan into the preview")},
    };
    for (const auto& [button, meaning] : meanings) button->setAccessibleName(meaning);
    scantofile->setToolTip(tr("Scan to a file"));
    select->setToolTip(tr("Choose the scanner"));
    ende->setToolTip(tr("Exit"));
    Scan_clip->setToolTip(tr("Scan to the clipboard"));
    drucke->setToolTip(tr("Scan and print"));
    vorschau->setToolTip(tr("Scan into the preview"));

    about = FlatButton(this, "about", tr("About this program"), QRect(448, 248, 153, 22));

    Label1 = new QLabel("%", this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(416, 11, 8, 13);
    Label1->hide();

    neu1 = FlatButton(this, "neu1", tr("&Copy to Clipboard"), QRect(336, 328, 97, 25));
    neu1->setToolTip(tr("Copy the image to clipboard"));
    neu1->hide();
    // Its hint ("Save the image to file") is not shown: the caption says it.
    neu2 = FlatButton(this, "neu2", tr("&Save to file"), QRect(336, 360, 97, 22));
    neu2->hide();
    neu3 = FlatButton(this, "neu3", tr("&Print the image"), QRect(336, 386, 97, 22));
    neu3->hide();

    start_druck = new QPushButton(this);
    start_druck->setObjectName("start_druck");
    start_druck->setGeometry(344, 272, 57, 41);
    start_druck->setIcon(PictureIcon(TPicture::Print));
    start_druck->setIconSize(QSize(34, 34));
    start_druck->setToolTip(tr("Print the scan image."));
    start_druck->setAccessibleName(tr("Print"));
    start_druck->setAutoDefault(false);
    start_druck->hide();

    anzahl = new QSpinBox(this);
    anzahl->setObjectName("anzahl");
    anzahl->setGeometry(464, 64, 65, 22);
    anzahl->setRange(1, 99999);
    anzahl->setValue(1);
    anzahl->setToolTip(tr("How many copy you want"));
    anzahl->hide();

    bild = new QCheckBox(tr("Preview disabled"), this);
    bild->setObjectName("bild");
    bild->setGeometry(432, 40, 113, 17);
    FitCaptions(bild, {tr("Preview disabled"), tr("Preview enabled")}, {"Preview disabled", "Preview enabled"});

    Zoom = new QSlider(Qt::Horizontal, this);
    Zoom->setObjectName("Zoom");
    Zoom->setGeometry(424, 8, 113, 33);
    Zoom->setRange(10, 200);
    Zoom->setValue(10);
    Zoom->setSingleStep(10);
    Zoom->setPageStep(10);
    Zoom->setTickInterval(100);
    Zoom->setTickPosition(QSlider::TicksBelow);
    Zoom->setToolTip(tr("Zoom"));
    Zoom->hide();

    anpassen = new QCheckBox(tr("Fit "), this);
    anpassen->setObjectName("anpassen");
    anpassen->setGeometry(544, 16, 33, 17);
    FitCaptions(anpassen, {tr("Fit ")}, {"Fit "});
    anpassen->setToolTip(tr("Fit to window"));
    anpassen->hide();

    wie = new QGroupBox(tr("How to print"), this);
    wie->setObjectName("wie");
    wie->setGeometry(456, 296, 97, 65);
    wiePortrait = new QRadioButton(tr("Portrait"), wie);
    wiePortrait->setGeometry(8, 18, 85, 18);
    wiePortrait->setChecked(true);
    wieLandscape = new QRadioButton(tr("Landscape"), wie);
    wieLandscape->setGeometry(8, 40, 85, 18);
    wie->hide();

    SaveProgress = new QProgressBar(this);
    SaveProgress->setObjectName("SaveProgress");
    SaveProgress->setGeometry(448, 388, 198, 18);
    SaveProgress->setRange(0, 100);
    SaveProgress->setFormat(tr("Saving %p%"));
    SaveProgress->hide();

    seite = new QLabel(this);
    seite->setObjectName("seite");
    seite->setGeometry(336, 40, 94, 17);
    seite->setToolTip(tr("Page Up and Page Down show the other pages"));
    seite->hide();
    for (const auto& [key, step] : {std::pair{Qt::Key_PageUp, -1}, std::pair{Qt::Key_PageDown, 1}}) {
        auto* turn = new QShortcut(QKeySequence(key), this);
        connect(turn, &QShortcut::activated, this, [this, step] { Guarded([this, step] { TurnPage(step); }); });
    }

    Notice = new QLabel(this);
    Notice->setObjectName("Notice");
    Notice->setGeometry(440, 366, 206, 18);
    FNoticeTimer = new QTimer(this);
    FNoticeTimer->setSingleShot(true);
    connect(FNoticeTimer, &QTimer::timeout, this, [this] {
        Notice->clear();
        Notice->setToolTip(QString());
    });

    const auto on = [this](QAbstractButton* Button, void (Thaupt::*Handler)()) {
        connect(Button, &QAbstractButton::clicked, this, [this, Handler] { Guarded([this, Handler] { (this->*Handler)(); }); });
    };
    on(scantofile, &Thaupt::scantofileClick);
    on(select, &Thaupt::selectClick);
    on(ende, &Thaupt::endeClick);
    on(Scan_clip, &Thaupt::Scan_clipClick);
    on(drucke, &Thaupt::druckeClick);
    on(vorschau, &Thaupt::vorschauClick);
    on(about, &Thaupt::aboutClick);
    on(neu1, &Thaupt::neu1Click);
    on(neu2, &Thaupt::neu2Click);
    on(neu3, &Thaupt::neu3Click);
    on(start_druck, &Thaupt::start_druckClick);
    on(bild, &Thaupt::bildClick);
    on(anpassen, &Thaupt::anpassenClick);
    connect(Zoom, &QSlider::valueChanged, this, [this] { Guarded([this] { ZoomChange(); }); });
    // Every new image (a scan, a paste that replaces it, an undo) is fitted
    // again while Fit is ticked.
    ImageBox1->OnImageChange = [this](TObject*) {
        if (anpassen->isChecked()) FitPreview();
        UpdatePageLabel();
    };

    // Tab walks the window as a person reads it: the big buttons row by row,
    // then the preview switches and the rest.
    QWidget* order[] = {select, drucke, Scan_clip, vorschau, scantofile, ende, about, bild, Zoom, anpassen,
                        ImageBox1, neu1, neu2, neu3, start_druck, anzahl, wie};
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void Thaupt::MakeContextMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    const auto item = [this](const char* Name, const QString& Caption, const QKeySequence& Keys,
                             void (Thaupt::*Handler)()) {
        auto* action = new QAction(Caption, this);
        action->setObjectName(Name);
        if (!Keys.isEmpty()) {
            action->setShortcut(Keys);
            // The keys act on the preview only while it has the focus.
            action->setShortcutContext(Qt::WidgetShortcut);
            ImageBox1->addAction(action);
        }
        connect(action, &QAction::triggered, this, [this, Handler] { Guarded([this, Handler] { (this->*Handler)(); }); });
        PopupMenu1->addAction(action);
        return action;
    };
    Unselect1 = item("Unselect1", tr("&Unselect"), QKeySequence(), &Thaupt::Unselect1Click);
    N3 = PopupMenu1->addSeparator();
    N3->setObjectName("N3");
    Cut1 = item("Cut1", tr("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X), &Thaupt::Cut1Click);
    Copy1 = item("Copy1", tr("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), &Thaupt::Copy1Click);
    Paste1 = item("Paste1", tr("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), &Thaupt::Paste1Click);
    PasteRect1 = item("PasteRect1", tr("P&aste Rect"), QKeySequence(), &Thaupt::PasteRect1Click);
    Undo1 = PopupMenu1->addSeparator();
    Undo1->setObjectName("Undo1");
    Undo2 = item("Undo2", tr("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), &Thaupt::Undo2Click);

    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { UpdateMenuItems(); });
    // The shortcuts share the commands: once the menu is gone they act
    // again, and each command itself does nothing where it cannot.
    connect(PopupMenu1, &QMenu::aboutToHide, this, [this] {
        for (QAction* a : PopupMenu1->actions()) a->setEnabled(true);
    });

    ImageBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ImageBox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { PopupMenu1->popup(ImageBox1->mapToGlobal(At)); });
}

void Thaupt::Guarded(const std::function<void()>& Handler) {
    try {
        Handler();
    } catch (const std::bad_alloc&) {
        if (FClosing) return;
        QMessageBox::critical(this, "Pagora", tr("There is not enough memory for this image."));
    } catch (const std::exception& e) {
        // A workflow that the window's closing cut short has nobody to tell.
        if (FClosing) return;
        QMessageBox::critical(this, "Pagora", QString::fromUtf8(e.what()));
    }
}

void Thaupt::closeEvent(QCloseEvent* Event) {
    QWidget::closeEvent(Event);
    if (!Event->isAccepted()) return;
    FClosing = true;
    // The acquisition's waits end on the thread's quit request, as they
    // would on the platform the scanner protocol comes from.
    if (FEndsProgram) PostQuitMessage(0);
    // A workflow may be waiting in a nested loop: the scanner's dialog, the
    // chooser, a save or print dialog. Ending every loop makes each return
    // as if cancelled (the scan is cancelled by the acquisition's clean-up),
    // the workflow stops at its next step, and the main loop ends behind it.
    // Waiting for the last window to close is not enough: the scanner's
    // dialog hides with this window without closing, so Qt may never see
    // the last window go.
    if (FEndsProgram) QCoreApplication::exit(0);
}

void Thaupt::FormCreate() { InstallLzwCoders(ImageBox1->IOParams()); }

// The workflows test the buffer afterwards instead of the acquisition's result:
// a cancelled scan goes on with the image there was.
void Thaupt::Acquire() { ImageBox1->AcquireImage(); }

void Thaupt::AcquirePages() {
    ImageBox1->AcquirePages();
    UpdatePageLabel();
}

void Thaupt::UpdatePageLabel() {
    const int32_t count = ImageBox1->PageCount();
    seite->setText(tr("Page %1 of %2").arg(ImageBox1->CurrentPage() + 1).arg(count));
    seite->setVisible(count > 1 && bild->isChecked());
}

void Thaupt::TurnPage(int Step) {
    if (!bild->isChecked()) return;
    const int32_t target = ImageBox1->CurrentPage() + Step;
    if (target < 0 || target >= ImageBox1->PageCount()) return;
    BusyCursor busy;
    ImageBox1->ShowPage(target);
    UpdatePageLabel();
}

// A closed window has nothing to go on with: after a scan that the close
// ended, no save, print or clipboard step may open a window of its own.
bool Thaupt::BufferEmpty() const { return FClosing || ImageBox1->Bitmap()->Empty(); }

void Thaupt::scantofileClick() {
    AcquirePages();
    if (BufferEmpty()) return;
    SaveWithDialog();
}

void Thaupt::neu2Click() { SaveWithDialog(); }

void Thaupt::SaveWithDialog() {
    std::string fileName;
    TSaveFilter filter = sfNone;
    if (!RunSaveDialog(fileName, filter)) return;
    SaveImage(fileName, filter);
}

QString Thaupt::SaveFolder() const { return FLastFolder.isEmpty() ? QDir::homePath() : FLastFolder; }

bool Thaupt::RunSaveDialog(std::string& FileName, TSaveFilter& Filter) {
    TSaveDialog dialog(this, tr("Save As"), SaveFolder());
    // The check of the typed name lives in the dialog's own accept.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setObjectName("save");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(SaveFilters);
    dialog.selectNameFilter(SaveFilters[0]);
    dialog.setDefaultSuffix(FilterSuffixes[0]);
    // A name typed without an extension gets the one of the chosen filter.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& Chosen) {
        const qsizetype at = SaveFilters.indexOf(Chosen);
        if (at >= 0) dialog.setDefaultSuffix(FilterSuffixes[at]);
    });
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    FileName = files.first().toStdString();
    // The name's extension decides the format; a name without one was given
    // the chosen filter's.
    Filter = FilterOfFileName(FileName);
    if (Filter == sfNone) Filter = TSaveFilter(SaveFilters.indexOf(dialog.selectedNameFilter()) + 1);
    return true;
}

bool Thaupt::AskSaveSettings(TSaveFilter Filter) {
    switch (Filter) {
    case sfBmp: return ImageBox1->ShowParamsPreview(pgBmp);
    case sfJpg: return ImageBox1->ShowParamsPreview(pgJpeg);
    case sfPcx: return ImageBox1->ShowParamsPreview(pgPcx);
    default: return true;
    }
}

bool Thaupt::SaveImage(const std::string& FileName, TSaveFilter Filter, bool Ask) {
    if (Filter == sfNone) return false;
    if (Ask && (Filter == sfBmp || Filter == sfJpg || Filter == sfPcx) && !AskSaveSettings(Filter)) return false;
    std::string textLanguage = FTextLanguage;
    if (Ask && Filter == sfPdf && !AskPdfOptions(this, textLanguage)) return false;
    std::unique_ptr<TRecognizedPages> text;
    if (Filter == sfPdf && !textLanguage.empty()) text = std::make_unique<TRecognizedPages>(textLanguage, this);

    // The dialogs just closed: let the window repaint where they were before
    // the save holds this thread for seconds.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    Notice->clear();
    BusyCursor busy;
    FSaving = true;
    FSaveClock.start();
    struct EndSave {
        Thaupt* Window;
        ~EndSave() {
            Window->FSaving = false;
            Window->SaveProgress->hide();
        }
    } endSave{this};
    const int32_t pages = ImageBox1->PageCount();
    if (pages > 1 && !HoldsPages(Filter)) {
        SavePagesAsFiles(FileName, Filter);
        const QFileInfo first(QString::fromStdString(FileName));
        const QFileInfo last(QString::fromStdString(PageFileName(FileName, pages - 1)));
        FLastFolder = first.absolutePath();
        ShowNotice(tr("Saved %1 pages, %2 to %3").arg(pages).arg(first.fileName(), last.fileName()),
                   first.absoluteFilePath());
        return true;
    }
    try {
        SaveInFormat(*ImageBox1->ImageIO(), FileName, Filter, text.get());
    } catch (const ERecognitionCancelled&) {
        ShowNotice(tr("Cancelled: %1 was not saved").arg(QFileInfo(QString::fromStdString(FileName)).fileName()));
        return false;
    }
    text.reset();
    const QFileInfo saved(QString::fromStdString(FileName));
    FLastFolder = saved.absolutePath();
    const QString size = QLocale().formattedDataSize(saved.size(), 1, QLocale::DataSizeSIFormat);
    if (pages > 1)
        ShowNotice(tr("Saved %1 pages in %2, %3").arg(pages).arg(saved.fileName(), size), saved.absoluteFilePath());
    else
        ShowNotice(tr("Saved %1, %2").arg(saved.fileName(), size), saved.absoluteFilePath());
    return true;
}

void Thaupt::SavePagesAsFiles(const std::string& FileName, TSaveFilter Filter) {
    TImageIO& io = *ImageBox1->ImageIO();
    for (int32_t index = 0; index < io.PageCount(); ++index) {
        const std::string name = PageFileName(FileName, index);
        if (index == io.CurrentPage()) {
            SaveInFormat(io, name, Filter);
            continue;
        }
        // The page comes back from where it was kept into a buffer of its
        // own, written with the same settings as the page shown.
        TBitmap page;
        int dpiX = 0, dpiY = 0;
        io.LoadOtherPage(index, page, dpiX, dpiY);
        TImageIO writer;
        writer.SetAttachedBitmap(&page);
        writer.AssignParams(&io);
        writer.IOParams().DpiX = dpiX;
        writer.IOParams().DpiY = dpiY;
        writer.IOParams().ImageWidth = page.Width();
        writer.IOParams().ImageHeight = page.Height();
        writer.OnProgress = io.OnProgress;
        SaveInFormat(writer, name, Filter);
    }
}

void Thaupt::ShowNotice(const QString& Text, const QString& Detail) {
    Notice->setText(Notice->fontMetrics().elidedText(Text, Qt::ElideMiddle, Notice->width()));
    Notice->setToolTip(Detail.isEmpty() ? Text : Detail);
    FNoticeTimer->start(NoticeMs);
}

void Thaupt::NoticeCopied(int Width, int Height) {
    ShowNotice(tr("Copied %1 x %2 to the clipboard").arg(Width).arg(Height));
}

void Thaupt::Progress(TObject*, int Percent) {
    if (!FSaving) return;
    if (SaveProgress->isHidden()) {
        // Quick saves show nothing: a bar that flashes up is only noise.
        if (FSaveClock.elapsed() < 500) return;
        SaveProgress->setValue(std::clamp(Percent, 0, 100));
        SaveProgress->show();
    } else if (SaveProgress->value() == std::clamp(Percent, 0, 100)) {
        return;
    }
    SaveProgress->setValue(std::clamp(Percent, 0, 100));
    // The save runs on this thread: let the bar paint, but take no input.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool Thaupt::ScanToFile(const std::string& FileName) {
    const TSaveFilter filter = FilterOfFileName(FileName);
    if (filter == sfNone)
        throw Exception(tr("Cannot tell the format of %1: name it .gif, .bmp, .jpg, .pcx, .tif or .pdf")
                            .arg(QString::fromStdString(FileName))
                            .toStdString());
    if (!ImageBox1->AcquirePages()) return false;
    if (!SaveImage(FileName, filter, false)) throw Exception(tr("the save was cancelled; nothing was written").toStdString());
    return true;
}

void Thaupt::selectClick() { ImageBox1->SelectSource(); }

void Thaupt::endeClick() { close(); }

void Thaupt::Scan_clipClick() {
    Acquire();
    if (BufferEmpty()) return;
    ImageBox1->CopyImageToClipboard();
    NoticeCopied(ImageBox1->Bitmap()->Width(), ImageBox1->Bitmap()->Height());
}

void Thaupt::ShowPrintControls() {
    wie->show();
    anzahl->show();
    start_druck->show();
}

void Thaupt::druckeClick() {
    AcquirePages();
    if (BufferEmpty()) return;
    ShowPrintControls();
}

void Thaupt::neu3Click() { ShowPrintControls(); }

void Thaupt::vorschauClick() {
    AcquirePages();
    if (FClosing) return;
    // A scan into a hidden preview would show nothing at all.
    if (!bild->isChecked()) {
        bild->setChecked(true);
        bildClick();
    }
}

// The same copy as the context menu's: the PNG and BMP that other programs
// paste are made off the GUI thread, where handing Qt an image would have it
// encode a PNG of the whole page on the GUI thread at each paste.
void Thaupt::neu1Click() {
    ImageBox1->CopyImageToClipboard();
    NoticeCopied(ImageBox1->Bitmap()->Width(), ImageBox1->Bitmap()->Height());
}

void Thaupt::aboutClick() {
    if (!AboutBox) AboutBox = new TAboutBox(this);
    AboutBox->exec();
}

void Thaupt::bildClick() {
    if (bild->isChecked()) {
        UpdateImageButtons();
        Label1->show();
        anpassen->show();
        bild->setText(tr("Preview enabled"));
        ImageBox1->show();
        Zoom->show();
    } else {
        Label1->hide();
        Zoom->hide();
        ImageBox1->hide();
        anpassen->hide();
        bild->setText(tr("Preview disabled"));
        neu1->hide();
        neu2->hide();
        neu3->hide();
    }
    UpdatePageLabel();
}

void Thaupt::ZoomChange() {
    // The user took the zoom in hand: the view no longer follows the image.
    if (anpassen->isChecked()) anpassen->setChecked(false);
    ImageBox1->SetZoom(Zoom->value());
}

void Thaupt::anpassenClick() {
    if (anpassen->isChecked()) FitPreview();
}

void Thaupt::FitPreview() {
    ImageBox1->Fit();
    // A scanned page may need less than the track bar's least zoom; it shows
    // its nearest and must not zoom the view back to it.
    const QSignalBlocker quiet(Zoom);
    Zoom->setValue(ImageBox1->Zoom());
}

void Thaupt::UpdateMenuItems() {
    const bool selection = ImageBox1->HasSelection();
    Unselect1->setEnabled(selection);
    Cut1->setEnabled(selection);
    PasteRect1->setEnabled(selection && IsClipboardFormatAvailable(CF_DIB));
    Paste1->setEnabled(IsClipboardFormatAvailable(CF_DIB));
    Undo2->setEnabled(ImageBox1->ImageProc()->CanUndo());
    NoticeSilentClipboard();
}

// A program that took the clipboard and stopped answering looks like an empty
// clipboard; the user is told why nothing was pasted.
void Thaupt::NoticeSilentClipboard() {
    if (ClipboardOwnerSilent()) ShowNotice(tr("The clipboard's owner did not answer"));
}

void Thaupt::UpdateImageButtons() {
    const bool shown = !BufferEmpty();
    neu1->setVisible(shown);
    neu2->setVisible(shown);
    neu3->setVisible(shown);
}

void Thaupt::Unselect1Click() {
    UpdateImageButtons();
    ImageBox1->Deselect();
}

void Thaupt::Cut1Click() {
    UpdateImageButtons();
    // Without a selection there is nothing to cut: blanking the whole scan
    // on a key press that missed its rectangle would be a trap.
    if (!ImageBox1->HasSelection()) return;
    const int w = ImageBox1->SelX2() - ImageBox1->SelX1() + 1, h = ImageBox1->SelY2() - ImageBox1->SelY1() + 1;
    ImageBox1->CutSelectionToClipboard();
    ShowNotice(tr("Cut %1 x %2 to the clipboard").arg(w).arg(h));
}

void Thaupt::Copy1Click() {
    UpdateImageButtons();
    if (ImageBox1->HasSelection()) {
        ImageBox1->CopySelectionToClipboard();
        NoticeCopied(ImageBox1->SelX2() - ImageBox1->SelX1() + 1, ImageBox1->SelY2() - ImageBox1->SelY1() + 1);
    } else {
        ImageBox1->CopyImageToClipboard();
        NoticeCopied(ImageBox1->Bitmap()->Width(), ImageBox1->Bitmap()->Height());
    }
}

void Thaupt::Paste1Click() {
    UpdateImageButtons();
    if (ImageBox1->HasSelection())
        ImageBox1->PasteAtPoint(DownX, DownY);
    else
        ImageBox1->PasteImageFromClipboard();
    NoticeSilentClipboard();
}

void Thaupt::PasteRect1Click() {
    UpdateImageButtons();
    if (ImageBox1->HasSelection()) ImageBox1->PasteIntoSelection();
    NoticeSilentClipboard();
}

void Thaupt::Undo2Click() { ImageBox1->Undo(); }

void Thaupt::ImageBox1MouseDown(int Button, int X, int Y) {
    if (Button != mbLeft) return;
    DownX = X;
    DownY = Y;
}

void Thaupt::ImageBox1MouseMove(bool LeftDown, int X, int Y) {
    // A context menu takes the mouse between press and release, so capture
    // alone could outlive the right button; only a left drag selects.
    if (ImageBox1->MouseCapture() && LeftDown) ImageBox1->Select(DownX, DownY, X, Y);
}

int Thaupt::wieItemIndex() const { return wieLandscape->isChecked() ? 1 : 0; }

QPrinter* Thaupt::Printer() {
    if (!FPrinter) FPrinter = new QPrinter(QPrinter::HighResolution);
    return FPrinter;
}

void Thaupt::start_druckClick() {
    QPrinter* Printer = this->Printer();
    Printer->setDocName(PrintJobTitle);
    Printer->setCopyCount(anzahl->value());
    QPrintDialog PrinterSetupDialog1(Printer, this);
    PrinterSetupDialog1.setObjectName("PrinterSetupDialog1");
    if (PrinterSetupDialog1.exec() != QDialog::Accepted) {
        if (FClosing) return;
        QMessageBox::information(this, tr("Information"), tr("The print job did not finish printing"));
        return;
    }
    // The choice in the window wins over the one made in the dialog.
    Printer->setPageOrientation(wieItemIndex() == 0 ? QPageLayout::Portrait : QPageLayout::Landscape);
    BusyCursor busy;
    // The record holds the resolution the scan reported, so the page prints
    // at the size it was scanned at.
    // Every page prints at the size it was scanned at: each keeps the
    // resolution the scan reported for it.
    const std::unique_ptr<TPageSource> pages = ImageBox1->ImageIO()->Pages();
    PrintPages(*pages, *Printer, Printer->copyCount());
}
