/*
 * A dialog that shows a source image beside the same image saved and read back with the settings
 * of one of five format pages, with the size of each. Change handlers copy the controls into
 * Values, except while FLoading is set as FillControls fills the controls from Values; with the
 * lock button down, a change requests a new render. Renders run one at a time on a worker thread
 * with a private TImageIO, reading the source view's bitmap and writing FScratch; RenderDone,
 * posted back to the GUI thread, moves the result into a view and starts the next job.
 * Copy-to-source jobs queue in order, result requests collapse into one flag, and a shared atomic
 * flag cancels a stale result render through the codec's progress callback.
 */
#include "IOPreviews.h"

#include "image/BufferOps.h"
#include "image/ImageUtils.h"
#include "image/PaletteDialog.h"
#include "platform/qt/QtColor.h"
#include "platform/win/EventWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>

namespace {

// Thrown from the progress report of a render that a newer setting has
// made useless; it unwinds the codec like any failure of its own.
struct TRenderCancelled {};

// The integer a text holds, or Default when it holds none.
int IntOr(const QString& Text, int Default) {
    bool ok = false;
    const int v = Text.toInt(&ok);
    // Empty text, "12a", or a number beyond the int range all give Default.
    return ok ? v : Default;
}

QString Bytes(int64_t Count) { return SizeText(Count); }

// Labels are a fixed 15 pixels high. Qt's parenting makes Parent own this label and each widget
// the other helpers create.
QLabel* MakeLabel(QWidget* Parent, const QString& Text, int X, int Y, int W = 100) {
    auto* label = new QLabel(Text, Parent);
    label->setGeometry(X, Y, W, 15);
    return label;
}

QComboBox* MakeList(QWidget* Parent, const QStringList& Items, int X, int Y, int W) {
    auto* box = new QComboBox(Parent);
    box->addItems(Items);
    box->setEditable(false);
    box->setGeometry(X, Y, W, 21);
    return box;
}

QLineEdit* MakeEdit(QWidget* Parent, int X, int Y, int W) {
    auto* edit = new QLineEdit(Parent);
    edit->setGeometry(X, Y, W, 20);
    return edit;
}

// The spin box starts at 0. With no group separator, 1000 shows as "1000" and not "1,000".
QSpinBox* MakeUpDown(QWidget* Parent, int Max, int X, int Y, int W) {
    auto* spin = new QSpinBox(Parent);
    spin->setRange(0, Max);
    spin->setValue(0);
    spin->setWrapping(false);
    spin->setGroupSeparatorShown(false);
    spin->setGeometry(X, Y, W, 21);
    return spin;
}

// Check boxes carry their caption on the left.
QCheckBox* MakeCheck(QWidget* Parent, const QString& Text, int X, int Y, int W) {
    auto* box = new QCheckBox(Text, Parent);
    // Right-to-left layout puts the caption on the left and the box on the right.
    box->setLayoutDirection(Qt::RightToLeft);
    box->setGeometry(X, Y, W, 17);
    return box;
}

// The label's & mnemonic moves the focus to Control.
void Buddy(QLabel* Label, QWidget* Control) { Label->setBuddy(Control); }

// A label W wide over the control it names, its text just above the
// control's top, in the control's parent.
QLabel* MakeLabelAbove(QWidget* Control, const QString& Text, int W) {
    // 16 pixels up: the 15-pixel label ends one pixel above the control's top.
    QLabel* label = MakeLabel(Control->parentWidget(), Text, Control->x(), Control->y() - 16, W);
    Buddy(label, Control);
    return label;
}

// A label and the edit it names on one line, the label's text level with the
// edit's (three pixels below the edit's top at Y).
void MakeLabelledEdit(QWidget* Parent, const QString& Text, int LabelX, int LabelW, int EditX, int EditW, int Y,
                      QLabel*& Label, QLineEdit*& Edit) {
    Label = MakeLabel(Parent, Text, LabelX, Y + 3, LabelW);
    Edit = MakeEdit(Parent, EditX, Y, EditW);
    Buddy(Label, Edit);
}

// The compression (the second choice is RLE) and colours choices of the BMP
// or the PCX page into its values; true when they changed. No colours choice
// changes nothing.
bool TakeBmpPcxChoices(const QComboBox* CompressionBox, const QComboBox* ColorsBox, uint8_t& Compression,
                       int32_t& Colors) {
    // With no colours selection (index -1) nothing is stored. A compression index other than 1,
    // including -1, counts as uncompressed. For example, the colours kept and the compression
    // moved from 0 to 1 gives true.
    const int colors = ColorsBox->currentIndex();
    const uint8_t compression = CompressionBox->currentIndex() == 1 ? 1 : 0;
    if (colors < 0 || (colors == Colors && compression == Compression)) return false;
    Colors = colors;
    Compression = compression;
    return true;
}

// The two glyphs of the lock button: a padlock, open while up, shut while down.
QPixmap PadlockGlyph(bool Shut) {
    // A 16 by 16 transparent pixmap. The body spans x 2.5 to 13.5 and y 7.5 to 14.5. Shut, the
    // shackle spans x 4.5 to 11.5 and both legs reach y 8, inside the body, which is filled gold.
    // Open, the shackle moves right to 8.5 to 15.5, its right leg stops at y 6 above the body and
    // outside it, and the body is grey.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(64, 64, 64), 1.6));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    const double left = Shut ? 4.5 : 8.5;
    shackle.moveTo(left, 8);
    shackle.lineTo(left, 5);
    shackle.arcTo(left, 1.5, 7, 7, 180, -180);
    shackle.lineTo(left + 7, Shut ? 8 : 6);
    p.drawPath(shackle);
    p.setPen(QPen(QColor(64, 64, 64), 1));
    p.setBrush(Shut ? QColor(200, 160, 40) : QColor(220, 220, 220));
    p.drawRect(QRectF(2.5, 7.5, 11, 7));
    return pixmap;
}

QFont ToQFont(const TFont& Font) {
    // That one face name maps to the system's general font; any other name is requested as it
    // stands.
    QFont font = Font.Name == "MS Sans Serif" ? QFontDatabase::systemFont(QFontDatabase::GeneralFont)
                                              : QFont(QString::fromStdString(Font.Name));
    // A negative height and a positive one both set the pixel size to its magnitude: -11 and 11
    // both give 11 pixels. Zero keeps the font's own size.
    if (Font.Height < 0)
        font.setPixelSize(-Font.Height);
    else if (Font.Height > 0)
        font.setPixelSize(Font.Height);
    font.setBold(Font.Style & fsBold);
    font.setItalic(Font.Style & fsItalic);
    font.setUnderline(Font.Style & fsUnderline);
    font.setStrikeOut(Font.Style & fsStrikeOut);
    return font;
}

// The items of a page's colours list.
QStringList ColorsItems(TPreviewPage Page) {
    // The items come from the same tables as DepthOfChoice, so a list position is a valid choice
    // index.
    QStringList items;
    for (const TColorsChoice& c : ColorsChoices(Page)) items << QString::fromLatin1(c.Text);
    return items;
}

} // namespace

// Only an Italian desktop gets Italian; any other language gets English.
TMsgLanguage DesktopMsgLanguage() { return QLocale::system().language() == QLocale::Italian ? msItalian : msEnglish; }

// 104383200 gives "104,383,200 bytes (99.5 MiB)" in a US English locale. Below 1024 only the byte
// count shows: 512 gives "512 bytes".
QString SizeText(int64_t Count) {
    QLocale locale;
    // The C locale is no choice of the user's: it would group no digits.
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    // Clearing the flag turns grouping on even in a locale that omits it by default.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    QString text = locale.toString(qlonglong(Count)) + QStringLiteral(" bytes");
    if (Count >= 1024)
        text += QStringLiteral(" (") + locale.formattedDataSize(Count, 1, QLocale::DataSizeIecFormat) + QLatin1Char(')');
    return text;
}

// ---- colour panel -----------------------------------------------------------------

TColorPanel::TColorPanel(QWidget* Parent) : QFrame(Parent) {
    // A sunken panel whose background, filled automatically, is the chosen colour.
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setAutoFillBackground(true);
    SetColor(clBlack);
}

// FColor keeps the TColor; the palette's Window role is what gets painted.
void TColorPanel::SetColor(TColor Value) {
    FColor = Value;
    QPalette p = palette();
    p.setColor(QPalette::Window, ToQColor(Value));
    setPalette(p);
}

void TColorPanel::mouseReleaseEvent(QMouseEvent* Event) {
    QFrame::mouseReleaseEvent(Event);
    // Only a left button released inside the panel counts, so a press dragged outside and released
    // there does nothing.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) emit clicked();
}

// ---- the form ---------------------------------------------------------------------

TfIOPreviews::TfIOPreviews(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FPrivateIO(std::make_unique<TImageIO>()), FScratch(std::make_unique<TBitmap>()) {
    // RenderPreview requires an IO that writes no stream headers.
    FPrivateIO->StreamHeaders = false;
    setWindowTitle(QStringLiteral("Parameters preview"));
    setFixedSize(512, 373);
    SetPreviewFont(TFont{});
    CreateControls();
    ConnectHandlers();
    // With no primary screen, the dialog keeps the position Qt gives it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

TfIOPreviews::~TfIOPreviews() {
    // The worker reads the source view's buffer and writes the scratch
    // bitmap: it must be gone before they are.
    if (FRunningCancel) FRunningCancel->store(true);
    if (FWorker.joinable()) FWorker.join();
    // Restores the override cursor if a render left it busy, keeping the cursor stack balanced.
    ShowBusy(false);
}

void TfIOPreviews::CreateControls() {
    Label1 = MakeLabel(this, QStringLiteral("Source:"), 8, 1);
    Label2 = MakeLabel(this, QStringLiteral("Result:"), 231, 1);

    // Builds a sunken frame 193 by 137 pixels with a centred view filling its contents rectangle.
    auto makeViewPanel = [this](int X, TImageView*& View) {
        auto* panel = new QFrame(this);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setLineWidth(1);
        panel->setGeometry(X, 17, 193, 137);
        View = new TImageView(panel);
        View->setGeometry(panel->contentsRect());
        View->SetBackground(clBtnFace);
        View->SetCenter(true);
        return panel;
    };
    Panel1 = makeViewPanel(8, ImageBox1);
    ImageBox1->SetCursor(1782);
    // Only the source view reacts to the mouse; the result view copies its zoom and scroll through
    // FollowSourceView.
    ImageBox1->SetMouseInteract(MouseInteractOf({miZoom, miScroll}));
    ImageBox1->SetAnimatedSel(false);
    Panel2 = makeViewPanel(232, ImageBox2);
    ImageBox2->SetCursor(1780);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(432, 15, 75, 23);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setGeometry(432, 43, 75, 23);
    Button6 = new QPushButton(QStringLiteral("<<"), this);
    Button6->setGeometry(206, 65, 21, 25);
    Button6->setToolTip(QStringLiteral("Copy Result to Source"));
    Button3 = new QPushButton(QStringLiteral("&Preview"), this);
    Button3->setGeometry(432, 76, 75, 23);
    // A push button that is not the default would otherwise take Enter.
    for (QPushButton* b : {Button2, Button6, Button3}) b->setAutoDefault(false);

    // A checkable tool button: its icon's Off pixmap is the open padlock, its On pixmap the shut
    // one.
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setGeometry(432, 109, 25, 25);
    SpeedButton1->setCheckable(true);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setToolTip(QStringLiteral("Lock preview"));
    QIcon glyphs;
    glyphs.addPixmap(PadlockGlyph(false), QIcon::Normal, QIcon::Off);
    glyphs.addPixmap(PadlockGlyph(true), QIcon::Normal, QIcon::On);
    SpeedButton1->setIcon(glyphs);

    PageControl1 = new QTabWidget(this);
    PageControl1->setGeometry(8, 162, 417, 208);
    PageControl1->setTabPosition(QTabWidget::South);
    PageControl1->setUsesScrollButtons(false);
    // The sheets have no parent until addTab reparents them to the tab widget.
    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    TabSheet3 = new QWidget;
    TabSheet4 = new QWidget;
    TabSheet5 = new QWidget;
    // The tab order must match TPreviewPage, because ActivePage casts the tab index to a page and
    // the size label arrays are indexed by page.
    PageControl1->addTab(TabSheet1, QStringLiteral("JPEG"));
    PageControl1->addTab(TabSheet2, QStringLiteral("TIFF"));
    PageControl1->addTab(TabSheet3, QStringLiteral("GIF"));
    PageControl1->addTab(TabSheet4, QStringLiteral("BMP"));
    PageControl1->addTab(TabSheet5, QStringLiteral("PCX"));

    CreateJpegPage();
    CreateTiffPage();
    CreateGifPage();
    const QStringList compressions = {QStringLiteral("UNCOMPRESSED"), QStringLiteral("RLE")};
    // BMP and PCX pages differ only in their controls and colours list, so one builder serves
    // both.
    CreateBmpPcxPage(TabSheet4, Label37, ComboBox6, Label38, ComboBox7, ColorsItems(ppBmp));
    CreateBmpPcxPage(TabSheet5, Label43, ComboBox8, Label44, ComboBox9, ColorsItems(ppPcx));
    QWidget* sheets[] = {TabSheet1, TabSheet2, TabSheet3, TabSheet4, TabSheet5};
    // sheets lists the pages in enum order, so OriginalSize[Page] and CompressedSize[Page] sit on
    // the matching tab.
    for (int i = 0; i < PreviewPageCount; ++i) CreateSizeLabels(i, sheets[i]);
}

void TfIOPreviews::CreateJpegPage() {
    QWidget* page = TabSheet1;
    // The quality is shown twice, in this edit and in the slider; JpegChanged and JpegEditChanged
    // keep them in step.
    Edit22 = MakeEdit(page, 8, 24, 41);
    Label23 = MakeLabelAbove(Edit22, QStringLiteral("&Quality:"), 100);
    TrackBar13 = new QSlider(Qt::Horizontal, page);
    TrackBar13->setRange(0, 100);
    TrackBar13->setTickInterval(5);
    TrackBar13->setTickPosition(QSlider::TicksBelow);
    TrackBar13->setGeometry(54, 20, 186, 30);

    Edit23 = MakeUpDown(page, 100, 8, 76, 57);
    Label27 = MakeLabelAbove(Edit23, QStringLiteral("&Smoothing factor:"), 120);
    CheckBox1 = MakeCheck(page, QStringLiteral("&Gray scale"), 8, 110, 120);

    GroupBox5 = new QGroupBox(QStringLiteral(" Advanced "), page);
    GroupBox5->setGeometry(252, 2, 154, 138);
    // The list position is the stored JpegDCTMethod, 0 to 2, the range the settings file accepts.
    ComboBox1 = MakeList(GroupBox5, {QStringLiteral("ISLOW"), QStringLiteral("IFAST"), QStringLiteral("FLOAT")}, 10, 36, 134);
    Label26 = MakeLabelAbove(ComboBox1, QStringLiteral("&DCT method:"), 130);
    CheckBox2 = MakeCheck(GroupBox5, QStringLiteral("&Optimal Huffman"), 10, 74, 134);
    CheckBox3 = MakeCheck(GroupBox5, QStringLiteral("P&rogressive"), 10, 102, 134);
}

void TfIOPreviews::CreateTiffPage() {
    QWidget* page = TabSheet2;
    // List positions are the stored TiffCompression values, 0 to 8; the photometric list below
    // gives 0 to 7. These are the same ranges LoadSaveSettings accepts.
    ComboBox2 = MakeList(page,
                         {QStringLiteral("UNCOMPRESSED"), QStringLiteral("CCITT1D"), QStringLiteral("G3FAX1D"),
                          QStringLiteral("G3FAX2D"), QStringLiteral("G4FAX"), QStringLiteral("LZW"),
                          QStringLiteral("OLDJPEG"), QStringLiteral("JPEG"), QStringLiteral("PACKBITS")},
                         8, 20, 124);
    Label5 = MakeLabelAbove(ComboBox2, QStringLiteral("&Compression:"), 120);
    ComboBox3 = MakeList(page,
                         {QStringLiteral("WHITEISZERO"), QStringLiteral("BLACKISZERO"), QStringLiteral("RGB"),
                          QStringLiteral("RGBPALETTE"), QStringLiteral("TRANSPMASK"), QStringLiteral("CMYK"),
                          QStringLiteral("YCBCR"), QStringLiteral("CIELAB")},
                         8, 62, 124);
    Label7 = MakeLabelAbove(ComboBox3, QStringLiteral("P&hotometric:"), 120);
    ComboBox4 = MakeList(page, ColorsItems(ppTiff), 8, 104, 70);
    Label19 = MakeLabelAbove(ComboBox4, QStringLiteral("C&olors:"), 70);
    Edit1 = MakeUpDown(page, 1000, 84, 104, 60);
    Label6 = MakeLabelAbove(Edit1, QStringLiteral("&Image index:"), 80);
    // What the TIFF writer supports is fixed; the choices show it.
    for (QWidget* w : std::initializer_list<QWidget*>{ComboBox2, ComboBox3, ComboBox4, Edit1}) w->setEnabled(false);

    GroupBox1 = new QGroupBox(QStringLiteral(" Scanned document info "), page);
    GroupBox1->setGeometry(156, 0, 250, 146);
    // Six rows of 21 pixels below the group's title.
    auto row = [](int i) { return 15 + 21 * i; };
    MakeLabelledEdit(GroupBox1, QStringLiteral("&Name:"), 8, 90, 104, 138, row(0), Label12, Edit4);
    MakeLabelledEdit(GroupBox1, QStringLiteral("&Description:"), 8, 90, 104, 138, row(1), Label13, Edit5);
    MakeLabelledEdit(GroupBox1, QStringLiteral("P&age name:"), 8, 90, 104, 138, row(2), Label14, Edit6);
    MakeLabelledEdit(GroupBox1, QStringLiteral("Page N&umber:"), 8, 90, 104, 50, row(3), Label15, Edit7);
    // "of" and the page count share row 3 with the page number, to its right.
    MakeLabelledEdit(GroupBox1, QStringLiteral("o&f"), 162, 24, 192, 50, row(3), Label16, Edit8);
    MakeLabelledEdit(GroupBox1, QStringLiteral("H&oriz. Position (inch):"), 8, 150, 192, 50, row(4), Label8, Edit2);
    MakeLabelledEdit(GroupBox1, QStringLiteral("&Vert. Position (inch):"), 8, 150, 192, 50, row(5), Label10, Edit3);
}

void TfIOPreviews::CreateGifPage() {
    QWidget* page = TabSheet3;
    ComboBox5 = MakeList(page, ColorsItems(ppGif), 8, 20, 80);
    Label21 = MakeLabelAbove(ComboBox5, QStringLiteral("&Colors:"), 80);
    Edit9 = MakeUpDown(page, 1000, 100, 20, 60);
    Label20 = MakeLabelAbove(Edit9, QStringLiteral("&Image index:"), 90);

    CheckBox4 = MakeCheck(page, QStringLiteral("&Transparent:"), 8, 52, 120);
    Label34 = MakeLabel(page, QStringLiteral("T&ransparent color:"), 8, 78, 120);
    // A click on either colour panel opens the palette through PickColor; their labels are buddies
    // so the mnemonics reach them.
    Panel3 = new TColorPanel(page);
    Panel3->setGeometry(132, 74, 32, 21);
    CheckBox5 = MakeCheck(page, QStringLiteral("I&nterlaced:"), 8, 104, 120);
    Label35 = MakeLabel(page, QStringLiteral("&Background:"), 8, 128, 120);
    Panel4 = new TColorPanel(page);
    Panel4->setGeometry(132, 124, 32, 21);
    Buddy(Label34, Panel3);
    Buddy(Label35, Panel4);

    GroupBox2 = new QGroupBox(QStringLiteral(" Advanced "), page);
    GroupBox2->setGeometry(196, 46, 210, 100);
    MakeLabelledEdit(GroupBox2, QStringLiteral("&Horiz. Position:"), 8, 110, 122, 50, 19, Label31, Edit10);
    MakeLabelledEdit(GroupBox2, QStringLiteral("&Vert. Position:"), 8, 110, 122, 50, 44, Label32, Edit11);
    MakeLabelledEdit(GroupBox2, QStringLiteral("&Delay time:"), 8, 110, 122, 40, 69, Label33, Edit12);
    // The unit for the delay time edit.
    Label36 = MakeLabel(GroupBox2, QStringLiteral("1/100 s"), 165, 72, 44);
}

void TfIOPreviews::CreateBmpPcxPage(QWidget* Page, QLabel*& CompressionLabel, QComboBox*& Compression,
                                    QLabel*& ColorsLabel, QComboBox*& Colors, const QStringList& ColorItems) {
    // Index 1 is RLE, which is what TakeBmpPcxChoices reads as compression 1.
    Compression = MakeList(Page, {QStringLiteral("UNCOMPRESSED"), QStringLiteral("RLE")}, 8, 24, 140);
    CompressionLabel = MakeLabelAbove(Compression, QStringLiteral("&Compression:"), 140);
    Colors = MakeList(Page, ColorItems, 8, 74, 140);
    ColorsLabel = MakeLabelAbove(Colors, QStringLiteral("C&olors:"), 140);
}

void TfIOPreviews::CreateSizeLabels(int Page, QWidget* Sheet) {
    // A page scanned at 600 dpi reads "104,383,200 bytes (99.5 MiB)": the
    // two sizes take a line each, their values in one column after the
    // captions, which get room for a wider font than the dialog's own.
    OriginalSizeLabel[Page] = MakeLabel(Sheet, QStringLiteral("Original size:"), 8, 148, 126);
    OriginalSize[Page] = MakeLabel(Sheet, QString(), 136, 148, 270);
    CompressedSizeLabel[Page] = MakeLabel(Sheet, QStringLiteral("Compressed size:"), 8, 163, 126);
    CompressedSize[Page] = MakeLabel(Sheet, QString(), 136, 163, 270);
}

// Every control of a page leads to that page's change handler; the buttons, the tabs and the
// source view lead to the rendering calls.
void TfIOPreviews::ConnectHandlers() {
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button3, &QPushButton::clicked, this, [this] { RenderResult(); });
    connect(Button6, &QPushButton::clicked, this, [this] { CopyResultToSource(); });
    connect(SpeedButton1, &QToolButton::toggled, this, [this](bool down) { LockPreviewToggled(down); });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
    // The source view reports through a callback member, not a signal, so it is assigned directly.
    ImageBox1->OnViewChange = [this](TObject*, int change) { SourceViewChanged(change); };

    connect(TrackBar13, &QSlider::valueChanged, this, [this] { JpegChanged(); });
    for (QCheckBox* b : {CheckBox1, CheckBox2, CheckBox3}) connect(b, &QCheckBox::toggled, this, [this] { JpegChanged(); });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { JpegChanged(); });
    // The edit and the spin box go through JpegEditChanged, which moves the slider first.
    connect(Edit22, &QLineEdit::textChanged, this, [this] { JpegEditChanged(); });
    connect(Edit23, &QSpinBox::valueChanged, this, [this] { JpegEditChanged(); });

    for (QComboBox* b : {ComboBox2, ComboBox3, ComboBox4})
        connect(b, &QComboBox::currentIndexChanged, this, [this] { TiffChanged(); });
    connect(Edit1, &QSpinBox::valueChanged, this, [this] { TiffChanged(); });
    // All seven text edits feed TiffChanged, which stores them without rendering.
    for (QLineEdit* e : {Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8})
        connect(e, &QLineEdit::textChanged, this, [this] { TiffChanged(); });

    connect(ComboBox5, &QComboBox::currentIndexChanged, this, [this] { GifChanged(); });
    for (QCheckBox* b : {CheckBox4, CheckBox5}) connect(b, &QCheckBox::toggled, this, [this] { GifChanged(); });
    connect(Edit9, &QSpinBox::valueChanged, this, [this] { GifChanged(); });
    for (QLineEdit* e : {Edit10, Edit11, Edit12}) connect(e, &QLineEdit::textChanged, this, [this] { GifChanged(); });
    connect(Panel3, &TColorPanel::clicked, this, [this] { PickColor(Panel3); });
    connect(Panel4, &TColorPanel::clicked, this, [this] { PickColor(Panel4); });

    for (QComboBox* b : {ComboBox6, ComboBox7}) connect(b, &QComboBox::currentIndexChanged, this, [this] { BmpChanged(); });
    for (QComboBox* b : {ComboBox8, ComboBox9}) connect(b, &QComboBox::currentIndexChanged, this, [this] { PcxChanged(); });
}

void TfIOPreviews::SetLanguage(TMsgLanguage Language) {
    // Only Italian changes anything: the English texts were set when the controls were built, so a
    // later call with English does not restore them.
    if (Language != msItalian) return;
    setWindowTitle(QStringLiteral("Anteprima parametri"));
    Label1->setText(QStringLiteral("Originale:"));
    Label2->setText(QStringLiteral("Elaborata:"));
    Button2->setText(QStringLiteral("Annulla"));
    Button3->setText(QStringLiteral("&Anteprima"));
    SpeedButton1->setToolTip(QStringLiteral("Blocca anteprima"));
    Button6->setToolTip(QStringLiteral("Copia Risultato nell'Originale"));
    Label23->setText(QStringLiteral("&Qualità:"));
    Label26->setText(QStringLiteral("&Metodo DCT:"));
    Label27->setText(QStringLiteral("&Fattore di smooth:"));
    CheckBox1->setText(QStringLiteral("&Scala di grigi"));
    CheckBox2->setText(QStringLiteral("&Huffman ottimizzato"));
    CheckBox3->setText(QStringLiteral("&Progressiva"));
    GroupBox5->setTitle(QStringLiteral(" Avanzate "));
    GroupBox2->setTitle(QStringLiteral(" Avanzate "));
    for (int i = 0; i < PreviewPageCount; ++i) {
        OriginalSizeLabel[i]->setText(QStringLiteral("Dim. originale:"));
        CompressedSizeLabel[i]->setText(QStringLiteral("Dim. compressa:"));
    }
    for (QLabel* l : {Label5, Label37, Label43}) l->setText(QStringLiteral("&Compressione:"));
    for (QLabel* l : {Label6, Label20}) l->setText(QStringLiteral("&Indice:"));
    Label7->setText(QStringLiteral("&Fotometrica:"));
    GroupBox1->setTitle(QStringLiteral(" Informazioni documento sorgente "));
    Label12->setText(QStringLiteral("&Nome:"));
    Label13->setText(QStringLiteral("&Descrizione:"));
    Label14->setText(QStringLiteral("N&ome pagina:"));
    Label15->setText(QStringLiteral("N&umero pagina:"));
    Label16->setText(QStringLiteral("&di"));
    Label8->setText(QStringLiteral("Pos.O&rizz. (inch):"));
    Label10->setText(QStringLiteral("Pos.&Vert. (inch):"));
    Label19->setText(QStringLiteral("Colori:"));
    Label21->setText(QStringLiteral("&Colori:"));
    CheckBox4->setText(QStringLiteral("&Trasparente:"));
    Label34->setText(QStringLiteral("C&olore trasparente:"));
    CheckBox5->setText(QStringLiteral("I&nterlacciata:"));
    Label35->setText(QStringLiteral("Colore &sottofondo:"));
    Label31->setText(QStringLiteral("Pos. &Orizzontale:"));
    Label32->setText(QStringLiteral("Pos. &Verticale:"));
    Label33->setText(QStringLiteral("&Tempo immagine:"));
    for (QLabel* l : {Label38, Label44}) l->setText(QStringLiteral("C&olori:"));
    // Kept for the palette dialog's Cancel button, which PickColor sets from it.
    FCancelText = QStringLiteral("&Annulla");
}

void TfIOPreviews::SetPreviewFont(const TFont& Font) { setFont(ToQFont(Font)); }

TPreviewPage TfIOPreviews::ActivePage() const {
    const int index = PageControl1->currentIndex();
    // With no current tab (-1), the JPEG page is assumed.
    return index >= 0 && index < PreviewPageCount ? TPreviewPage(index) : ppJpeg;
}

// ---- activation -------------------------------------------------------------------

void TfIOPreviews::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // The first showing activates the dialog, whether or not a window
    // manager makes it the active window.
    if (!FActivated) Activate();
}

void TfIOPreviews::changeEvent(QEvent* Event) {
    QDialog::changeEvent(Event);
    // Coming back (from the palette window or another program), the
    // controls show the working values again; the page, the lock and the
    // views stay as the user left them.
    if (Event->type() == QEvent::ActivationChange && isActiveWindow() && FActivated) FillControls();
}

void TfIOPreviews::Activate() {
    // Controls are filled from Values before the lock and the tabs are set, so the first render
    // sees the caller's values.
    FActivated = true;
    FillControls();

    // FLoading keeps setChecked and setCurrentIndex from reaching LockPreviewToggled and
    // PageChanged, so the one render comes at the end.
    FLoading = true;
    SpeedButton1->setChecked(DefaultLockPreview);
    Button3->setEnabled(!SpeedButton1->isChecked());
    int first = -1;
    for (int i = 0; i < PreviewPageCount; ++i) {
        // pgAll shows every tab; otherwise page i shows when the bit pgJpeg shifted left by i is
        // set, so the flags must be in page order. With no tab shown, the current index stays as
        // it was.
        const bool shown = (Pages & pgAll) || (Pages & (TPreviewPages(pgJpeg) << i));
        PageControl1->setTabVisible(i, shown);
        if (shown && first < 0) first = i;
    }
    if (first >= 0) PageControl1->setCurrentIndex(first);
    FLoading = false;

    // The source is fitted before the render, so RenderDone gives the result view the fitted zoom.
    ImageBox1->Fit();
    RequestResultRender();
}

void TfIOPreviews::FillControls() {
    const TIOPreviewsValues& v = Values;
    // Each setter below fires its change signal; FLoading makes the handlers return so nothing is
    // written back into Values halfway through.
    FLoading = true;
    Edit22->setText(QString::number(v.JpegQuality));
    TrackBar13->setValue(v.JpegQuality);
    CheckBox1->setChecked(v.JpegGrayScale);
    CheckBox2->setChecked(v.JpegOptimalHuffman);
    CheckBox3->setChecked(v.JpegProgressive);
    ComboBox1->setCurrentIndex(v.JpegDCTMethod);
    Edit23->setValue(v.JpegSmoothing);

    const int tiffChoice = ChoiceOfDepth(ColorsChoices(ppTiff), v.TiffBitsPerSample, v.TiffSamplesPerPixel);
    // A depth that no TIFF choice writes leaves the list on its previous item.
    if (tiffChoice >= 0) ComboBox4->setCurrentIndex(tiffChoice);
    ComboBox2->setCurrentIndex(v.TiffCompression);
    Edit1->setValue(v.TiffImageIndex);
    ComboBox3->setCurrentIndex(v.TiffPhotometric);
    Edit4->setText(QString::fromStdString(v.TiffDocumentName));
    Edit5->setText(QString::fromStdString(v.TiffImageDescription));
    Edit6->setText(QString::fromStdString(v.TiffPageName));
    Edit7->setText(QString::number(v.TiffPageNumber));
    Edit8->setText(QString::number(v.TiffPageCount));
    Edit2->setText(QString::number(v.TiffXPos));
    Edit3->setText(QString::number(v.TiffYPos));

    // The GIF page's choice is the palette's bits per pixel, whatever the record's samples.
    ComboBox5->setCurrentIndex(ChoiceOfDepth(ColorsChoices(ppGif), v.GifBitsPerPixel, 1));
    Edit9->setValue(v.GifImageIndex);
    CheckBox4->setChecked(v.GifTransparent);
    Label34->setEnabled(v.GifTransparent);
    Panel3->setEnabled(v.GifTransparent);
    Panel3->SetColor(TripleToColor(v.GifTranspColor));
    Panel4->SetColor(TripleToColor(v.GifBackground));
    CheckBox5->setChecked(v.GifInterlaced);
    Edit10->setText(QString::number(v.GifXPos));
    Edit11->setText(QString::number(v.GifYPos));
    Edit12->setText(QString::number(v.GifDelayTime));

    // The BMP and PCX values are list indices already and are set as they stand.
    ComboBox6->setCurrentIndex(v.BmpCompression);
    ComboBox7->setCurrentIndex(v.BmpColors);
    ComboBox8->setCurrentIndex(v.PcxCompression);
    ComboBox9->setCurrentIndex(v.PcxColors);

    const TBitmap& source = *ImageBox1->Bitmap();
    // Formats not listed count as 24 bits. The original size is the uncompressed size of the
    // source's rows in its own pixel format, the same on every page.
    int bits = 24;
    switch (source.PixelFormat()) {
    case pf1bit: bits = 1; break;
    case pf8bit: bits = 8; break;
    case pf16bit: bits = 16; break;
    case pf32bit: bits = 32; break;
    default: break;
    }
    const QString original = Bytes(int64_t(RowBytes(source.Width(), bits)) * source.Height());
    for (QLabel* l : OriginalSize) l->setText(original);
    FLoading = false;
}

// ---- change handlers ---------------------------------------------------------------

void TfIOPreviews::ChangedRender() {
    // While the lock button is down, each setting change renders at once; while it is up, the user
    // presses Preview.
    if (SpeedButton1->isChecked()) RequestResultRender();
}

void TfIOPreviews::JpegChanged() {
    if (FLoading) return;
    TIOPreviewsValues& v = Values;
    const int smoothing = Edit23->value();
    const int quality = TrackBar13->value();
    // Nothing changed, for example on the echo of the edit being synced, means no render.
    if (quality == v.JpegQuality && CheckBox1->isChecked() == v.JpegGrayScale &&
        ComboBox1->currentIndex() == v.JpegDCTMethod && CheckBox2->isChecked() == v.JpegOptimalHuffman &&
        smoothing == v.JpegSmoothing && CheckBox3->isChecked() == v.JpegProgressive)
        return;
    v.JpegQuality = quality;
    v.JpegGrayScale = CheckBox1->isChecked();
    // A list with no selection (-1) is stored as method 0.
    v.JpegDCTMethod = std::max(ComboBox1->currentIndex(), 0);
    v.JpegOptimalHuffman = CheckBox2->isChecked();
    v.JpegSmoothing = smoothing;
    v.JpegProgressive = CheckBox3->isChecked();
    // The text the user is typing stays as typed.
    if (!FEditingQuality && IntOr(Edit22->text(), 50) != quality) {
        FEditingQuality = true;
        Edit22->setText(QString::number(quality));
        FEditingQuality = false;
    }
    ChangedRender();
}

void TfIOPreviews::JpegEditChanged() {
    if (FLoading || FEditingQuality) return;
    // Text that is no number counts as 50. Typing "150" moves the slider to its limit, 100, which
    // JpegChanged stores while the edit keeps "150".
    const int quality = IntOr(Edit22->text(), 50);
    const int smoothing = Edit23->value();
    if (quality == Values.JpegQuality && smoothing == Values.JpegSmoothing) return;
    FEditingQuality = true;
    TrackBar13->setValue(quality); // the track bar keeps it within 0..100
    // Called directly as well, since the slider emits nothing when its value is unchanged, for
    // example when only the smoothing moved.
    JpegChanged();
    FEditingQuality = false;
}

void TfIOPreviews::TiffChanged() {
    if (FLoading) return;
    TIOPreviewsValues& v = Values;
    const int compression = ComboBox2->currentIndex();
    const int photometric = ComboBox3->currentIndex();
    int32_t bits = v.TiffBitsPerSample, samples = v.TiffSamplesPerPixel;
    // With no colours selection, the stored depth is kept.
    DepthOfChoice(ColorsChoices(ppTiff), ComboBox4->currentIndex(), bits, samples);
    if (compression != v.TiffCompression || photometric != v.TiffPhotometric || samples != v.TiffSamplesPerPixel ||
        bits != v.TiffBitsPerSample) {
        v.TiffCompression = uint8_t(std::max(compression, 0));
        v.TiffPhotometric = uint8_t(std::max(photometric, 0));
        v.TiffSamplesPerPixel = samples;
        v.TiffBitsPerSample = bits;
        ChangedRender();
    }
    // The image index, positions and document texts are stored on every call but never start a
    // render. Edits that hold no number store 0.
    v.TiffImageIndex = Edit1->value();
    v.TiffXPos = IntOr(Edit2->text(), 0);
    v.TiffYPos = IntOr(Edit3->text(), 0);
    v.TiffPageNumber = IntOr(Edit7->text(), 0);
    v.TiffPageCount = IntOr(Edit8->text(), 0);
    v.TiffDocumentName = Edit4->text().toStdString();
    v.TiffImageDescription = Edit5->text().toStdString();
    v.TiffPageName = Edit6->text().toStdString();
}

void TfIOPreviews::GifChanged() {
    if (FLoading) return;
    TIOPreviewsValues& v = Values;
    // Only the bits matter here; samples is a throwaway output.
    int32_t bits = v.GifBitsPerPixel, samples = 1;
    DepthOfChoice(ColorsChoices(ppGif), ComboBox5->currentIndex(), bits, samples);
    if (bits != v.GifBitsPerPixel || CheckBox5->isChecked() != v.GifInterlaced) {
        v.GifBitsPerPixel = bits;
        v.GifInterlaced = CheckBox5->isChecked();
        ChangedRender();
    }
    v.GifImageIndex = Edit9->value();
    v.GifXPos = IntOr(Edit10->text(), 0);
    v.GifYPos = IntOr(Edit11->text(), 0);
    v.GifDelayTime = IntOr(Edit12->text(), 0);
    v.GifTransparent = CheckBox4->isChecked();
    // The transparent colour can be picked only while transparency is checked.
    Label34->setEnabled(v.GifTransparent);
    Panel3->setEnabled(v.GifTransparent);
    v.GifInterlaced = CheckBox5->isChecked();
}

void TfIOPreviews::BmpChanged() {
    if (FLoading) return;
    if (TakeBmpPcxChoices(ComboBox6, ComboBox7, Values.BmpCompression, Values.BmpColors)) ChangedRender();
}

void TfIOPreviews::PcxChanged() {
    if (FLoading) return;
    if (TakeBmpPcxChoices(ComboBox8, ComboBox9, Values.PcxCompression, Values.PcxColors)) ChangedRender();
}

void TfIOPreviews::LockPreviewToggled(bool Down) {
    // The Preview button works only while the lock is up. Pressing the lock down renders at once,
    // so the result catches up with changes made while it was up. The FLoading test comes after
    // the button so Activate's setChecked still updates it.
    Button3->setEnabled(!Down);
    if (FLoading) return;
    if (Down) RequestResultRender();
}

void TfIOPreviews::PageChanged() {
    if (FLoading) return;
    // The result must show the new page's format.
    RequestResultRender();
}

void TfIOPreviews::SourceViewChanged(int Change) {
    // The result is the same picture whatever part of it shows: following
    // the source view's scale and scroll needs no new render, so it follows
    // at once, drags included.
    if (Change == 0 || Change == 1) FollowSourceView();
}

void TfIOPreviews::FollowSourceView() {
    // Locking paint makes the zoom and the scroll show in one repaint.
    ImageBox2->LockPaint();
    ImageBox2->SetZoom(ImageBox1->Zoom());
    ImageBox2->SetViewXY(ImageBox1->ViewX(), ImageBox1->ViewY());
    ImageBox2->UnlockPaint();
}

void TfIOPreviews::CopyResultToSource() {
    // Each press degrades the source once more: every one is kept, in order.
    FSourceJobs.push_back(MakeJob(true));
    // Once the source has changed, the result must be rendered again from it.
    FResultWanted = true;
    // Only a running result render is cancelled. If a source job is running, StartNextRender
    // returns and RenderDone starts this job later.
    CancelRunningResult();
    StartNextRender();
}

void TfIOPreviews::PickColor(TColorPanel* Panel) {
    // The palette is the one the last GIF render read back; wait for a
    // render still on its way.
    WaitForRenders(-1);
    TPaletteDialog dialog(this);
    // For example, 4 bits gives 16 entries and 8 gives 256; the clamp keeps the shift between 2
    // and 256.
    const int wanted = 1 << std::clamp(Values.GifBitsPerPixel, 1, 8);
    // The record may hold fewer entries (or none, when the last render was
    // no GIF): only those there are can be shown.
    dialog.SetPalette(FShownPalette.data(), std::min<int>(wanted, int(FShownPalette.size())));
    dialog.CancelButton()->setText(FCancelText);
    // The panel changes only on OK. The value is then copied from the panel either way, so Cancel
    // writes back the colour it already had.
    if (dialog.Execute()) Panel->SetColor(dialog.ChosenColor());
    if (Panel == Panel3)
        Values.GifTranspColor = ColorToTriple(Panel->Color());
    else
        Values.GifBackground = ColorToTriple(Panel->Color());
}

// ---- rendering ---------------------------------------------------------------------

void TfIOPreviews::RenderResult() { RequestResultRender(); }

TfIOPreviews::TRenderJob TfIOPreviews::MakeJob(bool IntoSource) const {
    // Values is copied by value, so edits made while the render runs do not reach it. Each job
    // gets its own cancel flag.
    return TRenderJob{ActivePage(), Values, IntoSource, std::make_shared<std::atomic<bool>>(false)};
}

void TfIOPreviews::CancelRunningResult() {
    // Source jobs are never cancelled here; each one must reach the source.
    if (FRunning && !FRunningIntoSource && FRunningCancel) FRunningCancel->store(true);
}

void TfIOPreviews::RequestResultRender() {
    // Requests made while a render runs collapse into this flag, so any number of them leads to a
    // single render.
    FResultWanted = true;
    // A result render still running is for older settings.
    CancelRunningResult();
    StartNextRender();
}

void TfIOPreviews::StartNextRender() {
    // One render at a time: RenderDone clears FRunning and calls back here.
    if (FRunning) return;
    // Queued source jobs run before the pending result, so the result is made from the newest
    // source.
    if (!FSourceJobs.empty()) {
        TRenderJob job = std::move(FSourceJobs.front());
        FSourceJobs.pop_front();
        StartRender(std::move(job));
    } else if (FResultWanted) {
        FResultWanted = false;
        // The settings of the moment the render starts are the latest.
        StartRender(MakeJob(false));
    } else {
        // Nothing is left to run, so the busy cursor goes.
        ShowBusy(false);
    }
}

void TfIOPreviews::StartRender(TRenderJob Job) {
    ShowBusy(true);
    FRunning = true;
    FRunningIntoSource = Job.IntoSource;
    FRunningCancel = Job.Cancel;
    TImageIO* io = FPrivateIO.get();
    TBitmap* source = ImageBox1->Bitmap();
    TBitmap* scratch = FScratch.get();
    std::shared_ptr<std::atomic<bool>> cancel = Job.Cancel;
    // Runs on the worker thread. A relaxed load is enough because the flag only has to be seen
    // eventually, and the throw unwinds the codec.
    io->OnProgress = [cancel](TObject*, int32_t) {
        if (cancel->load(std::memory_order_relaxed)) throw TRenderCancelled{};
    };
    // The thread holds raw pointers to the IO, the source bitmap and the scratch bitmap, so they
    // must outlive it; the destructor joins it first. RenderDone joins the previous thread before
    // FRunning clears, so this assignment never replaces a joinable thread, which would terminate
    // the program.
    FWorker = std::thread([this, io, source, scratch, job = std::move(Job)] {
        TRenderOutcome out;
        out.Page = job.Page;
        out.IntoSource = job.IntoSource;
        try {
            RenderPreview(*io, job.Page, job.Values, *source, *scratch, out.Size);
            out.Ok = true;
            const TIOParamsVals& record = io->IOParams();
            // The palette that the load left in the IO's record is copied for PickColor.
            if (record.Palette())
                out.Palette.assign(record.Palette(), record.Palette() + record.PaletteCount());
        } catch (const TRenderCancelled&) {
        } catch (const std::exception& e) {
            out.Error = e.what();
        } catch (...) {
            out.Error = "preview failed";
        }
        // Read after the render, so a render cancelled just as it finished is still discarded.
        out.Cancelled = job.Cancel->load();
        // Delivered on the GUI thread; dropped if the dialog is gone by then.
        PostCall(this, [this, out] { RenderDone(out); });
    });
}

void TfIOPreviews::RenderDone(const TRenderOutcome& Outcome) {
    // The worker's last step is posting this call, so the join returns almost at once.
    if (FWorker.joinable()) FWorker.join();
    FRunning = false;
    FRunningCancel.reset();
    // The render's image goes to its view as it is, and the view's old one
    // goes at once: a page at 600 dpi is a hundred megabytes each, so the
    // next render starts from an empty scratch bitmap and no copy is made.
    auto handOver = [this](TImageView* View) {
        // The view's old image ends up in FScratch and is freed when FScratch is replaced.
        View->Bitmap()->Exchange(*FScratch);
        FScratch = std::make_unique<TBitmap>();
    };
    if (!Outcome.Cancelled) {
        // The size goes to the render's own page, which may no longer be the one shown. A load
        // that failed after its save still reports the saved size.
        if (Outcome.Size >= 0) CompressedSize[Outcome.Page]->setText(Bytes(Outcome.Size));
        if (Outcome.Ok && Outcome.IntoSource) {
            handOver(ImageBox1);
            // The source's new image does not repaint the result; the result render that
            // CopyResultToSource requested follows from StartNextRender below.
            ImageBox1->Update();
            ImageBox1->ImageChange();
            FShownPalette = Outcome.Palette;
        } else if (Outcome.Ok) {
            handOver(ImageBox2);
            ImageBox2->LockPaint();
            ImageBox2->Update();
            ImageBox2->ImageChange();
            // The new result takes the source view's zoom and scroll under one paint lock.
            ImageBox2->SetZoom(ImageBox1->Zoom());
            ImageBox2->SetViewXY(ImageBox1->ViewX(), ImageBox1->ViewY());
            ImageBox2->UnlockPaint();
            FShownPalette = Outcome.Palette;
        } else {
            // The queue moves on before the error shows, so queued jobs are not held up. The
            // message box is opened without blocking and deletes itself on close.
            StartNextRender();
            if (OnRenderError) {
                OnRenderError(Outcome.Error);
            } else {
                auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), QString::fromStdString(Outcome.Error),
                                            QMessageBox::Ok, this);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->open();
            }
            return;
        }
    }
    // What a cancelled render read back is nobody's.
    if (!FScratch->Empty()) FScratch = std::make_unique<TBitmap>();
    StartNextRender();
}

void TfIOPreviews::ShowBusy(bool Busy) {
    // Qt's override cursor is a stack; FBusy keeps exactly one push outstanding, so each set has
    // one restore.
    if (Busy == FBusy) return;
    FBusy = Busy;
    if (Busy)
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

bool TfIOPreviews::WaitForRenders(int TimeoutMs) {
    // The worker's news is a posted call, which wakes the wait. Called from
    // a posted event, the event loop would not deliver that call until the
    // event returns, so it is fetched here.
    return RunEventsUntil(
        [this] {
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
            // Rendering() is tested only after the posted calls have been delivered, so a
            // RenderDone already posted counts as done.
            return !Rendering();
        },
        QEventLoop::AllEvents, std::chrono::milliseconds(TimeoutMs));
}
