/*
 * Builds the manager's two Qt windows, both of which talk to SANE only through other code. The
 * chooser starts a device listing and shows the test device at once. When the listing reports
 * back, it refills its rows, keeping the selected row or else the remembered default. The source
 * dialog mirrors a TSaneDevice's mode, resolution, paper and document source in combo boxes. Each
 * change goes to the device, and the whole form is then re-read from it. Scanning, cancelling and
 * closing are only forwarded to the OnScan, OnCancel and OnClose callbacks, and a timer polls the
 * device's byte counts for the progress bar while a page is read.
 */
#include "Dialogs.h"

#include "SaneDevice.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The modes and papers the source dialog offers under their own names; the
// device is told the name, a person sees it in the desktop's language.
[[maybe_unused]] const char* const kShownNames[] = {
    QT_TRANSLATE_NOOP("TSourceDialog", "Color"), QT_TRANSLATE_NOOP("TSourceDialog", "Gray"),
    QT_TRANSLATE_NOOP("TSourceDialog", "Lineart"), QT_TRANSLATE_NOOP("TSourceDialog", "A4"),
    QT_TRANSLATE_NOOP("TSourceDialog", "Letter"), QT_TRANSLATE_NOOP("TSourceDialog", "Whole area")};

// The test scanner is ours to name, in the desktop's language; a real
// device is named as SANE names it.
QString ShownLabel(const TDevice& Device) {
    return Device.Test ? TSourceChooser::tr("Test scanner (no hardware)") : Q(Device.Label());
}

QString ShownType(const TDevice& Device) {
    return Device.Test ? TSourceChooser::tr("virtual device") : Q(Device.Type);
}

// The item's text is the translated name and its data the untranslated one, which is what the
// device is told; a name without a translation shows as itself.
void AddNamed(QComboBox* Box, const std::string& Name) { Box->addItem(TSourceDialog::tr(Name.c_str()), Q(Name)); }

// Matches on item data, so it works whatever language is shown; an unknown name leaves the current
// item unchanged.
void SelectNamed(QComboBox* Box, const QString& Name) {
    const int index = Box->findData(Name);
    if (index >= 0) Box->setCurrentIndex(index);
}

} // namespace

TSourceChooser::TSourceChooser(QWidget* Parent) : QDialog(Parent) {
    setObjectName("TSourceChooser");
    setWindowTitle(tr("Select Source"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Sources:"), this));
    FList = new QTreeWidget(this);
    FList->setColumnCount(4);
    FList->setHeaderLabels({tr("Name"), tr("Vendor"), tr("Model"), tr("Type")});
    FList->setRootIsDecorated(false);
    FList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    FList->setMinimumSize(520, 220);
    layout->addWidget(FList);
    FSearching = new QLabel(tr("Searching for scanners…"), this);
    layout->addWidget(FSearching);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    FOk = buttons->button(QDialogButtonBox::Ok);
    FOk->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(FList, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    // OK is enabled only while some row is current; the item pointer converts to a bool.
    connect(FList, &QTreeWidget::currentItemChanged, this, [this] { FOk->setEnabled(FList->currentItem()); });

    // The listing runs in its own thread; the list fills in when it tells
    // that it is done.
    StartListing(this, [this] {
        Fill();
        FSearching->hide();
    });
    // This first fill shows just the test device, since the listing's Done arrives later as a
    // queued call.
    Fill();
}

// Without this, a listing that ends after the dialog is gone would queue a call on a destroyed
// receiver.
TSourceChooser::~TSourceChooser() { StopWatchingListing(this); }

void TSourceChooser::Fill() {
    // Keep the user's selection while the list grows.
    const QTreeWidgetItem* current = FList->currentItem();
    // Rows were added in FDevices order, so the row index picks the device shown in that row.
    std::string selected = current ? FDevices[size_t(FList->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(current)))].Key() : "";
    if (selected.empty()) {
        // Built the same way as TDevice::Key, vendor and model joined by a newline, so it compares
        // equal to a listed device's key.
        if (const std::optional<TDeviceKey> key = RememberedDefault()) selected = key->Vendor + "\n" + key->Model;
    }
    // Until a listing has finished, only the test device is offered.
    FDevices = ListingDone() ? ListedDevices() : std::vector<TDevice>{TestDevice()};
    FList->clear();
    QTreeWidgetItem* select = nullptr;
    for (const TDevice& d : FDevices) {
        auto* item = new QTreeWidgetItem(FList, {ShownLabel(d), Q(d.Vendor), Q(d.Model), ShownType(d)});
        if (d.Key() == selected) select = item;
    }
    // When no row matches, the first row is selected; ListedDevices puts the test device there.
    FList->setCurrentItem(select ? select : FList->topLevelItem(0));
}

std::optional<TDevice> TSourceChooser::Chosen() const {
    const int row = FList->indexOfTopLevelItem(FList->currentItem());
    // Cancelled, or no row current: nothing was chosen.
    if (result() != Accepted || row < 0 || size_t(row) >= FDevices.size()) return std::nullopt;
    return FDevices[size_t(row)];
}

TSourceDialog::TSourceDialog(TSaneDevice& Device, QWidget* Parent) : QDialog(Parent), FDevice(Device) {
    setObjectName("TSourceDialog");
    setWindowTitle(ShownLabel(Device.Device()));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    FMode = new QComboBox(this);
    FResolution = new QComboBox(this);
    FPaper = new QComboBox(this);
    FSource = new QComboBox(this);
    form->addRow(tr("&Mode:"), FMode);
    form->addRow(tr("&Resolution:"), FResolution);
    form->addRow(tr("&Paper size:"), FPaper);
    FSourceLabel = new QLabel(tr("&Document source:"), this);
    FSourceLabel->setBuddy(FSource);
    form->addRow(FSourceLabel, FSource);
    layout->addLayout(form);
    FProgress = new QProgressBar(this);
    FProgress->setRange(0, 1000);
    FProgress->setValue(0);
    FProgress->setTextVisible(false);
    layout->addWidget(FProgress);
    FStatus = new QLabel(this);
    FStatus->setWordWrap(true);
    FStatus->setMinimumWidth(320);
    layout->addWidget(FStatus);
    auto* buttons = new QHBoxLayout();
    FScan = new QPushButton(tr("&Scan"), this);
    FCancel = new QPushButton(tr("C&ancel"), this);
    FClose = new QPushButton(tr("&Close"), this);
    FScan->setDefault(true);
    FScan->setAutoDefault(true);
    FCancel->setAutoDefault(false);
    FClose->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(FScan);
    buttons->addWidget(FCancel);
    buttons->addWidget(FClose);
    layout->addLayout(buttons);

    FTimer = new QTimer(this);
    // Polls every 50 ms, but only between SetBusy(true) and SetBusy(false).
    FTimer->setInterval(50);
    connect(FTimer, &QTimer::timeout, this, [this] { UpdateProgress(); });
    // Runs before the signal connections, so filling the boxes sends nothing to the device.
    Refresh();
    SetBusy(false);

    connect(FMode, &QComboBox::currentIndexChanged, this, [this](int) {
        if (FRefreshing) return;
        // Each setter returns an error text, empty on success, which Apply shows before re-reading
        // the form.
        Apply(FDevice.SetMode(FMode->currentData().toString().toStdString()));
    });
    connect(FResolution, &QComboBox::currentIndexChanged, this, [this](int) {
        if (FRefreshing) return;
        Apply(FDevice.SetResolution(FResolution->currentData().toInt()));
    });
    connect(FPaper, &QComboBox::currentIndexChanged, this, [this](int) {
        if (FRefreshing) return;
        Apply(FDevice.SetPaper(FPaper->currentData().toString().toStdString()));
    });
    // Document sources are added as plain text without data, so the text itself is what the device
    // is told.
    connect(FSource, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (FRefreshing) return;
        Apply(FDevice.SetDocumentSource(text.toStdString()));
    });
    connect(FScan, &QPushButton::clicked, this, [this] {
        if (OnScan) OnScan();
    });
    connect(FCancel, &QPushButton::clicked, this, [this] {
        if (OnCancel) OnCancel();
    });
    connect(FClose, &QPushButton::clicked, this, [this] { reject(); });
}

void TSourceDialog::Apply(const std::string& Error) {
    // An empty error clears both the status text and its red colour.
    ShowStatus(Q(Error), !Error.empty());
    // One setting can change what the others offer.
    Refresh();
}

void TSourceDialog::Refresh() {
    // Clearing and filling the boxes emits their change signals; the flag makes those handlers
    // return instead of setting the device again.
    FRefreshing = true;
    FMode->clear();
    for (const std::string& m : FDevice.Modes()) AddNamed(FMode, m);
    SelectNamed(FMode, Q(FDevice.Mode()));
    FResolution->clear();
    const int dpi = FDevice.Resolution();
    for (int r : FDevice.Resolutions()) FResolution->addItem(tr("%1 dpi").arg(r), r);
    // The device's own value is always shown: at 150 dpi with a list of {75, 300}, a "150 dpi"
    // entry is appended and selected.
    if (FResolution->findData(dpi) < 0) FResolution->addItem(tr("%1 dpi").arg(dpi), dpi);
    FResolution->setCurrentIndex(FResolution->findData(dpi));
    // The paper is kept from the box itself, as the device is not asked for it. If it is no longer
    // offered, the first paper added stays current.
    const QString paper = FPaper->currentData().toString();
    FPaper->clear();
    for (const std::string& p : FDevice.Papers()) AddNamed(FPaper, p);
    if (!paper.isEmpty()) SelectNamed(FPaper, paper);
    const std::vector<std::string> sources = FDevice.DocumentSources();
    FSource->clear();
    for (const std::string& s : sources) FSource->addItem(Q(s));
    FSource->setCurrentText(Q(FDevice.DocumentSource()));
    // A device with no document sources shows neither the box nor its label.
    FSource->setVisible(!sources.empty());
    FSourceLabel->setVisible(!sources.empty());
    FRefreshing = false;
}

std::vector<std::pair<std::string, std::string>> TSourceDialog::Choices() const {
    std::vector<std::pair<std::string, std::string>> choices;
    choices.emplace_back("mode", FMode->currentData().toString().toStdString());
    choices.emplace_back("resolution", std::to_string(FResolution->currentData().toInt()));
    // Paper and source are remembered only when the device offers any.
    if (FPaper->count()) choices.emplace_back("paper", FPaper->currentData().toString().toStdString());
    if (FSource->count()) choices.emplace_back("source", FSource->currentText().toStdString());
    return choices;
}

void TSourceDialog::SetBusy(bool Busy) {
    for (QWidget* w : {static_cast<QWidget*>(FMode), static_cast<QWidget*>(FResolution),
                       static_cast<QWidget*>(FPaper), static_cast<QWidget*>(FSource), static_cast<QWidget*>(FScan)})
        w->setEnabled(!Busy);
    FCancel->setEnabled(Busy);
    if (Busy) {
        ShowStatus(tr("Scanning..."), false);
        FProgress->setRange(0, 1000);
        FProgress->setValue(0);
        // The bar starts empty each page; UpdateProgress then sets its range and value from the
        // device.
        FTimer->start();
        FCancel->setFocus();
    } else {
        FTimer->stop();
        FProgress->setRange(0, 1000);
        FScan->setFocus();
    }
}

void TSourceDialog::UpdateProgress() {
    const int64_t expected = FDevice.BytesExpected();
    if (expected <= 0) {
        // A device that does not know the height: a busy bar.
        FProgress->setRange(0, 0);
        return;
    }
    FProgress->setRange(0, 1000);
    const int64_t read = FDevice.BytesRead();
    // Per mille of the expected bytes, with 64-bit arithmetic: 500,000 of 2,000,000 read gives
    // 250. A device that sends more than announced stops at 1000.
    FProgress->setValue(int(std::min<int64_t>(1000, read * 1000 / expected)));
}

void TSourceDialog::ClearProgress() {
    FProgress->setRange(0, 1000);
    FProgress->setValue(0);
}

void TSourceDialog::ShowStatus(const QString& Text, bool Error) {
    FStatus->setStyleSheet(Error ? "color: #b00020;" : "");
    FStatus->setText(Text);
}

// Overridden so Escape does not hide the dialog itself; with no OnClose set, nothing happens.
void TSourceDialog::reject() {
    // Escape and Close ask the application to close the source; the dialog
    // goes when the source is disabled.
    if (OnClose) OnClose();
}

void TSourceDialog::closeEvent(QCloseEvent* Event) {
    // The window stays open; only the application's response to OnClose removes it.
    Event->ignore();
    if (OnClose) OnClose();
}
