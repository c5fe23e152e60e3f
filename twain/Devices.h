#pragma once
// The scanners the manager offers: SANE's devices, listed in a thread of
// their own because backends probe buses and networks for seconds, and the
// test device, which is always there. Also the one lock every SANE call but
// reading and cancelling goes through, and the user's remembered default.

#include "platform/win/TwainTypes.h"

#include <sane/sane.h>

class QObject;

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct TDevice {
    std::string Name; // SANE's device name
    std::string Vendor, Model, Type;
    bool Test = false;
    TW_UINT32 Id = 0;

    // What the user sees as its name.
    std::string Label() const;
    // Identities are keyed by vendor and model, which stay when a USB
    // scanner moves to another port and its SANE name changes.
    std::string Key() const { return Vendor + "\n" + Model; }
    void FillIdentity(TW_IDENTITY& Identity) const;
};

// The test device as it is offered, found without listing.
TDevice TestDevice();
// The caption of the test device.
extern const char* const kTestScannerLabel;

// SANE is not thread-safe: every call but sane_read and sane_cancel holds
// this lock. The GUI thread waits for it running its events; a thread that
// lets it go while the GUI thread waits wakes that wait.
class TSaneMutex {
public:
    void lock() { FMutex.lock(); }
    bool try_lock() { return FMutex.try_lock(); }
    void unlock();
    // Takes the lock on the GUI thread without freezing it: the
    // application's events run (input excepted) until it is free.
    void LockRunningEvents();

private:
    std::mutex FMutex;
    std::atomic<int> FGuiWaits{0};
};

// SANE is started (sane_init) only on the GUI thread, through
// SaneSessionFromGui() or a listing's start; SaneSession() is for the page
// and listing threads, which run only once it is up.
std::unique_lock<TSaneMutex> SaneSession();
std::unique_lock<TSaneMutex> SaneSessionFromGui();

// Ends SANE when nothing uses it, so that the next session finds every
// device as a fresh start of the program would, with its own defaults.
void EndSaneSession();
// SANE is never ended again: a thread of ours may still be inside it.
void KeepSaneForGood();

// True when the application's thread has a quit request waiting: its main
// window was closed, so whatever the manager waits for is no longer wanted.
bool QuitPending();

// Starts a listing unless one runs (a finished list is listed again), and
// has Done called on Receiver's thread, as a queued call, when it ends. The
// receiver calls StopWatchingListing before it is destroyed.
void StartListing(QObject* Receiver, std::function<void()> Done);
void StopWatchingListing(QObject* Receiver);
// True when a listing finished since the last StartListing.
bool ListingDone();
// The devices found, the test device first; only the test device until a
// listing has finished.
std::vector<TDevice> ListedDevices();
// Waits for the running listing (starting one if none ran yet) with the
// application's events running; the listing wakes it as it ends. A quit
// request ends the wait with what is listed so far.
std::vector<TDevice> WaitForDevices();

// The remembered default source, if the file holds a readable one.
struct TDeviceKey {
    std::string Vendor, Model;
};
std::optional<TDeviceKey> RememberedDefault();
void RememberDefault(const TDevice& Device);
// Whether the remembered default can be opened without a listing.
bool RememberedDefaultIsTest();
// The file the manager keeps its memory in.
std::string MemoryFile();

// The last choices of a device's dialog, by name ("mode", "resolution",
// "paper", "source"); empty when none are remembered.
std::vector<std::pair<std::string, std::string>> RememberedChoices(const TDevice& Device);
void RememberChoices(const TDevice& Device, const std::vector<std::pair<std::string, std::string>>& Choices);
