#include "EventWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define PAGORA_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PAGORA_TSAN_BUILD 1
#endif
#endif
#ifdef PAGORA_TSAN_BUILD
#include <sanitizer/tsan_interface.h>
#endif

namespace {

#ifdef PAGORA_TSAN_BUILD
// One address for every posted call: Qt's post and delivery go through one
// locked queue per thread, which orders them much as this does.
char PostedCalls;
#endif

struct Waits {
    std::mutex mutex;
    // One entry per wait in progress that sleeps in a Qt event loop. A
    // dispatcher stays alive while it is listed: its thread is inside the
    // wait.
    std::vector<QAbstractEventDispatcher*> dispatchers;
    // For waits on threads without a Qt loop.
    std::condition_variable woken;
    uint64_t generation = 0;
};

// Never destroyed: a detached thread may wake waits while the process
// exits.
Waits& TheWaits() {
    static Waits* const waits = new Waits;
    return *waits;
}

QAbstractEventDispatcher* LoopOfThisThread() {
    if (!QCoreApplication::instance()) return nullptr;
    return QThread::currentThread()->eventDispatcher();
}

} // namespace

bool RunEventsUntil(const std::function<bool()>& Done, QEventLoop::ProcessEventsFlags Events,
                    std::chrono::milliseconds Limit) {
    using Clock = std::chrono::steady_clock;
    const bool limited = Limit.count() >= 0;
    const Clock::time_point deadline = limited ? Clock::now() + Limit : Clock::time_point();
    Waits& w = TheWaits();
    QAbstractEventDispatcher* const dispatcher = LoopOfThisThread();
    if (!dispatcher) {
        std::unique_lock lock(w.mutex);
        for (;;) {
            const uint64_t seen = w.generation;
            lock.unlock();
            if (Done()) return true;
            lock.lock();
            auto woken = [&] { return w.generation != seen; };
            if (!limited)
                w.woken.wait(lock, woken);
            else if (!w.woken.wait_until(lock, deadline, woken))
                return Done();
        }
    }

    // Listed before Done() is first asked: a wake that comes between the
    // question and the sleep is kept by the dispatcher until it next sleeps,
    // so it is never lost.
    {
        std::lock_guard lock(w.mutex);
        w.dispatchers.push_back(dispatcher);
    }
    struct Unlist {
        Waits& w;
        QAbstractEventDispatcher* d;
        ~Unlist() {
            std::lock_guard lock(w.mutex);
            w.dispatchers.erase(std::find(w.dispatchers.begin(), w.dispatchers.end(), d));
        }
    } unlist{w, dispatcher};
    // The limit ends the sleep as a timer's event; a coarse timer may fire
    // early, so it is set again for what remains.
    std::unique_ptr<QTimer> limit;
    if (limited) {
        limit = std::make_unique<QTimer>();
        limit->setSingleShot(true);
    }
    for (;;) {
        if (Done()) return true;
        if (limited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            limit->start(left);
        }
        QCoreApplication::processEvents(Events | QEventLoop::WaitForMoreEvents);
    }
}

void WakeEventWaits() {
    Waits& w = TheWaits();
    std::lock_guard lock(w.mutex);
    ++w.generation;
    w.woken.notify_all();
    for (QAbstractEventDispatcher* d : w.dispatchers) d->wakeUp();
}

#ifdef PAGORA_TSAN_BUILD
void NoteCallHandedOver() { __tsan_release(&PostedCalls); }
void NoteCallTakenOver() { __tsan_acquire(&PostedCalls); }
#else
void NoteCallHandedOver() {}
void NoteCallTakenOver() {}
#endif
