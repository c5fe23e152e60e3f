/*
 * Reads pages from one opened SANE handle on a worker thread. StartPage launches RunPage, which
 * starts the scan, pours each frame's sane_read bytes into a TDibPage, and ends in Finish, which
 * stores the error and phase and calls the Changed callback from the worker. The GUI thread
 * collects results through TakePage, Error and Facts under FResultMutex, asks Cancel, which the
 * worker sees between reads, and waits with WaitForWorker or EndBatch, the latter closing an open
 * batch with sane_cancel. Abandon keeps a device whose worker cannot be joined alive until the
 * process ends.
 */
#include "SaneDevice.h"

#include "DibPage.h"
#include "platform/RemoveOnKill.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <system_error>
#include <tuple>

std::unique_ptr<TSaneDevice> TSaneDevice::Open(const TDevice& Device, std::string& Error) {
    // sane_open runs under the session lock taken from the GUI thread, like sane_close in the
    // destructor.
    std::unique_lock lock = SaneSessionFromGui();
    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(Device.Name.c_str(), &handle);
    if (status != SANE_STATUS_GOOD || !handle) {
        Error = sane_strstatus(status);
        return nullptr;
    }
    return std::unique_ptr<TSaneDevice>(new TSaneDevice(Device, handle));
}

TSaneDevice::TSaneDevice(const TDevice& Device, SANE_Handle Handle) : FDevice(Device), FHandle(Handle), FOptions(Handle) {}

// The worker is stopped and joined before its page is freed and the handle closed; FPage holds
// only a page nobody took.
TSaneDevice::~TSaneDevice() {
    Cancel();
    Join();
    if (FPage) GlobalFree(FPage);
    std::unique_lock lock = SaneSessionFromGui();
    sane_close(FHandle);
}

// The callback is cleared first, under its mutex, so the detached worker's later Changed calls
// reach nothing.
void TSaneDevice::Abandon(std::unique_ptr<TSaneDevice> Device) {
    if (!Device) return;
    {
        std::lock_guard lock(Device->FChangedMutex);
        Device->FChanged = nullptr;
    }
    Device->Cancel();
    if (Device->FWorker.joinable()) Device->FWorker.detach();
    KeepSaneForGood();
    // The thread still uses the device: it lives as long as the process.
    static std::vector<std::unique_ptr<TSaneDevice>>* const abandoned = new std::vector<std::unique_ptr<TSaneDevice>>;
    abandoned->push_back(std::move(Device));
}

std::vector<std::string> TSaneDevice::Modes() { return Read([this] { return FOptions.Modes(); }); }
std::vector<int> TSaneDevice::Resolutions() { return Read([this] { return FOptions.Resolutions(); }); }
std::vector<std::string> TSaneDevice::Papers() { return Read([this] { return FOptions.Papers(); }); }
std::vector<std::string> TSaneDevice::DocumentSources() { return Read([this] { return FOptions.DocumentSources(); }); }
std::string TSaneDevice::Mode() { return Read([this] { return FOptions.Mode(); }); }
int TSaneDevice::Resolution() { return Read([this] { return FOptions.Resolution(); }); }
std::string TSaneDevice::DocumentSource() { return Read([this] { return FOptions.DocumentSource(); }); }
bool TSaneDevice::Feeder() { return Read([this] { return FOptions.Feeder(); }); }

// The lambdas capture by reference, so Change must run them before it returns.
std::string TSaneDevice::SetMode(const std::string& Value) {
    return Change([&] { return FOptions.SetMode(Value); });
}
std::string TSaneDevice::SetResolution(int Dpi) {
    return Change([&] { return FOptions.SetResolution(Dpi); });
}
std::string TSaneDevice::SetPaper(const std::string& Value) {
    return Change([&] { return FOptions.SetPaper(Value); });
}
std::string TSaneDevice::SetDocumentSource(const std::string& Value) {
    return Change([&] { return FOptions.SetDocumentSource(Value); });
}
std::string TSaneDevice::SetOption(const std::string& Name, const std::string& Value) {
    return Change([&] { return FOptions.SetOption(Name, Value); });
}

void TSaneDevice::StartPage(std::function<void()> Changed) {
    // A previous worker must have ended before its counters and page are reset.
    Join();
    FCancel = false;
    FBytesRead = 0;
    FBytesExpected = -1;
    {
        std::lock_guard lock(FResultMutex);
        FError.clear();
        if (FPage) GlobalFree(FPage);
        FPage = nullptr;
    }
    {
        std::lock_guard lock(FChangedMutex);
        FChanged = std::move(Changed);
    }
    {
        // FRunning is set before the thread exists, so WaitForWorker cannot see a page as ended
        // before it began.
        std::lock_guard lock(FEndMutex);
        FRunning = true;
    }
    FPhase = Phase::Starting;
    try {
        FWorker = std::thread([this] {
            RunPage();
            std::lock_guard lock(FEndMutex);
            FRunning = false;
            FEnded.notify_all();
        });
    } catch (const std::system_error& e) {
        // Out of threads or memory: the page fails as a scan would.
        {
            std::lock_guard lock(FEndMutex);
            FRunning = false;
        }
        {
            std::lock_guard lock(FResultMutex);
            FError = std::string("The scan could not start: ") + e.what();
        }
        FPhase = Phase::Failed;
        Changed();
    }
}

// The callback runs on the calling thread while FChangedMutex is held, so Abandon's clearing waits
// for a callback in progress.
void TSaneDevice::Changed() {
    std::lock_guard lock(FChangedMutex);
    if (FChanged) FChanged();
}

void TSaneDevice::Finish(Phase P, const std::string& Error) {
    if (P != Phase::Done) {
        // A failed or stopped page ends the batch; SANE wants to hear it,
        // from this thread, which is the only one calling SANE now.
        sane_cancel(FHandle);
        FBatchOpen = false;
    }
    {
        std::lock_guard lock(FResultMutex);
        FError = Error;
    }
    // The error is stored before the phase changes and the callback fires, so whoever reacts finds
    // it.
    FPhase = P;
    Changed();
}

void TSaneDevice::RunPage() {
    Changed();
    const auto started = std::chrono::steady_clock::now();
    double dpiX = 0, dpiY = 0;
    SANE_Status status;
    {
        // A cancel that came before the scan started skips sane_start and ends as Cancelled at the
        // top of the loop.
        std::unique_lock lock = SaneSession();
        std::tie(dpiX, dpiY) = FOptions.Dpi();
        status = FCancel ? SANE_STATUS_CANCELLED : sane_start(FHandle);
    }
    // Set even when sane_start failed: Finish then cancels the batch.
    FBatchOpen = true;
    TDibPage page(dpiX, dpiY);
    int64_t expected = 0;
    bool retaken = false;
    for (int frame = 0;; ++frame) {
        if (FCancel || status == SANE_STATUS_CANCELLED) return Finish(Phase::Cancelled, std::string());
        if (status != SANE_STATUS_GOOD) return Finish(Phase::Failed, sane_strstatus(status));
        SANE_Parameters params{};
        {
            std::unique_lock lock = SaneSession();
            status = sane_get_parameters(FHandle, &params);
        }
        if (status != SANE_STATUS_GOOD) return Finish(Phase::Failed, sane_strstatus(status));
        const std::string error = page.BeginFrame(params);
        if (!error.empty()) return Finish(Phase::Failed, error);
        if (frame == 0) {
            expected = page.BytesExpected();
            FBytesExpected = expected;
            FPhase = Phase::Reading;
            Changed();
        }
        // A cancel is seen between reads: a backend delivers data steadily
        // once the page moves, and is stopped here, by the thread reading.
        while (!FCancel) {
            size_t room = 0;
            uint8_t* at = page.Room(room);
            SANE_Int got = 0;
            // SANE takes an int length; a Room size above INT_MAX is cut to fit, and Commit
            // receives only what came.
            status = sane_read(FHandle, at, SANE_Int(std::min<size_t>(room, INT_MAX)), &got);
            if (status != SANE_STATUS_GOOD) break;
            if (got > 0) {
                page.Commit(size_t(got));
                FBytesRead += got;
                // A backend's reader may set the kill signals back to their
                // default action for the whole process as it starts, before
                // its first data: a kill while the page is read must still
                // clean up.
                if (!retaken) RetakeKillSignals();
                retaken = true;
            }
        }
        page.EndFrame();
        if (FCancel || status != SANE_STATUS_EOF) continue; // reported at the top
        // Not the last frame: the next pass of a three-pass page needs its own sane_start.
        if (params.last_frame) break;
        std::unique_lock lock = SaneSession();
        status = FCancel ? SANE_STATUS_CANCELLED : sane_start(FHandle);
    }
    if (FCancel) return Finish(Phase::Cancelled, std::string());
    // Rows, width and depth are read before Finish, which empties the page.
    const int rows = page.Rows();
    PageFacts facts;
    facts.Width = page.Width();
    facts.Height = rows;
    facts.BitsPerPixel = page.BitsPerPixel();
    facts.SamplesPerPixel = page.SamplesPerPixel();
    facts.DpiX = dpiX;
    facts.DpiY = dpiY;
    HGLOBAL dib = page.Finish();
    // Measured after Finish, so building the DIB counts in the time.
    facts.Milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!dib) return Finish(Phase::Failed, "The scanner sent no image.");
    {
        std::lock_guard lock(FResultMutex);
        FPage = dib;
        FFacts = facts;
    }
    Finish(Phase::Done, std::string());
}

// The flag is set only while Busy(); the worker notices it between reads or at the next frame.
void TSaneDevice::Cancel() {
    if (Busy()) FCancel = true;
}

bool TSaneDevice::WaitForWorker(std::chrono::milliseconds Limit) {
    {
        std::unique_lock lock(FEndMutex);
        // A timeout returns false and leaves the worker running and unjoined.
        if (!FEnded.wait_for(lock, Limit, [this] { return !FRunning; })) return false;
    }
    if (FWorker.joinable()) FWorker.join();
    return true;
}

void TSaneDevice::Join() {
    if (FWorker.joinable()) FWorker.join();
}

bool TSaneDevice::EndBatch(std::chrono::milliseconds Limit) {
    if (!WaitForWorker(Limit)) return false;
    // sane_cancel is called from here only after the worker ended, with no page left to read.
    if (FBatchOpen) {
        std::unique_lock lock = SaneSessionFromGui();
        sane_cancel(FHandle);
        FBatchOpen = false;
    }
    return true;
}

// Ownership passes to the caller; a second call gives null.
HGLOBAL TSaneDevice::TakePage() {
    std::lock_guard lock(FResultMutex);
    HGLOBAL page = FPage;
    FPage = nullptr;
    return page;
}

std::string TSaneDevice::Error() const {
    std::lock_guard lock(FResultMutex);
    return FError;
}

TSaneDevice::PageFacts TSaneDevice::Facts() const {
    std::lock_guard lock(FResultMutex);
    return FFacts;
}
