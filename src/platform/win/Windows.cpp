// Windows are Qt widgets known by a handle; every thread has a queue of
// posted messages. A GetMessageA on a thread with a Qt event loop waits in a
// nested QEventLoop, so timers, repaints and the other windows' handlers go on
// while the scanner's dialog is open; a post wakes it by quitting that loop.

#include "QtWindows.h"
#include "WinApi.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

struct Waiter {
    QEventLoop loop;
    bool woken = false; // guarded by the queue's mutex
};

struct Queue {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<MSG> messages;
    bool quitPosted = false;
    int quitCode = 0;
    // The innermost GetMessageA of the owning thread that waits in Qt's loop.
    Waiter* waiter = nullptr;

    // With the mutex held.
    void Wake() {
        posted.notify_all();
        if (waiter && !waiter->woken) {
            waiter->woken = true;
            // Queued, so it is safe from any thread; the event dies with the
            // loop if that is gone first (it is destroyed only after the
            // waiter has been unhooked under this mutex).
            QMetaObject::invokeMethod(&waiter->loop, "quit", Qt::QueuedConnection);
        }
    }
};

const std::shared_ptr<Queue>& ThreadQueue() {
    thread_local const std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    return queue;
}

struct Window {
    QPointer<QWidget> widget;
    std::shared_ptr<Queue> queue; // of the thread that made the window
    WNDPROC proc = nullptr;
    bool owned = false;           // made by CreateWindowExA
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<uintptr_t, Window> windows;
    // Handles are never reused, so a stale handle stays invalid.
    uintptr_t next = 0x10000;
};

Registry& Windows() {
    static Registry registry;
    return registry;
}

HWND Register(QWidget* widget, bool owned) {
    Registry& r = Windows();
    std::lock_guard lock(r.mutex);
    // Widgets that Qt destroyed without DestroyWindow leave their handles
    // behind; forget them here, where the table grows.
    for (auto it = r.windows.begin(); it != r.windows.end();)
        it = it->second.widget ? std::next(it) : r.windows.erase(it);
    r.next += 0x10;
    Window w;
    w.widget = widget;
    w.queue = ThreadQueue();
    w.owned = owned;
    r.windows.emplace(r.next, std::move(w));
    return reinterpret_cast<HWND>(r.next);
}

bool Find(HWND h, Window& out) {
    if (!h) return false;
    Registry& r = Windows();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(reinterpret_cast<uintptr_t>(h));
    if (it == r.windows.end()) return false;
    out = it->second;
    return true;
}

QWidget* LiveWidget(HWND h) {
    Window w;
    return Find(h, w) ? w.widget.data() : nullptr;
}

DWORD TickCount() {
    using namespace std::chrono;
    return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool Matches(const MSG& m, HWND h, UINT lo, UINT hi) {
    if (m.message == WM_QUIT) return true;
    if (h && m.hwnd != h) return false;
    return (lo == 0 && hi == 0) || (m.message >= lo && m.message <= hi);
}

// With the mutex held. A quit request comes after every posted message.
bool Take(Queue& q, MSG& out, HWND h, UINT lo, UINT hi, bool remove) {
    for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
        if (!Matches(*it, h, lo, hi)) continue;
        out = *it;
        if (remove) q.messages.erase(it);
        return true;
    }
    if (!q.quitPosted) return false;
    out = MSG{};
    out.message = WM_QUIT;
    out.wParam = WPARAM(q.quitCode);
    out.time = TickCount();
    if (remove) q.quitPosted = false;
    return true;
}

MSG QuitMessage() {
    MSG m{};
    m.message = WM_QUIT;
    m.time = TickCount();
    return m;
}

bool HasQtLoop() {
    return QCoreApplication::instance() && QThread::currentThread()->eventDispatcher();
}

} // namespace

HWND WindowHandleOf(QWidget* Widget) {
    if (!Widget) return nullptr;
    {
        Registry& r = Windows();
        std::lock_guard lock(r.mutex);
        for (const auto& [handle, w] : r.windows)
            if (w.widget == Widget) return reinterpret_cast<HWND>(handle);
    }
    return Register(Widget, false);
}

QWidget* WidgetOf(HWND Window) { return LiveWidget(Window); }

extern "C" {

HWND CreateWindowExA(DWORD, const char* lpClassName, const char* lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU, HINSTANCE, void*) {
    if (!lpClassName || strcasecmp(lpClassName, "STATIC") != 0) return nullptr;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) return nullptr;
    QWidget* parent = nullptr;
    if (hWndParent && !(parent = LiveWidget(hWndParent))) return nullptr;

    const bool child = parent && (dwStyle & WS_CHILD);
    Qt::WindowFlags flags = child ? Qt::Widget : Qt::Window;
    if (!child && (dwStyle & WS_POPUP)) flags |= Qt::FramelessWindowHint;
    auto* widget = new QWidget(parent, flags);
    widget->setWindowTitle(QString::fromLocal8Bit(lpWindowName ? lpWindowName : ""));
    // Helper windows must not keep the application alive: closing its last
    // real window while a scan runs still quits it.
    widget->setAttribute(Qt::WA_QuitOnClose, false);
    // Default positions and sizes mean the origin and nothing for popups and
    // children; an overlapped window keeps what Qt chooses.
    const bool zeroDefault = child || (dwStyle & WS_POPUP);
    if (X != CW_USEDEFAULT || zeroDefault) widget->move(X == CW_USEDEFAULT ? 0 : X, Y == CW_USEDEFAULT ? 0 : Y);
    if (nWidth != CW_USEDEFAULT || zeroDefault)
        widget->resize(nWidth == CW_USEDEFAULT ? 0 : nWidth, nHeight == CW_USEDEFAULT ? 0 : nHeight);
    if (dwStyle & WS_DISABLED) widget->setEnabled(false);
    if (dwStyle & WS_VISIBLE) widget->show();
    return Register(widget, true);
}

BOOL DestroyWindow(HWND hWnd) {
    Window w;
    {
        Registry& r = Windows();
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(reinterpret_cast<uintptr_t>(hWnd));
        if (it == r.windows.end()) return FALSE;
        w = it->second;
        r.windows.erase(it);
    }
    if (!w.widget) return FALSE;
    if (w.owned) {
        if (w.widget->thread() == QThread::currentThread())
            delete w.widget.data();
        else
            w.widget->deleteLater();
    }
    return TRUE;
}

BOOL IsWindow(HWND hWnd) { return LiveWidget(hWnd) != nullptr; }

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    QWidget* widget = LiveWidget(hWnd);
    if (!widget) return FALSE;
    const bool wasDisabled = widget->testAttribute(Qt::WA_Disabled);
    widget->setEnabled(bEnable != 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hWnd) {
    QWidget* widget = LiveWidget(hWnd);
    return widget && widget->isEnabled();
}

LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    if (nIndex != GWLP_WNDPROC) return 0;
    Registry& r = Windows();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(reinterpret_cast<uintptr_t>(hWnd));
    if (it == r.windows.end()) return 0;
    const WNDPROC old = it->second.proc;
    it->second.proc = reinterpret_cast<WNDPROC>(dwNewLong);
    return reinterpret_cast<LONG_PTR>(old);
}

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) return -1;
    const std::shared_ptr<Queue> q = ThreadQueue();
    std::unique_lock lock(q->mutex);
    for (;;) {
        if (Take(*q, *lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) return lpMsg->message != WM_QUIT;
        if (!HasQtLoop()) {
            q->posted.wait(lock);
            continue;
        }
        Waiter waiter;
        Waiter* const outer = q->waiter;
        q->waiter = &waiter;
        lock.unlock();
        waiter.loop.exec();
        lock.lock();
        q->waiter = outer;
        // A handler that ran in our loop may have taken messages meant for
        // an enclosing wait, or left some behind: let that one look again.
        if (outer && !outer->woken && (!q->messages.empty() || q->quitPosted)) {
            outer->woken = true;
            QMetaObject::invokeMethod(&outer->loop, "quit", Qt::QueuedConnection);
        }
        if (!waiter.woken) {
            // Nobody posted, yet the loop ended: the application was asked to
            // quit. That ends the caller's loop as WM_QUIT would, and since
            // Qt keeps its own quit request, the application still quits.
            *lpMsg = QuitMessage();
            return FALSE;
        }
    }
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (!lpMsg) return FALSE;
    const std::shared_ptr<Queue> q = ThreadQueue();
    std::lock_guard lock(q->mutex);
    return Take(*q, *lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0);
}

BOOL TranslateMessage(const MSG*) {
    // No keyboard messages pass through these queues, so there is nothing
    // to turn into characters.
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* lpMsg) {
    if (!lpMsg) return 0;
    Window w;
    if (!Find(lpMsg->hwnd, w) || !w.proc) return 0;
    return w.proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Queue> q;
    if (!hWnd) {
        q = ThreadQueue();
    } else {
        Window w;
        if (!Find(hWnd, w)) return FALSE;
        q = w.queue;
    }
    MSG m{};
    m.hwnd = hWnd;
    m.message = Msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = TickCount();
    std::lock_guard lock(q->mutex);
    q->messages.push_back(m);
    q->Wake();
    return TRUE;
}

void PostQuitMessage(int nExitCode) {
    const std::shared_ptr<Queue>& q = ThreadQueue();
    std::lock_guard lock(q->mutex);
    q->quitPosted = true;
    q->quitCode = nExitCode;
    q->Wake();
}

} // extern "C"
