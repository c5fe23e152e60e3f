// The source manager: DSM_Entry with the manager's own operations (opening
// and closing, choosing and listing sources) and the calls it passes to the
// open source (Session.h). Everything here runs on the application's GUI
// thread; docs/threads.md tells which threads run beside it.

#include "Automation.h"
#include "Devices.h"
#include "Dialogs.h"
#include "SaneDevice.h"
#include "Session.h"
#include "platform/win/TwainTypes.h"
#include "platform/win/WinApi.h"

#include <QApplication>
#include <QThread>

#include <cstring>
#include <memory>
#include <new>

namespace {

// Application identities start here and rise by one at each MSG_OPENDSM, so a caller still holding
// an earlier number fails the appId checks in ToManager and Dispatch.
constexpr TW_UINT32 kFirstAppId = 0x100;

// A TWAIN string field need not end in a terminator; strnlen stops at the field's size, so a
// completely filled field is read without running past it.
std::string Text(const char* field) { return std::string(field, strnlen(field, sizeof(TW_STR32))); }

// The manager's own state; the library stays loaded once it was loaded (the
// SANE backends and the listing thread cannot be unloaded), so this is reset
// by every MSG_OPENDSM.
struct Manager {
    TTwainState state = TTwainState::ManagerLoaded;
    TW_UINT32 appId = 0;
    TW_UINT32 nextAppId = kFirstAppId;
    HWND parent = nullptr;
    // At most one open source; while it is set, MSG_CLOSEDSM and a second MSG_OPENDS fail.
    std::unique_ptr<TSession> source;
    // Index of the next device MSG_GETNEXT reports; MSG_GETFIRST puts it back to 0.
    size_t nextListed = 0;
};

// Allocated once and never deleted, so no destructor runs on the state at process exit.
Manager& M() {
    static Manager* const manager = new Manager;
    return *manager;
}

// The source to open when the application names none.
std::optional<TDevice> DefaultDevice(const std::optional<TAutomation>& automation) {
    // The automation's device comes first: "test" or a "test:" name gives the test device (the
    // latter under that name), then a listed device with exactly that name, else a device built
    // from the name alone.
    if (automation && !automation->Device.empty()) {
        const std::string& name = automation->Device;
        if (name == "test" || name.rfind("test:", 0) == 0) {
            TDevice d = TestDevice();
            if (name != "test") d.Name = name;
            return d;
        }
        for (const TDevice& d : WaitForDevices())
            if (d.Name == name) return d;
        TDevice d;
        d.Name = d.Model = name;
        d.Id = 0x7FFF;
        return d;
    }
    // Without automation: a remembered test default, then the remembered vendor and model, then
    // the first non-test device, and the test device only when nothing else is listed.
    if (RememberedDefaultIsTest()) return TestDevice();
    const std::vector<TDevice> devices = WaitForDevices();
    if (const std::optional<TDeviceKey> key = RememberedDefault())
        for (const TDevice& d : devices)
            if (d.Vendor == key->Vendor && d.Model == key->Model) return d;
    for (const TDevice& d : devices)
        if (!d.Test) return d;
    return TestDevice();
}

TW_UINT16 OpenSource(TW_IDENTITY* id) {
    Manager& m = M();
    // Only one source at a time, and only while the manager is open.
    if (m.state != TTwainState::ManagerOpen || m.source || !id) return TWRC_FAILURE;
    std::string error;
    std::optional<TAutomation> automation = ReadAutomation(error);
    if (!error.empty()) {
        Tell(error, true);
        return TWRC_FAILURE;
    }
    std::optional<TDevice> device;
    const std::string wanted = Text(id->ProductName);
    // Id 0 with an empty ProductName asks for the default; otherwise a nonzero Id is matched, or
    // else the name against each device's label or model, the last match winning.
    if (id->Id == 0 && wanted.empty()) {
        device = DefaultDevice(automation);
    } else {
        for (const TDevice& d : id->Id == TestDevice().Id || wanted == kTestScannerLabel ? std::vector<TDevice>{TestDevice()} : WaitForDevices())
            if ((id->Id != 0 && d.Id == id->Id) || (id->Id == 0 && Text(d.Label().c_str()) == wanted) ||
                (id->Id == 0 && d.Model == wanted))
                device = d;
    }
    // The application's window was closed while the devices were listed.
    if (!device || QuitPending()) return TWRC_FAILURE;
    // sane_open comes before FillIdentity, so a failed open leaves the caller's identity as it
    // was.
    std::unique_ptr<TSaneDevice> sane = TSaneDevice::Open(*device, error);
    if (!sane) {
        Tell(QCoreApplication::translate("Scanner", "The scanner \"%1\" could not be opened: %2")
                 .arg(QString::fromStdString(device->Label()), QString::fromStdString(error))
                 .toStdString(),
             automation.has_value());
        return TWRC_FAILURE;
    }
    // The Id written here is what Dispatch and MSG_CLOSEDS later compare the destination against.
    device->FillIdentity(*id);
    m.source = std::make_unique<TSession>(*device, std::move(sane), std::move(automation));
    return TWRC_SUCCESS;
}

TW_UINT16 UserSelect(TW_IDENTITY* id) {
    if (M().state != TTwainState::ManagerOpen || !id) return TWRC_FAILURE;
    std::string error;
    const std::optional<TAutomation> automation = ReadAutomation(error);
    if (automation && Offscreen()) {
        // Nobody could answer the chooser: the automation's device is the
        // choice.
        const std::optional<TDevice> device = DefaultDevice(automation);
        if (!device) return TWRC_FAILURE;
        RememberDefault(*device);
        device->FillIdentity(*id);
        return TWRC_SUCCESS;
    }
    TSourceChooser chooser(ApplicationWindow());
    // A cancelled chooser keeps the remembered default unchanged.
    if (chooser.exec() != QDialog::Accepted) return TWRC_CANCEL;
    const std::optional<TDevice> device = chooser.Chosen();
    if (!device) return TWRC_CANCEL;
    // The choice becomes the default that DefaultDevice and MSG_GETDEFAULT read next.
    RememberDefault(*device);
    device->FillIdentity(*id);
    return TWRC_SUCCESS;
}

TW_UINT16 ToManager(pTW_IDENTITY origin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data) {
    Manager& m = M();
    if (DG != DG_CONTROL) return TWRC_FAILURE;
    // MSG_OPENDSM is the only call taken while the manager is only loaded, and it needs a running
    // QApplication; data, when given, points to the parent HWND.
    if (DAT == DAT_PARENT && MSG == MSG_OPENDSM) {
        if (m.state != TTwainState::ManagerLoaded || !QApplication::instance()) return TWRC_FAILURE;
        m.parent = data ? *static_cast<HWND*>(data) : nullptr;
        m.appId = m.nextAppId++;
        origin->Id = m.appId;
        m.state = TTwainState::ManagerOpen;
        return TWRC_SUCCESS;
    }
    // Every other call must come from the application holding the current appId.
    if (m.state != TTwainState::ManagerOpen || origin->Id != m.appId) return TWRC_FAILURE;
    if (DAT == DAT_PARENT && MSG == MSG_CLOSEDSM) {
        // The manager cannot close while a source is still open.
        if (m.source) return TWRC_FAILURE;
        m.state = TTwainState::ManagerLoaded;
        m.parent = nullptr;
        EndSaneSession();
        return TWRC_SUCCESS;
    }
    if (DAT != DAT_IDENTITY || !data) return TWRC_FAILURE;
    auto* id = static_cast<TW_IDENTITY*>(data);
    switch (MSG) {
    case MSG_OPENDS: return OpenSource(id);
    case MSG_CLOSEDS:
        // Only a source in SourceOpen, addressed by its own Id, may be closed.
        if (!m.source || m.source->State() != TTwainState::SourceOpen || id->Id != m.source->Device().Id) return TWRC_FAILURE;
        m.source.reset();
        return TWRC_SUCCESS;
    case MSG_USERSELECT: return UserSelect(id);
    case MSG_GETDEFAULT: {
        std::string error;
        const std::optional<TDevice> device = DefaultDevice(ReadAutomation(error));
        if (!device) return TWRC_FAILURE;
        device->FillIdentity(*id);
        return TWRC_SUCCESS;
    }
    case MSG_GETFIRST:
    case MSG_GETNEXT: {
        const std::vector<TDevice> devices = WaitForDevices();
        // The listing is fetched again on each call; with three devices GETFIRST gives index 0,
        // two GETNEXTs give 1 and 2, and the next finds 3 >= 3 and answers TWRC_ENDOFLIST.
        m.nextListed = MSG == MSG_GETFIRST ? 0 : m.nextListed;
        if (m.nextListed >= devices.size()) return TWRC_ENDOFLIST;
        devices[m.nextListed++].FillIdentity(*id);
        return TWRC_SUCCESS;
    }
    default: return TWRC_FAILURE;
    }
}

// Why the last call failed, for DAT_STATUS.
TW_UINT16 Condition = TWCC_SUCCESS;

// DAT_STATUS is answered before any state or origin check and resets Condition, so each condition
// is reported once.
TW_UINT16 Dispatch(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                   TW_MEMREF pData) {
    if (DG == DG_CONTROL && DAT == DAT_STATUS && MSG == MSG_GET && pData) {
        auto* status = static_cast<TW_STATUS*>(pData);
        status->ConditionCode = Condition;
        status->Reserved = 0;
        Condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    // A null destination addresses the manager itself; anything else must name the open source.
    if (!pDest) return ToManager(pOrigin, DG, DAT, MSG, pData);
    Manager& m = M();
    if (m.state != TTwainState::ManagerOpen || pOrigin->Id != m.appId || !m.source || pDest->Id != m.source->Device().Id)
        return TWRC_FAILURE;
    return m.source->Call(DG, DAT, MSG, pData);
}

} // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest,
                                                                     TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                                                     TW_MEMREF pData) {
    if (!pOrigin) return TWRC_FAILURE;
    // Dialogs and widgets live on the application's GUI thread only.
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return TWRC_FAILURE;
    // Nothing unwinds into the application, which is C on the other side:
    // a failure is a failure with its condition.
    try {
        const TW_UINT16 rc = Dispatch(pOrigin, pDest, DG, DAT, MSG, pData);
        // A failure that set no condition reports TWCC_BUMMER; the condition stays until
        // DAT_STATUS reads it.
        if (rc == TWRC_FAILURE && Condition == TWCC_SUCCESS) Condition = TWCC_BUMMER;
        return rc;
    } catch (const std::bad_alloc&) {
        Condition = TWCC_LOWMEMORY;
    } catch (...) {
        Condition = TWCC_BUMMER;
    }
    return TWRC_FAILURE;
}
