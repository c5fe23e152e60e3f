/*
 * Builds the About dialog from fixed geometry: the program picture drawn for the screen's scale,
 * purple name and version labels, blinking captions and two link labels. Clicks on the name and
 * version are caught by the dialog's event filter and open plain message boxes with the notice and
 * the terms. A link label opens its address only when LinkUrl accepts it, and the same URL is its
 * tooltip. The global AboutBox pointer is cleared by the destructor only when it still points at
 * that box.
 */
#include "app/abouts.h"

#include "app/FormFont.h"
#include "app/Pictures.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <algorithm>

TAboutBox* AboutBox = nullptr;

TBlinklabel::TBlinklabel(const QString& Text, QWidget* Parent) : QLabel(Text, Parent) {
    // The text is shown for half a second, then hidden for half a second.
    FTimer.setInterval(500);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        FShown = !FShown;
        update();
    });
}

void TBlinklabel::paintEvent(QPaintEvent* Event) {
    // The label keeps its place while the text is off.
    if (FShown) QLabel::paintEvent(Event);
}

void TBlinklabel::showEvent(QShowEvent* Event) {
    QLabel::showEvent(Event);
    // Each show starts with the text visible, and hideEvent stops the timer, so no repaints happen
    // while hidden.
    FShown = true;
    FTimer.start();
}

void TBlinklabel::hideEvent(QHideEvent* Event) {
    FTimer.stop();
    QLabel::hideEvent(Event);
}

QString LinkUrl(const QString& Address, TUrlType Kind) {
    const QUrl url(QString(Kind == utHttp ? "https://" : "mailto:") + Address.trimmed(), QUrl::StrictMode);
    // An empty address is rejected even when the scheme prefix alone would parse.
    if (!url.isValid() || Address.trimmed().isEmpty()) return QString();
    const QString scheme = url.scheme();
    // A web link must keep the https scheme and name a host, and a mail link needs an @ in its
    // path. Otherwise the result is empty: the label then opens nothing and has no tooltip.
    if (Kind == utHttp && (scheme != "https" || url.host().isEmpty())) return QString();
    if (Kind == utMailto && (scheme != "mailto" || !url.path().contains('@'))) return QString();
    // The fully encoded form is what is opened and what is shown as the tooltip.
    return url.toString(QUrl::FullyEncoded);
}

TASLink::TASLink(const QString& Address, TUrlType Kind, QWidget* Parent)
    : QLabel(Address, Parent), FAddress(Address), FKind(Kind) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    // Drawn in the theme's link colour, so it reads as a link on light and
    // dark themes alike.
    setForegroundRole(QPalette::Link);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setToolTip(LinkUrl(Address, Kind));
}

void TASLink::FitText() {
    // The geometry is the form's, made for another font: never cut the address.
    const QFontMetrics metrics(font());
    // The size only grows, to the text's advance plus 2 pixels and the font's height; the form's
    // size is kept when it is already larger.
    resize(std::max(width(), metrics.horizontalAdvance(text()) + 2), std::max(height(), metrics.height()));
}

QString TASLink::Url() const { return LinkUrl(FAddress, FKind); }

void TASLink::mouseReleaseEvent(QMouseEvent* Event) {
    QLabel::mouseReleaseEvent(Event);
    // A release outside the label opens nothing, so pressing and then dragging away cancels the
    // click.
    if (Event->button() != Qt::LeftButton || !rect().contains(Event->position().toPoint())) return;
    const QString url = Url();
    if (url.isEmpty()) return;
    // Opened is emitted only for a URL that LinkUrl accepts, before the desktop is asked to open
    // it.
    emit Opened(url);
    QDesktopServices::openUrl(QUrl(url));
}

namespace {

QLabel* MakeLabel(const QString& Text, QWidget* Parent, const QRect& Geometry) {
    auto* label = new QLabel(Text, Parent);
    label->setGeometry(Geometry);
    return label;
}

void Purple(QLabel* Label, int PixelHeight) {
    Label->setFont(FormFont("Arial", PixelHeight, true));
    QPalette pal = Label->palette();
    // A fixed purple, whatever the theme, unlike the link labels, which use the palette's link
    // colour.
    pal.setColor(QPalette::WindowText, QColor(0x80, 0x00, 0x80));
    Label->setPalette(pal);
    // The hand cursor shows that the label can be clicked; the click itself is handled by the
    // dialog's event filter.
    Label->setCursor(Qt::PointingHandCursor);
}

} // namespace

TAboutBox::~TAboutBox() {
    // A newer box stored in the global pointer is not lost when an older one is destroyed.
    if (AboutBox == this) AboutBox = nullptr;
}

TAboutBox::TAboutBox(QWidget* Parent) : QDialog(Parent) {
    setObjectName("AboutBox");
    setWindowTitle(tr("About"));
    setFont(FormFont());
    setFixedSize(298, 213);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(8, 8, 281, 161);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(2);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName("ProgramIcon");
    ProgramIcon->setGeometry(8, 8, 65, 57);
    // Drawn for the screen's scale, so the picture stays sharp.
    const qreal ratio = qApp->devicePixelRatio();
    // At a ratio of 2.0 the pixmap is 130 x 114 device pixels, while it is still painted in 65 x
    // 57 logical units.
    QPixmap icon(QSize(65, 57) * ratio);
    icon.setDevicePixelRatio(ratio);
    // DrawPicture centres the picture and keeps its proportions, so the margins it leaves stay
    // transparent over the panel.
    icon.fill(Qt::transparent);
    {
        QPainter painter(&icon);
        DrawPicture(painter, TPicture::Program, QRectF(0, 0, 65, 57));
    }
    ProgramIcon->setPixmap(icon);

    ProductName = MakeLabel("Pagora", Panel1, QRect(120, 16, 106, 29));
    ProductName->setObjectName("ProductName");
    Purple(ProductName, 24);
    Version = MakeLabel(tr("Version 1.2 Freeware"), Panel1, QRect(80, 56, 178, 16));
    Version->setObjectName("Version");
    Purple(Version, 13);
    Copyright = MakeLabel(tr("Click the name for more"), Panel1, QRect(80, 80, 127, 13));
    Copyright->setFont(FormFont());
    Copyright->setObjectName("Copyright");

    Blinklabel1 = new TBlinklabel(tr("HOMEPAGE"), Panel1);
    Blinklabel1->setObjectName("Blinklabel1");
    Blinklabel1->setGeometry(8, 104, 61, 13);
    // This caption starts hidden, so it blinks only if it is shown later; its showEvent starts the
    // timer.
    Blinklabel1->hide();
    Blinklabel2 = new TBlinklabel(tr("EMAIL:"), Panel1);
    Blinklabel2->setObjectName("Blinklabel2");
    Blinklabel2->setGeometry(11, 120, 35, 13);

    ASLink1 = new TASLink(ProjectWebAddress, utHttp, Panel1);
    ASLink1->setObjectName("ASLink1");
    ASLink1->setGeometry(72, 102, 111, 14);
    ASLink2 = new TASLink(ProjectMailAddress, utMailto, Panel1);
    ASLink2->setObjectName("ASLink2");
    ASLink2->setGeometry(72, 120, 105, 14);
    // Called after setGeometry, so the form's sizes are only widened, never replaced.
    ASLink1->FitText();
    ASLink2->FitText();

    OKButton = new QPushButton(tr("OK"), this);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);

    // Clicks on the name and version reach eventFilter below, since plain labels have no click
    // signal.
    ProductName->installEventFilter(this);
    Version->installEventFilter(this);
}

QString TAboutBox::NoticeText() {
    return tr("Pagora is made by the Pagora project.\n"
              "Scan to a file, to the clipboard or to paper in one click.\n"
              "Write to the project: %1")
        .arg(QString(ProjectMailAddress));
}

QString TAboutBox::TermsText() {
    return tr("Pagora is freeware: you may use it free of charge and pass it on "
              "to others, whole and unchanged, without asking for anything in return.");
}

namespace {

// A message box with no icon and one OK button.
void PlainMessage(QWidget* Parent, const QString& Text) {
    QMessageBox box(QMessageBox::NoIcon, "Pagora", Text, QMessageBox::Ok, Parent);
    box.exec();
}

} // namespace

void TAboutBox::ProductNameClick() { PlainMessage(this, NoticeText()); }

void TAboutBox::VersionClick() { PlainMessage(this, TermsText()); }

void TAboutBox::OKButtonClick() { done(QDialog::Accepted); }

void TAboutBox::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The dialog is centred on the primary screen's available area using its frame's size, so
        // the title bar counts too.
        move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    OKButton->setFocus();
}

bool TAboutBox::eventFilter(QObject* Watched, QEvent* Event) {
    // Left-button releases on the name or the version are handled here and consumed; every other
    // event goes to the base filter.
    if (Event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        if (Watched == ProductName) {
            ProductNameClick();
            return true;
        }
        if (Watched == Version) {
            VersionClick();
            return true;
        }
    }
    return QDialog::eventFilter(Watched, Event);
}
