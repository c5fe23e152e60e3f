#include "RemoveOnKill.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

// Saves and the scanner's configuration folder are all a process has at once.
constexpr int kSlots = 16;

enum SlotState : int { Free, Filling, Held, Removing };

struct Slot {
    std::atomic<int> State{Free};
    bool Folder = false;
    char Path[PATH_MAX] = {};
};
Slot Slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots' state");

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A folder's files go first, so the folder is empty when its turn comes.
void RemoveAll() {
    for (bool folders : {false, true})
        for (Slot& slot : Slots) {
            if (slot.Folder != folders) continue;
            int held = Held;
            if (!slot.State.compare_exchange_strong(held, Removing)) continue;
            if (folders)
                ::rmdir(slot.Path);
            else
                ::unlink(slot.Path);
        }
}

extern "C" void OnKill(int Signal) {
    const int saved = errno;
    RemoveAll();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(Signal, &standard, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, Signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(Signal);
    errno = saved;
}

// Taken at each registration, not once: a signal set back to its default
// action since (as a child process may do) is ours again.
void Install() {
    struct sigaction handler {};
    handler.sa_handler = OnKill;
    // One cleanup at a time: a second signal waits until the first ends us.
    sigemptyset(&handler.sa_mask);
    for (int s : kSignals) sigaddset(&handler.sa_mask, s);
    handler.sa_flags = SA_RESTART;
    for (int s : kSignals) {
        struct sigaction current {};
        if (::sigaction(s, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue; // ignored, ours or another's
        ::sigaction(s, &handler, nullptr);
    }
}

} // namespace

int RemoveOnKill(const char* Path, bool Folder) {
    if (!Path || std::strlen(Path) >= PATH_MAX) return -1;
    Install();
    for (int i = 0; i < kSlots; ++i) {
        int free = Free;
        if (!Slots[i].State.compare_exchange_strong(free, Filling)) continue;
        std::strcpy(Slots[i].Path, Path);
        Slots[i].Folder = Folder;
        Slots[i].State.store(Held);
        return i;
    }
    return -1;
}

void KeepOnKill(int Ticket) {
    if (Ticket < 0 || Ticket >= kSlots) return;
    // A slot the handler is removing stays as it is: the process is ending.
    int held = Held;
    Slots[Ticket].State.compare_exchange_strong(held, Free);
}

void RetakeKillSignals() {
    for (const Slot& slot : Slots)
        if (slot.State.load() == Held) {
            Install();
            return;
        }
}
