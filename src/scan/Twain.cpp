#include "Twain.h"

#include "platform/Exceptions.h"
#include "platform/win/TwainTypes.h"

#include <cstring>
#include <exception>
#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace {

TW_IDENTITY MakeAppIdentity() {
    TW_IDENTITY id{};
    id.Id = 0;
    id.Version.MajorNum = 1;
    id.Version.MinorNum = 0;
    id.Version.Language = TWLG_USA;
    id.Version.Country = TWCY_USA;
    std::strcpy(id.Version.Info, "<?>");
    id.ProtocolMajor = 1;
    id.ProtocolMinor = 6;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(id.Manufacturer, "<?>");
    std::strcpy(id.ProductFamily, "<?>");
    std::strcpy(id.ProductName, "<?>");
    return id;
}

TTwainState State = TTwainState::PreSession;
HMODULE Library = nullptr;
DSMENTRYPROC Entry = nullptr;
HWND Parent = nullptr;
TW_UINT16 LastRC = TWRC_SUCCESS;
// The manager writes our Id into it when it is opened.
TW_IDENTITY AppIdentity = MakeAppIdentity();
TW_IDENTITY SourceIdentity{};
TW_USERINTERFACE UserInterface{};
TW_PENDINGXFERS PendingXfers{};
TW_IMAGEINFO ImageInfo{};
HGLOBAL Dib = nullptr;
// Set while AcquirePages runs: each transferred page goes to it instead of
// ending the acquisition, and the source's other pending pages follow.
const std::function<void(HGLOBAL)>* PageSink = nullptr;
int PagesTaken = 0;
// What the page sink threw: the batch is stopped, and it is raised again
// once the source and manager are closed.
std::exception_ptr SinkFailure;
// The source failed a transfer: the scanner had an error, which no person
// cancelling ever gives.
bool TransferFailed = false;
// True while the source event loop sits in GetMessageA.
bool LoopWaiting = false;

bool CallManager(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 Msg, TW_MEMREF Data) {
    LastRC = TWRC_FAILURE;
    if (Entry) LastRC = Entry(&AppIdentity, nullptr, DG, DAT, Msg, Data);
    return LastRC == TWRC_SUCCESS;
}

bool CallSource(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 Msg, TW_MEMREF Data) {
    LastRC = TWRC_FAILURE;
    if (Entry) LastRC = Entry(&AppIdentity, &SourceIdentity, DG, DAT, Msg, Data);
    return LastRC == TWRC_SUCCESS;
}

std::string ManagerPath() {
    std::vector<char> dir(GetWindowsDirectoryA(nullptr, 0) + 1, '\0');
    const UINT length = GetWindowsDirectoryA(dir.data(), UINT(dir.size()));
    std::string path(dir.data(), length < dir.size() ? length : 0);
    if (!path.empty() && path.back() != ':') path += '/';
    return path + "TWAIN_32.DLL";
}

bool LoadManager() {
    if (State >= TTwainState::ManagerLoaded) return true;
    Library = LoadLibraryA(ManagerPath().c_str());
    if (!Library) {
        Entry = nullptr;
        return false;
    }
    Entry = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(Library, "DSM_Entry"));
    if (!Entry) {
        FreeLibrary(Library);
        Library = nullptr;
        return false;
    }
    State = TTwainState::ManagerLoaded;
    return true;
}

void UnloadManager() {
    if (State != TTwainState::ManagerLoaded) return;
    FreeLibrary(Library);
    Library = nullptr;
    Entry = nullptr;
    State = TTwainState::PreSession;
}

bool OpenManager(HWND Window) {
    if (!LoadManager()) return false;
    if (State == TTwainState::ManagerLoaded) {
        Parent = Window;
        if (CallManager(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &Parent)) State = TTwainState::ManagerOpen;
    }
    return State >= TTwainState::ManagerOpen;
}

bool OpenDefaultSource() {
    if (State == TTwainState::ManagerOpen) {
        // An empty identity asks the manager for its default source.
        SourceIdentity.Id = 0;
        SourceIdentity.ProductName[0] = '\0';
        if (CallManager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &SourceIdentity)) State = TTwainState::SourceOpen;
    }
    return State == TTwainState::SourceOpen;
}

bool EnableSource(HWND Window) {
    if (State == TTwainState::SourceOpen) {
        UserInterface.ShowUI = 0xFFFF;
        UserInterface.ModalUI = 0;
        UserInterface.hParent = Window;
        CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &UserInterface);
        // A source that cannot show its dialog modeless answers CHECKSTATUS
        // and is enabled all the same.
        if (LastRC != TWRC_FAILURE) State = TTwainState::SourceEnabled;
    }
    return State == TTwainState::SourceEnabled;
}

bool DisableSource() {
    if (State == TTwainState::SourceEnabled && CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &UserInterface)) {
        State = TTwainState::SourceOpen;
        // Closed from a handler while the event loop waits for the source:
        // nothing will come from the source any more, so wake the loop to
        // let it see that.
        if (LoopWaiting) PostMessageA(nullptr, WM_NULL, 0, 0);
    }
    return State <= TTwainState::SourceOpen;
}

bool CloseSource() {
    if (State == TTwainState::SourceEnabled) DisableSource();
    if (State == TTwainState::SourceOpen && CallManager(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &SourceIdentity)) State = TTwainState::ManagerOpen;
    return State <= TTwainState::ManagerOpen;
}

bool CloseManager() {
    if (CloseSource() && State >= TTwainState::ManagerOpen) {
        HWND window = Parent;
        if (CallManager(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window)) State = TTwainState::ManagerLoaded;
    }
    return State <= TTwainState::ManagerLoaded;
}

void EndTransfer() {
    if (State == TTwainState::Transferring && CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &PendingXfers))
        State = PendingXfers.Count != 0 ? TTwainState::TransferReady : TTwainState::SourceEnabled;
}

// Drops whatever else the source holds.
void ResetPending() {
    if (State == TTwainState::TransferReady && CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &PendingXfers)) State = TTwainState::SourceEnabled;
}

// One transfer; false when it failed, which ends a batch.
bool NativeTransfer() {
    CallSource(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &ImageInfo);
    TW_HANDLE handle = nullptr;
    CallSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
    switch (LastRC) {
    case TWRC_XFERDONE:
        State = TTwainState::Transferring;
        if (!PageSink) {
            Dib = handle;
            break;
        }
        ++PagesTaken;
        try {
            (*PageSink)(handle);
        } catch (...) {
            SinkFailure = std::current_exception();
        }
        break;
    case TWRC_CANCEL: State = TTwainState::Transferring; break;
    default:
        State = TTwainState::TransferReady;
        TransferFailed = true;
        return false;
    }
    EndTransfer();
    return true;
}

// Takes the image the source announced and, for AcquirePages, every one
// pending after it; one image per AcquireDib, the rest dropped.
void TransferImages() {
    while (NativeTransfer() && PageSink && !SinkFailure && State == TTwainState::TransferReady) {
    }
    ResetPending();
}

// True when the message was the source's.
bool OfferToSource(MSG& Message) {
    if (State < TTwainState::SourceEnabled) return false;
    TW_EVENT event{};
    event.pEvent = &Message;
    event.TWMessage = MSG_NULL;
    CallSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    const bool taken = LastRC == TWRC_DSEVENT;
    switch (event.TWMessage) {
    case MSG_XFERREADY:
        State = TTwainState::TransferReady;
        TransferImages();
        break;
    case MSG_CLOSEDSREQ: DisableSource(); break;
    default: break;
    }
    return taken;
}

void RunSourceEventLoop() {
    MSG message{};
    for (;;) {
        if (State < TTwainState::SourceEnabled || Dib) break;
        // A batch of pages ends the acquisition once the source has none left.
        if (PagesTaken > 0 && State == TTwainState::SourceEnabled) break;
        LoopWaiting = true;
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        LoopWaiting = false;
        if (!got) break;
        if (!OfferToSource(message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

// The window the manager and the source are parented to, when the caller
// has none: made per call and destroyed when the call ends, however it ends.
class ProxyWindow {
public:
    ProxyWindow() = default;
    ProxyWindow(const ProxyWindow&) = delete;
    ProxyWindow& operator=(const ProxyWindow&) = delete;
    ~ProxyWindow() {
        if (FWindow) DestroyWindow(FWindow);
    }
    HWND Make() {
        FWindow = CreateWindowExA(0, "STATIC", "Acquire Proxy", WS_POPUPWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleA(nullptr),
                                  nullptr);
        return FWindow;
    }

private:
    HWND FWindow = nullptr;
};

// Disables a window for the life of the guard and enables it again however
// the guarded work ends.
class DisabledWindow {
public:
    explicit DisabledWindow(HWND Window) : FWindow(Window) { EnableWindow(FWindow, FALSE); }
    ~DisabledWindow() { EnableWindow(FWindow, TRUE); }
    DisabledWindow(const DisabledWindow&) = delete;
    DisabledWindow& operator=(const DisabledWindow&) = delete;

private:
    HWND FWindow;
};

[[noreturn]] void Fail(const char* Text) { throw EInvalidGraphic(Text); }

} // namespace

namespace {

void Acquire(HWND Window) {
    Dib = nullptr;
    PagesTaken = 0;
    SinkFailure = nullptr;
    TransferFailed = false;
    ProxyWindow proxy;
    if (!IsWindow(Window)) Window = proxy.Make();
    if (!IsWindow(Window)) Fail("TWAIN:Unable to create proxy window");
    if (!LoadManager()) Fail("TWAIN:Unable to load Source Manager (TWAIN_32.DLL)");
    if (!OpenManager(Window)) {
        UnloadManager();
        Fail("TWAIN:Unable to open Source Manager (TWAIN_32.DLL)");
    }
    // The window takes no input from here on: finding and opening the source
    // can take seconds, in which the manager lets the window's events
    // through, so that closing it is seen at once, but a second scan must not
    // start inside the first.
    DisabledWindow disabled(Window);
    if (!OpenDefaultSource()) {
        CloseManager();
        UnloadManager();
        Fail("TWAIN:Unable to open default Data Source.");
    }
    if (!EnableSource(Window)) {
        CloseManager();
        UnloadManager();
        Fail("TWAIN:Failed to enable Data Source.");
    }
    try {
        RunSourceEventLoop();
    } catch (...) {
        LoopWaiting = false;
        CloseManager();
        UnloadManager();
        throw;
    }
    DisableSource();
    CloseSource();
    CloseManager();
    UnloadManager();
    if (SinkFailure) std::rethrow_exception(std::exchange(SinkFailure, nullptr));
    // The source has told what went wrong in its own words; a page scanned
    // again after the failure counts.
    if (!Dib && PagesTaken == 0 && TransferFailed) Fail("TWAIN: the scanner failed to scan the page");
}

} // namespace

HGLOBAL AcquireDib(HWND Window) {
    PageSink = nullptr;
    Acquire(Window);
    return Dib;
}

int AcquirePages(HWND Window, const std::function<void(HGLOBAL Dib)>& OnPage) {
    struct Sink {
        explicit Sink(const std::function<void(HGLOBAL)>& OnPage) { PageSink = &OnPage; }
        ~Sink() { PageSink = nullptr; }
        Sink(const Sink&) = delete;
        Sink& operator=(const Sink&) = delete;
    } sink(OnPage);
    Acquire(Window);
    return PagesTaken;
}

bool ChooseSource(HWND Window) {
    ProxyWindow proxy;
    if (!IsWindow(Window)) {
        if (Window) Fail("TWAIN: window handle is invalid");
        Window = proxy.Make();
        if (!IsWindow(Window)) Fail("TWAIN: Unable to create proxy window");
    }
    if (!LoadManager()) Fail("TWAIN:Unable to load Source Manager (TWAIN_32.DLL)");
    if (!OpenManager(Window)) {
        UnloadManager();
        Fail("TWAIN: Unable to open Source Manager (TWAIN_32.DLL)");
    }
    // The identity the manager writes back names the chosen source, which
    // the manager itself remembers as its default; nothing here needs it.
    TW_IDENTITY chosen{};
    const bool result = CallManager(DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &chosen);
    CloseManager();
    UnloadManager();
    return result;
}

void ReleaseDib(HGLOBAL Handle) {
    if (Handle) GlobalFree(Handle);
}

int AcquiredDpiX() { return ImageInfo.XResolution.Whole; }
int AcquiredDpiY() { return ImageInfo.YResolution.Whole; }

int32_t TwainState() { return int32_t(State); }

