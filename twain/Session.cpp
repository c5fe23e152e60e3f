#include "Session.h"

#include "Dialogs.h"
#include "platform/win/EventWait.h"
#include "platform/win/QtWindows.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// The source's notice to the application's window; wParam carries the
// TWAIN message (MSG_XFERREADY, MSG_CLOSEDSREQ).
constexpr UINT kSourceNotice = WM_USER + 0x5A0;
// How long a page thread gets to come back from the backend after a cancel
// before its device is given up.
constexpr std::chrono::seconds kStopLimit{5};
// The pending count of a feeder whose next sheet is not known to be there:
// the device learns it only by pulling one through.
constexpr TW_UINT16 kUnknownCount = TW_UINT16(-1);

void WaitWhile(const std::function<bool()>& Busy) {
    // The scanning thread posts an event at each change of its phase, so the
    // wait ends as soon as the page does, without taking a processor from
    // the thread that reads it. A closed application window wants no page
    // any more: the caller sees the page unfinished and fails, and closing
    // the source cancels it.
    RunEventsUntil([&Busy] { return !Busy() || QuitPending(); }, QEventLoop::ExcludeUserInputEvents);
}

} // namespace

bool Offscreen() { return QGuiApplication::platformName() == "offscreen"; }

QWidget* ApplicationWindow() {
    auto usable = [](QWidget* w) {
        return w && w->isVisible() && w->windowTitle() != "Acquire Proxy" && w->width() > 0 &&
               w->objectName() != "TSourceDialog" && w->objectName() != "TSourceChooser";
    };
    if (QWidget* active = QApplication::activeWindow(); usable(active)) return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (usable(w)) return w;
    return nullptr;
}

void Tell(const std::string& Text, bool Unattended) {
    std::fprintf(stderr, "%s\n", Text.c_str());
    if (!Unattended && !Offscreen()) QMessageBox::warning(ApplicationWindow(), QCoreApplication::translate("Scanner", "Scanner"), QString::fromStdString(Text));
}

TSession::TSession(const TDevice& Device, std::unique_ptr<TSaneDevice> Sane, std::optional<TAutomation> Automation)
    : FDevice(Device), FSane(std::move(Sane)), FAutomation(std::move(Automation)) {
    FNotifier = std::make_unique<QObject>();
}

TSession::~TSession() {
    FSane->Cancel();
    const bool stopped = !FStuck && FSane->WaitForWorker(kStopLimit);
    CloseDialog();
    if (!stopped) {
        std::fprintf(stderr, "%s: %s\n", FDevice.Label().c_str(), StuckText().c_str());
        TSaneDevice::Abandon(std::move(FSane));
    }
    // No queued report of the page thread may reach a dead session.
    FNotifier.reset();
}

TW_UINT16 TSession::Call(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data) {
    if (DG == DG_CONTROL && DAT == DAT_USERINTERFACE && MSG == MSG_ENABLEDS) return Enable(Data);
    if (DG == DG_CONTROL && DAT == DAT_USERINTERFACE && MSG == MSG_DISABLEDS) return Disable();
    if (DG == DG_CONTROL && DAT == DAT_EVENT && MSG == MSG_PROCESSEVENT) return ProcessEvent(Data);
    if (DG == DG_IMAGE && DAT == DAT_IMAGEINFO && MSG == MSG_GET) return ImageInfo(Data);
    if (DG == DG_IMAGE && DAT == DAT_IMAGENATIVEXFER && MSG == MSG_GET) return NativeXfer(Data);
    if (DG == DG_CONTROL && DAT == DAT_PENDINGXFERS) return Pending(MSG, Data);
    return TWRC_FAILURE;
}

void TSession::Notify(TW_UINT16 Message) {
    if (FApp) PostMessageA(FApp, kSourceNotice, Message, 0);
}

std::string TSession::StuckText() {
    return QCoreApplication::translate("Scanner", "The scanner does not answer. It is no longer used; start Pagora again to scan with it.")
        .toStdString();
}

// Asks the page to stop and watches that it does: a page thread that
// stays inside the backend is given up, with the source closed.
void TSession::CancelPage() {
    if (!FSane->Busy()) return;
    FSane->Cancel();
    QTimer::singleShot(kStopLimit, FNotifier.get(), [this] {
        if (!FSane->Busy() || FStuck) return;
        FStuck = true;
        Tell(StuckText(), Unattended());
        Notify(MSG_CLOSEDSREQ);
    });
}

// Ends the batch once the page thread has; not at all when it is stuck.
void TSession::EndBatch() {
    if (!FStuck && !FSane->EndBatch(kStopLimit)) FStuck = true;
}

TW_UINT16 TSession::Enable(TW_MEMREF Data) {
    auto* ui = static_cast<TW_USERINTERFACE*>(Data);
    if (FState != TTwainState::SourceOpen || !ui) return TWRC_FAILURE;
    FApp = static_cast<HWND>(ui->hParent);
    FShowUI = ui->ShowUI != 0;
    std::string error;
    if (FAutomation) {
        for (const auto& [name, value] : FAutomation->Options)
            if (error.empty()) error = FSane->SetOption(name, value);
        if (error.empty() && !FAutomation->Paper.empty()) error = FSane->SetPaper(FAutomation->Paper);
        if (!error.empty()) {
            Tell("PAGORA_SCAN_AUTO: " + error, true);
            return TWRC_FAILURE;
        }
    } else {
        // The last choices made for this device; one the device no
        // longer takes is simply left as the device has it.
        const auto remembered = RememberedChoices(FDevice);
        // What the dialog shows first is what is scanned: its first paper.
        const std::vector<std::string> papers = FSane->Papers();
        if (!papers.empty()) FSane->SetPaper(papers.front());
        for (const auto& [name, value] : remembered) {
            if (name == "mode") FSane->SetMode(value);
            else if (name == "resolution") FSane->SetResolution(std::atoi(value.c_str()));
            else if (name == "paper") FSane->SetPaper(value);
            else if (name == "source") FSane->SetDocumentSource(value);
        }
    }
    FState = TTwainState::SourceEnabled;
    if (FShowUI) {
        FDialog = new TSourceDialog(*FSane, ApplicationWindow());
        FDialog->OnScan = [this] { Scan(); };
        FDialog->OnCancel = [this] { CancelPage(); };
        FDialog->OnClose = [this] {
            FSane->Cancel();
            Notify(MSG_CLOSEDSREQ);
        };
        if (!(Unattended() && Offscreen())) {
            FDialog->show();
            FDialog->raise();
            FDialog->activateWindow();
        }
    }
    if (!FShowUI || Unattended()) Scan();
    return TWRC_SUCCESS;
}

void TSession::CloseDialog() {
    if (!FDialog) return;
    FDialog->OnScan = FDialog->OnCancel = FDialog->OnClose = nullptr;
    FDialog->hide();
    FDialog->deleteLater();
    FDialog = nullptr;
}

TW_UINT16 TSession::Disable() {
    if (FState != TTwainState::SourceEnabled) return TWRC_FAILURE;
    FSane->Cancel();
    EndBatch();
    if (HGLOBAL page = FSane->TakePage()) GlobalFree(page);
    FPageReady = false;
    CloseDialog();
    FState = TTwainState::SourceOpen;
    return TWRC_SUCCESS;
}

void TSession::Scan() {
    if (FState != TTwainState::SourceEnabled || FSane->Busy() || FPageReady) return;
    if (FDialog && !Unattended()) RememberChoices(FDevice, FDialog->Choices());
    if (FDialog) FDialog->SetBusy(true);
    StartPage();
}

void TSession::StartPage() {
    QObject* notifier = FNotifier.get();
    FSane->StartPage([this, notifier] {
        PostCall(notifier, [this] { PhaseChanged(); });
    });
}

void TSession::PhaseChanged() {
    // Pages after the first of a feeder are waited for by the transfer.
    if (FState != TTwainState::SourceEnabled || FSane->Busy()) return;
    switch (FSane->CurrentPhase()) {
    case TSaneDevice::Phase::Done:
        if (FPageReady) return;
        FPageReady = true;
        if (Unattended()) {
            const TSaneDevice::PageFacts f = FSane->Facts();
            std::fprintf(stderr, "scan_ms=%.1f (%dx%d, %d bits per pixel, read into the DIB)\n", f.Milliseconds,
                         f.Width, f.Height, f.BitsPerPixel);
        }
        if (FDialog) FDialog->ShowStatus(TSourceDialog::tr("Transferring the page..."), false);
        Notify(MSG_XFERREADY);
        break;
    case TSaneDevice::Phase::Failed: {
        const std::string error = FSane->Error();
        if (FDialog) {
            FDialog->SetBusy(false);
            FDialog->ClearProgress();
            FDialog->ShowStatus(QString::fromStdString(error), true);
        }
        if (Unattended() || !FDialog) std::fprintf(stderr, "%s: %s\n", FDevice.Label().c_str(), error.c_str());
        // An unattended run's application hears of the failure as a
        // transfer that fails, which a cancel never is.
        if (Unattended()) {
            FPageFailed = true;
            Notify(MSG_XFERREADY);
        } else if (!FDialog) {
            Notify(MSG_CLOSEDSREQ);
        }
        break;
    }
    case TSaneDevice::Phase::Cancelled:
        if (FDialog) {
            FDialog->SetBusy(false);
            FDialog->ClearProgress();
            FDialog->ShowStatus(TSourceDialog::tr("Scan cancelled."), false);
        }
        // The scanner's own Stop button ends an unattended run: nobody
        // could close its hidden dialog.
        if (!FDialog || (Unattended() && FSane->StoppedByDevice())) Notify(MSG_CLOSEDSREQ);
        break;
    default: break;
    }
}

TW_UINT16 TSession::ProcessEvent(TW_MEMREF Data) {
    auto* event = static_cast<TW_EVENT*>(Data);
    if (FState < TTwainState::SourceEnabled || !event || !event->pEvent) return TWRC_FAILURE;
    const MSG* message = static_cast<const MSG*>(event->pEvent);
    event->TWMessage = MSG_NULL;
    if (message->message != kSourceNotice || message->hwnd != FApp) return TWRC_NOTDSEVENT;
    if (message->wParam == MSG_XFERREADY) {
        // A notice overtaken by a cancel or a close is no longer true.
        if (FState == TTwainState::SourceEnabled && (FPageReady || FPageFailed)) {
            FPageFailed = false;
            event->TWMessage = MSG_XFERREADY;
            FState = TTwainState::TransferReady;
        }
    } else if (message->wParam == MSG_CLOSEDSREQ) {
        event->TWMessage = MSG_CLOSEDSREQ;
    }
    return TWRC_DSEVENT;
}

// A page after the first of a feeder is read while the application
// waits here; its sheet is taken only now that the application asks.
TSaneDevice::Phase TSession::AwaitPage() {
    if (FPending == kUnknownCount && !FPageReady && !FSane->Busy()) {
        FPending = 1;
        StartPage();
    }
    WaitWhile([this] { return FSane->Busy(); });
    const TSaneDevice::Phase p = FSane->CurrentPhase();
    if (p == TSaneDevice::Phase::Done) FPageReady = true;
    return p;
}

TW_UINT16 TSession::ImageInfo(TW_MEMREF Data) {
    auto* info = static_cast<TW_IMAGEINFO*>(Data);
    if (FState != TTwainState::TransferReady || !info) return TWRC_FAILURE;
    if (AwaitPage() != TSaneDevice::Phase::Done) return TWRC_FAILURE;
    const TSaneDevice::PageFacts f = FSane->Facts();
    std::memset(info, 0, sizeof *info);
    auto fix = [](double v) {
        TW_FIX32 x{};
        const long scaled = long(v * 65536.0 + 0.5);
        x.Whole = TW_INT16(scaled >> 16);
        x.Frac = TW_UINT16(scaled & 0xFFFF);
        return x;
    };
    info->XResolution = fix(f.DpiX);
    info->YResolution = fix(f.DpiY);
    info->ImageWidth = f.Width;
    info->ImageLength = f.Height;
    info->SamplesPerPixel = TW_INT16(f.SamplesPerPixel);
    for (int i = 0; i < f.SamplesPerPixel; ++i) info->BitsPerSample[i] = TW_INT16(f.BitsPerPixel == 1 ? 1 : 8);
    info->BitsPerPixel = TW_INT16(f.BitsPerPixel);
    info->Planar = 0;
    info->PixelType = f.BitsPerPixel == 24 ? TWPT_RGB : f.BitsPerPixel == 8 ? TWPT_GRAY : TWPT_BW;
    info->Compression = 0;
    return TWRC_SUCCESS;
}

TW_UINT16 TSession::NativeXfer(TW_MEMREF Data) {
    if (FState != TTwainState::TransferReady || !Data) return TWRC_FAILURE;
    FTookPage = false;
    switch (AwaitPage()) {
    case TSaneDevice::Phase::Done:
        *static_cast<TW_HANDLE*>(Data) = FSane->TakePage();
        FPageReady = false;
        FTookPage = true;
        FState = TTwainState::Transferring;
        return TWRC_XFERDONE;
    case TSaneDevice::Phase::Cancelled: FState = TTwainState::Transferring; return TWRC_CANCEL;
    case TSaneDevice::Phase::Failed:
        // A feeder found empty at a sheet after the first: the batch is
        // over, which the transfer says as a cancel.
        if (FPending == 1 && FSane->Error() == sane_strstatus(SANE_STATUS_NO_DOCS)) {
            FState = TTwainState::Transferring;
            return TWRC_CANCEL;
        }
        if (FPending == 1) {
            if (FDialog) FDialog->ShowStatus(QString::fromStdString(FSane->Error()), true);
            else std::fprintf(stderr, "%s: %s\n", FDevice.Label().c_str(), FSane->Error().c_str());
        }
        return TWRC_FAILURE;
    default: return TWRC_FAILURE;
    }
}

// The batch is over: the dialog is ready for another page, or, when
// nobody is in front of it, the source asks to be closed.
void TSession::BatchEnded() {
    EndBatch();
    if (HGLOBAL page = FSane->TakePage()) GlobalFree(page);
    FPageReady = false;
    FPending = 0;
    FState = TTwainState::SourceEnabled;
    if (FDialog) {
        FDialog->SetBusy(false);
        FDialog->ShowStatus(TSourceDialog::tr("Done."), false);
    }
    if (Unattended()) Notify(MSG_CLOSEDSREQ);
}

TW_UINT16 TSession::Pending(TW_UINT16 MSG, TW_MEMREF Data) {
    auto* pending = static_cast<TW_PENDINGXFERS*>(Data);
    if (!pending) return TWRC_FAILURE;
    if (MSG == MSG_GET) {
        if (FState < TTwainState::SourceOpen) return TWRC_FAILURE;
        pending->Count = FPending;
        return TWRC_SUCCESS;
    }
    if (MSG == MSG_ENDXFER) {
        if (FState != TTwainState::Transferring) return TWRC_FAILURE;
        FState = TTwainState::TransferReady;
        if (FTookPage && FSane->Feeder()) {
            // Whether the feeder holds another sheet is known only once
            // the device pulls one through, and one pulled is one scanned:
            // the count is unknown until the application asks for a page.
            FPending = kUnknownCount;
            pending->Count = FPending;
            return TWRC_SUCCESS;
        }
        BatchEnded();
        pending->Count = 0;
        return TWRC_SUCCESS;
    }
    if (MSG == MSG_RESET) {
        if (FState != TTwainState::TransferReady) return TWRC_FAILURE;
        FSane->Cancel();
        BatchEnded();
        pending->Count = 0;
        return TWRC_SUCCESS;
    }
    return TWRC_FAILURE;
}
