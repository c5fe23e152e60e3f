#pragma once
// The one way a thread with a Qt event loop (in practice the GUI thread)
// waits for work done elsewhere: it runs its events, so windows repaint and
// a close of the main window is seen, and sleeps in between. Nothing polls:
// the wait looks at its condition again only when an event was handled or
// the thread that changed the condition called WakeEventWaits().
//
// It lives in the shared window layer so that the application and the
// source manager, which is loaded beside it, wake each other's waits.

#include <QEventLoop>
#include <QObject>

#include <chrono>
#include <functional>
#include <utility>

// Runs the calling thread's events (those Events lets through) until Done()
// holds or Limit has passed (no limit when negative). Gives Done()'s last
// answer. A thread without a Qt event loop only sleeps until it is woken.
bool RunEventsUntil(const std::function<bool()>& Done,
                    QEventLoop::ProcessEventsFlags Events = QEventLoop::AllEvents,
                    std::chrono::milliseconds Limit = std::chrono::milliseconds(-1));

// From any thread, after changing what a wait's Done() looks at: every wait
// in progress asks its Done() again. Costs a lock when nothing waits; safe
// while the application is being destroyed.
void WakeEventWaits();

// What ThreadSanitizer is told about a call posted with PostCall: who
// hands the call over and who takes it over. Empty in other builds.
void NoteCallHandedOver();
void NoteCallTakenOver();

// Call, wrapped so that it tells of its own hand-overs. Qt moves it into the
// queued call's slot object, the last thing the poster does before Qt posts
// it; the receiver's thread takes it over to run it and hands it back after,
// because Qt frees the slot object on whichever thread lets it go last.
template <typename F>
class TPostedCall {
public:
    explicit TPostedCall(F Call) : FCall(std::move(Call)) {}
    TPostedCall(TPostedCall&& Other) : FCall(std::move(Other.FCall)) { NoteCallHandedOver(); }
    TPostedCall(const TPostedCall&) = delete;
    TPostedCall& operator=(const TPostedCall&) = delete;
    TPostedCall& operator=(TPostedCall&&) = delete;
    ~TPostedCall() { NoteCallTakenOver(); }
    void operator()() {
        NoteCallTakenOver();
        FCall();
        NoteCallHandedOver();
    }

private:
    F FCall;
};

// From any thread: calls Call on Receiver's thread as a queued call, dropped
// if Receiver is destroyed first. The way a thread of ours reports back. Qt
// orders the post before the call with locks of its own, which
// ThreadSanitizer cannot see in a Qt built without it; the wrapper tells it,
// so what the poster did before posting is seen to happen before the call.
template <typename F>
void PostCall(QObject* Receiver, F Call) {
    QMetaObject::invokeMethod(Receiver, TPostedCall<F>(std::move(Call)), Qt::QueuedConnection);
}
