#include "Devices.h"

#include "SaneConfig.h"
#include "platform/ConfigFile.h"
#include "platform/win/EventWait.h"
#include "platform/win/WinApi.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

#include <dlfcn.h>
#include <link.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

const char* const kTestScannerLabel = "Test scanner (no hardware)";

namespace {

constexpr const char* kTestName = "test:0";

TSaneMutex& SaneMutex() {
    static TSaneMutex mutex;
    return mutex;
}

bool SaneStarted = false;
// A backend's reader thread writes into a pipe that a cancel closes. Where
// SIGPIPE is ignored, SANE puts it back to its default (which ends the
// process) each time a reader ends; a handler that does nothing is left as it
// is, and the write fails with EPIPE, as the reader expects. A handler the
// application set stays.
void NoticeClosedPipe(int) {}

void SurviveClosedPipes() {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
    if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = NoticeClosedPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

// A device was abandoned with its page thread inside a backend: SANE is
// never ended again.
std::atomic<bool> SaneKept{false};

// With the lock held, on the GUI thread: SANE's set-up changes the process's
// environment (SANE_CONFIG_DIR) and some backends its locale, which no other
// thread may do while the GUI thread runs. So it is done here, before the
// listing or a page thread starts, never by them.
void StartSane() {
    if (SaneStarted) return;
    SurviveClosedPipes();
    PrepareSaneConfig();
    SANE_Int version = 0;
    sane_init(&version, nullptr);
    SaneStarted = true;
}

// The listing's state lives as long as the process: a listing thread may
// still be probing when the session that started it has ended.
struct Listing {
    std::mutex mutex;
    bool running = false;
    bool done = false;
    std::vector<TDevice> devices;
    // Told when a listing ends. Calls are posted with the mutex held, and a
    // receiver leaves the list under it before it goes, so none is posted to
    // an object being destroyed; one already posted dies with its receiver.
    std::vector<std::pair<QObject*, std::function<void()>>> watchers;
};

Listing& TheListing() {
    static Listing* const listing = new Listing;
    return *listing;
}

std::string Text(const char* s) { return s ? s : ""; }

void CopyText(char* field, const std::string& text) {
    std::memset(field, 0, sizeof(TW_STR32));
    std::strncpy(field, text.c_str(), sizeof(TW_STR32) - 1);
}

void RunListing() {
    std::vector<TDevice> found;
    found.push_back(TestDevice());
    {
        std::unique_lock lock = SaneSession();
        const SANE_Device** list = nullptr;
        if (sane_get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list) {
            for (int i = 0; list[i]; ++i) {
                const std::string name = Text(list[i]->name);
                // The test backend's devices are offered once, as the test
                // scanner above.
                if (name.rfind("test", 0) == 0) continue;
                TDevice d;
                d.Name = name;
                d.Vendor = Text(list[i]->vendor);
                d.Model = Text(list[i]->model);
                d.Type = Text(list[i]->type);
                found.push_back(d);
            }
        }
    }
    for (size_t i = 0; i < found.size(); ++i) found[i].Id = TW_UINT32(i + 1);
    Listing& l = TheListing();
    {
        std::lock_guard lock(l.mutex);
        l.devices = std::move(found);
        l.running = false;
        l.done = true;
        for (const auto& [receiver, done] : l.watchers) PostCall(receiver, done);
        l.watchers.clear();
    }
    // WaitForDevices, if the GUI thread is in it.
    WakeEventWaits();
}

// Starts one unless one runs; with the listing's mutex held.
void StartListingLocked(Listing& l) {
    if (l.running) return;
    l.running = true;
    l.done = false;
    std::thread(RunListing).detach();
}


std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config";
}

// A damaged, unreadable or missing file reads as empty, and so does anything
// but a regular file of a sane size: a pipe put there would block for good.
QJsonObject ReadMemory() {
    const std::optional<std::string> bytes = ReadConfigFile(MemoryFile(), 1 << 20);
    if (!bytes) return QJsonObject();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(*bytes), &error);
    return error.error == QJsonParseError::NoError && doc.isObject() ? doc.object() : QJsonObject();
}

// Failing to remember is no reason to fail a scan, nor to replace whatever
// the memory's name leads to when that is not a file of ours.
void WriteMemory(const QJsonObject& memory) {
    const std::string why = WriteConfigFile(MemoryFile(), QJsonDocument(memory).toJson().toStdString());
    if (!why.empty()) std::fprintf(stderr, "The scanner is not remembered: %s\n", why.c_str());
}

QString KeyOf(const TDevice& d) { return QString::fromStdString(d.Vendor + "/" + d.Model); }

// SANE's backends are loaded by its dll backend and unloaded at sane_exit;
// some start threads or keep what they read for good, so once loaded they
// stay, as the manager itself does. The loader may not be called while
// dl_iterate_phdr holds its lock: the names are gathered first and pinned
// after the walk.
int NoteBackend(dl_phdr_info* info, size_t, void* names) {
    if (info->dlpi_name && std::strstr(info->dlpi_name, "/libsane-"))
        static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name);
    return 0;
}

void PinBackends() {
    std::vector<std::string> names;
    dl_iterate_phdr(NoteBackend, &names);
    for (const std::string& name : names) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace

std::string TDevice::Label() const {
    if (Test) return kTestScannerLabel;
    std::string label = Vendor.empty() ? Model : Vendor + " " + Model;
    return label.empty() ? Name : label;
}

void TDevice::FillIdentity(TW_IDENTITY& Identity) const {
    std::memset(&Identity, 0, sizeof Identity);
    Identity.Id = Id;
    Identity.Version.MajorNum = 1;
    Identity.Version.MinorNum = 0;
    Identity.Version.Language = TWLG_USA;
    Identity.Version.Country = TWCY_USA;
    CopyText(Identity.Version.Info, Name);
    Identity.ProtocolMajor = 1;
    Identity.ProtocolMinor = 9;
    Identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyText(Identity.Manufacturer, Vendor);
    CopyText(Identity.ProductFamily, Type);
    CopyText(Identity.ProductName, Test ? kTestScannerLabel : Model);
}

TDevice TestDevice() {
    TDevice d;
    d.Name = kTestName;
    d.Vendor = "Noname";
    d.Model = "frontend-tester";
    d.Type = "virtual device";
    d.Test = true;
    d.Id = 1;
    return d;
}

bool QuitPending() {
    MSG message{};
    return PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
}

void TSaneMutex::unlock() {
    FMutex.unlock();
    // Counted before the GUI thread's first try, so a release between its
    // try and its sleep still wakes it.
    if (FGuiWaits.load() > 0) WakeEventWaits();
}

void TSaneMutex::LockRunningEvents() {
    if (FMutex.try_lock()) return;
    ++FGuiWaits;
    RunEventsUntil([this] { return FMutex.try_lock(); }, QEventLoop::ExcludeUserInputEvents);
    --FGuiWaits;
}

std::unique_lock<TSaneMutex> SaneSession() {
    std::unique_lock lock(SaneMutex());
    // The GUI thread started SANE before this thread was started, and ends
    // it only when no thread of ours uses it.
    if (!SaneStarted) {
        std::fprintf(stderr, "SANE used by a thread before the GUI thread started it\n");
        std::abort();
    }
    return lock;
}

std::unique_lock<TSaneMutex> SaneSessionFromGui() {
    SaneMutex().LockRunningEvents();
    std::unique_lock lock(SaneMutex(), std::adopt_lock);
    StartSane();
    return lock;
}

namespace {

// Starts SANE from the GUI thread before a thread of ours uses it.
void StartSaneFromGui() { SaneSessionFromGui(); }

} // namespace

void EndSaneSession() {
    std::unique_lock lock(SaneMutex(), std::try_to_lock);
    // A listing still probing keeps SANE up; it ends at the next chance.
    if (!lock.owns_lock() || !SaneStarted || SaneKept) return;
    {
        Listing& l = TheListing();
        std::lock_guard listing(l.mutex);
        if (l.running) return;
    }
    PinBackends();
    sane_exit();
    SaneStarted = false;
}

void KeepSaneForGood() { SaneKept = true; }

void StartListing(QObject* Receiver, std::function<void()> Done) {
    StartSaneFromGui();
    Listing& l = TheListing();
    std::lock_guard lock(l.mutex);
    l.watchers.emplace_back(Receiver, std::move(Done));
    StartListingLocked(l);
}

void StopWatchingListing(QObject* Receiver) {
    Listing& l = TheListing();
    std::lock_guard lock(l.mutex);
    std::erase_if(l.watchers, [Receiver](const auto& w) { return w.first == Receiver; });
}

bool ListingDone() {
    Listing& l = TheListing();
    std::lock_guard lock(l.mutex);
    return l.done;
}

std::vector<TDevice> ListedDevices() {
    Listing& l = TheListing();
    std::lock_guard lock(l.mutex);
    if (l.devices.empty()) return {TestDevice()};
    return l.devices;
}

std::vector<TDevice> WaitForDevices() {
    StartSaneFromGui();
    Listing& l = TheListing();
    {
        std::lock_guard lock(l.mutex);
        if (!l.done) StartListingLocked(l);
    }
    // The client keeps its window disabled while it opens a source, so input
    // cannot start anything here; but a close of that window is input too,
    // and must be seen now, not when the listing ends.
    RunEventsUntil([&l] {
        std::lock_guard lock(l.mutex);
        return !l.running || QuitPending();
    });
    std::lock_guard lock(l.mutex);
    return l.devices.empty() ? std::vector<TDevice>{TestDevice()} : l.devices;
}

std::string MemoryFile() { return ConfigHome() + "/pagora/scanner.json"; }

std::optional<TDeviceKey> RememberedDefault() {
    const QJsonObject d = ReadMemory().value("default").toObject();
    if (!d.value("vendor").isString() || !d.value("model").isString()) return std::nullopt;
    return TDeviceKey{d.value("vendor").toString().toStdString(), d.value("model").toString().toStdString()};
}

bool RememberedDefaultIsTest() {
    const std::optional<TDeviceKey> key = RememberedDefault();
    const TDevice test = TestDevice();
    return key && key->Vendor == test.Vendor && key->Model == test.Model;
}

void RememberDefault(const TDevice& Device) {
    QJsonObject memory = ReadMemory();
    QJsonObject d;
    d.insert("vendor", QString::fromStdString(Device.Vendor));
    d.insert("model", QString::fromStdString(Device.Model));
    memory.insert("default", d);
    WriteMemory(memory);
}

std::vector<std::pair<std::string, std::string>> RememberedChoices(const TDevice& Device) {
    const QJsonObject choices = ReadMemory().value("devices").toObject().value(KeyOf(Device)).toObject();
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = choices.begin(); it != choices.end(); ++it)
        if (it.value().isString()) out.emplace_back(it.key().toStdString(), it.value().toString().toStdString());
    return out;
}

void RememberChoices(const TDevice& Device, const std::vector<std::pair<std::string, std::string>>& Choices) {
    QJsonObject memory = ReadMemory();
    QJsonObject devices = memory.value("devices").toObject();
    QJsonObject choices;
    for (const auto& [name, value] : Choices) choices.insert(QString::fromStdString(name), QString::fromStdString(value));
    devices.insert(KeyOf(Device), choices);
    memory.insert("devices", devices);
    WriteMemory(memory);
}
