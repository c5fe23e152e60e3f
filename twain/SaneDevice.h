#pragma once
// One open SANE device: the scan of a page in a worker thread straight into
// a DIB block, and the device's options (SaneOptions.h says what they mean)
// read and set under the SANE lock, never while a page is read.

#include "Devices.h"
#include "SaneOptions.h"
#include "platform/GlobalMemory.h"

#include <sane/sane.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TSaneDevice {
public:
    // Gives null and SANE's text for the failure when the device will not open.
    static std::unique_ptr<TSaneDevice> Open(const TDevice& Device, std::string& Error);
    TSaneDevice(const TSaneDevice&) = delete;
    TSaneDevice& operator=(const TSaneDevice&) = delete;
    // Stops a running scan, waits for the page thread and closes the device.
    ~TSaneDevice();
    // Gives up a device whose page thread did not come back from the
    // backend: it is never closed, and SANE stays up for the rest of the
    // process, because that thread may still be running inside it.
    static void Abandon(std::unique_ptr<TSaneDevice> Device);

    const TDevice& Device() const { return FDevice; }

    // What the dialog offers, as the device has it. Modes are "Color",
    // "Gray" and "Lineart"; papers "A4", "Letter" and TSaneOptions::kWholeArea.
    std::vector<std::string> Modes();
    std::vector<int> Resolutions();
    std::vector<std::string> Papers();
    std::vector<std::string> DocumentSources();
    std::string Mode();
    int Resolution();
    std::string DocumentSource();
    // Each gives empty when done, else why not; all refuse while a page is
    // scanned, since SANE's options may not change under sane_read.
    std::string SetMode(const std::string& Value);
    std::string SetResolution(int Dpi);
    std::string SetPaper(const std::string& Value);
    std::string SetDocumentSource(const std::string& Value);
    // Any option by SANE's name, the value as text (numbers, yes/no, or one
    // of the option's words); "mode" also takes the dialog's names.
    std::string SetOption(const std::string& Name, const std::string& Value);
    // The document source is a feeder that may hold more pages.
    bool Feeder();

    enum class Phase { Idle, Starting, Reading, Done, Failed, Cancelled };
    // Starts a page in the page thread; Changed runs on that thread at every
    // phase change, until the device is destroyed or abandoned.
    void StartPage(std::function<void()> Changed);
    Phase CurrentPhase() const { return FPhase.load(); }
    bool Busy() const {
        const Phase p = FPhase.load();
        return p == Phase::Starting || p == Phase::Reading;
    }
    // Asks the page to stop; the page thread ends as Cancelled. Only a flag:
    // the page thread calls sane_cancel itself once sane_start or the read
    // in progress returns, so no call of the GUI thread ever overlaps one of
    // the page thread (a backend cancelled inside sane_start can deadlock).
    void Cancel();
    // The page ended as Cancelled because the device said so (its own Stop
    // button), not because Cancel was called.
    bool StoppedByDevice() const { return FPhase.load() == Phase::Cancelled && !FCancel.load(); }
    // Waits for the page thread to end; false when it is still inside the
    // backend after Limit.
    bool WaitForWorker(std::chrono::milliseconds Limit);
    // Ends a batch of pages (after the last one, or to drop the rest); false
    // when the page thread did not end within Limit, and nothing was done.
    bool EndBatch(std::chrono::milliseconds Limit);
    // After Done: the DIB (the caller owns it) and its facts.
    HGLOBAL TakePage();
    std::string Error() const;
    int64_t BytesRead() const { return FBytesRead.load(); }
    int64_t BytesExpected() const { return FBytesExpected.load(); }
    struct PageFacts {
        int Width = 0, Height = 0, BitsPerPixel = 0, SamplesPerPixel = 0;
        double DpiX = 0, DpiY = 0;
        double Milliseconds = 0; // from sane_start to the finished DIB
    };
    PageFacts Facts() const;

private:
    TSaneDevice(const TDevice& Device, SANE_Handle Handle);
    // An option call with the SANE lock held; a change is refused while a
    // page is scanned, since SANE's options may not change under sane_read.
    template <class Call> auto Read(Call C) {
        std::unique_lock lock = SaneSessionFromGui();
        return C();
    }
    template <class Call> std::string Change(Call C) {
        if (Busy()) return "the scanner is busy with a page";
        std::unique_lock lock = SaneSessionFromGui();
        return C();
    }
    void RunPage();
    void Finish(Phase P, const std::string& Error);
    void Changed();
    // Waits for the page thread without limit.
    void Join();

    TDevice FDevice;
    SANE_Handle FHandle;
    TSaneOptions FOptions;
    std::thread FWorker;
    // The page thread's end, for waits with a limit. FRunning changes under
    // FEndMutex, so that the end is never told between a waiter's look and
    // its sleep; it is atomic as well because ThreadSanitizer does not see
    // the GUI thread take that mutex around a timed wait, and would report
    // the waiter's look against the page thread's last write.
    std::mutex FEndMutex;
    std::condition_variable FEnded;
    std::atomic<bool> FRunning{false};
    // The phase callback; cleared under its lock, so that once the device is
    // destroyed or abandoned no call of it is under way or to come.
    std::mutex FChangedMutex;
    std::function<void()> FChanged;
    std::atomic<Phase> FPhase{Phase::Idle};
    std::atomic<bool> FCancel{false};
    std::atomic<int64_t> FBytesRead{0}, FBytesExpected{0};
    mutable std::mutex FResultMutex;
    std::string FError;
    HGLOBAL FPage = nullptr;
    PageFacts FFacts;
    bool FBatchOpen = false;
};
