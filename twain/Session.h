#pragma once
// An open source: a SANE device with its own dialog, stepped through the
// protocol's states 4 to 7 by the application's calls. It lives on the GUI
// thread; the device's page thread reports back through queued calls, and
// the source tells the application through its window's message queue.

#include "Automation.h"
#include "Devices.h"
#include "SaneDevice.h"
#include "platform/win/TwainTypes.h"
#include "platform/win/WinApi.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>

class QWidget;
class TSourceDialog;

// The application's own window to put our dialogs over: not the zero-sized
// proxy the client makes, and not one of ours.
QWidget* ApplicationWindow();
// Whether the program runs with no display at all.
bool Offscreen();
// Where a person would see the text: a message box, or the standard error
// when nobody is in front of the program.
void Tell(const std::string& Text, bool Unattended);

class TSession {
public:
    TSession(const TDevice& Device, std::unique_ptr<TSaneDevice> Sane, std::optional<TAutomation> Automation);
    ~TSession();

    const TDevice& Device() const { return FDevice; }
    TTwainState State() const { return FState; }

    TW_UINT16 Call(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data);

private:
    bool Unattended() const { return FAutomation.has_value(); }

    void Notify(TW_UINT16 Message);
    static std::string StuckText();
    void CancelPage();
    void EndBatch();
    TW_UINT16 Enable(TW_MEMREF Data);
    void CloseDialog();
    TW_UINT16 Disable();
    void Scan();
    void StartPage();
    void PhaseChanged();
    TW_UINT16 ProcessEvent(TW_MEMREF Data);
    TSaneDevice::Phase AwaitPage();
    TW_UINT16 ImageInfo(TW_MEMREF Data);
    TW_UINT16 NativeXfer(TW_MEMREF Data);
    void BatchEnded();
    TW_UINT16 Pending(TW_UINT16 MSG, TW_MEMREF Data);

    TDevice FDevice;
    std::unique_ptr<TSaneDevice> FSane;
    std::optional<TAutomation> FAutomation;
    std::unique_ptr<QObject> FNotifier;
    TTwainState FState = TTwainState::SourceOpen;
    HWND FApp = nullptr;
    bool FShowUI = true;
    bool FPageReady = false;
    bool FPageFailed = false;
    // The last transfer gave a page.
    bool FTookPage = false;
    // A page thread did not come back after a cancel: the device is given up.
    bool FStuck = false;
    TW_UINT16 FPending = 0;
    TSourceDialog* FDialog = nullptr;
};
