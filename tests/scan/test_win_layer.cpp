// The library, window and message functions the scanner exchange runs on.

#include "ScanTestSupport.h"
#include "platform/win/EventWait.h"
#include "platform/win/QtWindows.h"
#include "platform/win/WinApi.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("scan_tests"));

class EnvGuard {
public:
    explicit EnvGuard(const char* value) {
        if (value)
            setenv("PAGORA_SYSTEM_DIR", value, 1);
        else
            unsetenv("PAGORA_SYSTEM_DIR");
    }
    ~EnvGuard() { unsetenv("PAGORA_SYSTEM_DIR"); }
};

std::string WindowsDirectory() {
    char buffer[4096];
    const UINT n = GetWindowsDirectoryA(buffer, sizeof buffer);
    return n < sizeof buffer ? std::string(buffer, n) : std::string();
}

TEST(WindowsDirectory, IsTheVariableWhenSetElseTheFolderOfTheseLibraries) {
    {
        EnvGuard env("/some/where");
        EXPECT_EQ(WindowsDirectory(), "/some/where");
    }
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        EnvGuard env(unset);
        const std::string dir = WindowsDirectory();
        struct stat st;
        EXPECT_EQ(stat((dir + "/libpagorawin.so").c_str(), &st), 0) << "'" << dir << "'";
    }
}

TEST(WindowsDirectory, GivesTheSizeNeededWhenTheBufferIsTooSmall) {
    EnvGuard env("/twelve/char");
    char buffer[13];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(GetWindowsDirectoryA(buffer, 12), 13u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(GetWindowsDirectoryA(nullptr, 0), 13u);
    EXPECT_EQ(GetWindowsDirectoryA(buffer, 13), 12u);
    EXPECT_STREQ(buffer, "/twelve/char");
}

TEST(Library, LoadsByPathFindsExportsAndUnloads) {
    const std::string path = scantest::ScriptedDir() + "/TWAIN_32.DLL";
    EXPECT_EQ(LoadLibraryA((scantest::ScriptedDir() + "/MISSING.DLL").c_str()), nullptr);
    HMODULE library = LoadLibraryA(path.c_str());
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(scantest::Loaded(path));
    EXPECT_NE(GetProcAddress(library, "DSM_Entry"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "NoSuchExport"), nullptr);
    EXPECT_TRUE(FreeLibrary(library));
    EXPECT_FALSE(scantest::Loaded(path));
}

TEST(Windows, StaticWindowIsAWidgetUntilDestroyed) {
    const HWND w = CreateWindowExA(0, "STATIC", "Acquire Proxy", WS_POPUPWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                   GetModuleHandleA(nullptr), nullptr);
    ASSERT_TRUE(IsWindow(w));
    QWidget* widget = WidgetOf(w);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isWindow());
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->windowTitle(), "Acquire Proxy");
    // A popup with default position and size lies at the origin, empty.
    EXPECT_EQ(widget->pos(), QPoint(0, 0));
    EXPECT_EQ(scantest::ProxyWindows(), 1);

    // EnableWindow answers whether the window was disabled before.
    EXPECT_FALSE(EnableWindow(w, FALSE));
    EXPECT_FALSE(IsWindowEnabled(w));
    EXPECT_TRUE(EnableWindow(w, FALSE));
    EXPECT_TRUE(EnableWindow(w, TRUE));
    EXPECT_TRUE(IsWindowEnabled(w));

    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(scantest::ProxyWindows(), 0);
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
}

TEST(Windows, OnlyRealWindowsAreWindows) {
    EXPECT_FALSE(IsWindow(nullptr));
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(uintptr_t(0xDEAD0))));
    EXPECT_EQ(CreateWindowExA(0, "BUTTON", "", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    auto* widget = new QWidget;
    const HWND w = WindowHandleOf(widget);
    EXPECT_EQ(WindowHandleOf(widget), w);
    EXPECT_TRUE(IsWindow(w));
    delete widget;
    EXPECT_FALSE(IsWindow(w));
}

// A source posts from its own thread while the application waits; Qt's
// timers go on meanwhile.
TEST(Messages, PostFromAnotherThreadWakesTheWaitingLoop) {
    scantest::DrainQueue();
    QWidget widget;
    const HWND w = WindowHandleOf(&widget);
    std::atomic<bool> timerFired{false};
    std::thread poster;
    QTimer::singleShot(0, [&] {
        timerFired = true;
        poster = std::thread([w] { PostMessageA(w, WM_USER + 5, 11, -22); });
    });
    MSG m{};
    EXPECT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    poster.join();
    EXPECT_TRUE(timerFired);
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.message, WM_USER + 5);
    EXPECT_EQ(m.wParam, 11u);
    EXPECT_EQ(m.lParam, -22);
}

// A thread without a Qt event loop waits on the queue alone.
TEST(Messages, PostWakesAThreadWithoutQtLoop) {
    QWidget widget;
    std::atomic<HWND> handle{nullptr};
    MSG received{};
    BOOL result = -1;
    std::thread reader([&] {
        // Registered from this thread, so the window's messages queue here.
        handle = WindowHandleOf(&widget);
        result = GetMessageA(&received, nullptr, 0, 0);
    });
    while (!handle) std::this_thread::yield();
    // Most likely the reader is waiting by now; either way the message must arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(PostMessageA(handle, WM_USER + 9, 3, 4));
    reader.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(received.hwnd, handle.load());
    EXPECT_EQ(received.message, WM_USER + 9);
}

TEST(Messages, ComeInOrderWithTheQuitRequestLast) {
    scantest::DrainQueue();
    QWidget widget;
    const HWND w = WindowHandleOf(&widget);
    PostQuitMessage(7);
    PostMessageA(w, WM_USER + 1, 0, 0);
    PostMessageA(nullptr, WM_USER + 2, 0, 0);
    MSG m{};
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_USER + 1);
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_USER + 2);
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

LRESULT DoubleWParam(HWND, UINT, WPARAM wParam, LPARAM) { return LRESULT(wParam * 2); }

TEST(Messages, DispatchHandsTheMessageToTheWindowsProcedure) {
    QWidget widget;
    const HWND w = WindowHandleOf(&widget);
    MSG m{};
    m.hwnd = w;
    m.message = WM_USER;
    m.wParam = 21;
    EXPECT_EQ(DispatchMessageA(&m), 0);
    EXPECT_EQ(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DoubleWParam)), 0);
    EXPECT_EQ(DispatchMessageA(&m), 42);
    EXPECT_FALSE(TranslateMessage(&m));
}

// ---- the GUI thread's nested wait ------------------------------------------------

// A condition another thread makes true some time after the wait began,
// and how often the wait looked at it.
struct WaitedFor {
    std::atomic<bool> ready{false};
    std::atomic<int> asked{0};
    std::function<bool()> Done() {
        return [this] {
            ++asked;
            return ready.load();
        };
    }
    // Sets the condition from a thread of its own after Delay, waking the
    // waits as the state's owners do.
    std::thread SetLater(std::chrono::milliseconds Delay) {
        return std::thread([this, Delay] {
            std::this_thread::sleep_for(Delay);
            ready = true;
            WakeEventWaits();
        });
    }
};

// Sleeping, the wait asks a handful of times over 300 ms (once at the start
// and once per wake); polling every few milliseconds would ask dozens.
constexpr int kFewQuestions = 10;

TEST(EventWait, AnotherThreadsWakeEndsItAndNothingPolls) {
    WaitedFor w;
    int awake = 0;
    const QMetaObject::Connection counting =
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++awake; });
    std::thread setter = w.SetLater(std::chrono::milliseconds(300));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(RunEventsUntil(w.Done()));
    const qint64 waited = clock.elapsed();
    setter.join();
    QObject::disconnect(counting);
    EXPECT_GE(waited, 250);
    EXPECT_LT(w.asked, kFewQuestions);
    EXPECT_LT(awake, kFewQuestions);
}

// Timers, posted calls and repaints run while the GUI thread waits, and a
// call posted from another thread is itself a reason to look again.
TEST(EventWait, TheThreadsEventsRunWhileItWaits) {
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    bool called = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        PostCall(qApp, [&] { called = true; });
    });
    EXPECT_TRUE(RunEventsUntil([&] { return called; }));
    poster.join();
    EXPECT_GT(ticks, 5);
}

TEST(EventWait, TheLimitEndsItWithTheConditionsAnswer) {
    for (const bool withLoop : {true, false}) {
        SCOPED_TRACE(withLoop ? "GUI thread" : "thread without a Qt loop");
        WaitedFor w;
        QElapsedTimer clock;
        bool answer = true;
        auto wait = [&] {
            clock.start();
            answer = RunEventsUntil(w.Done(), QEventLoop::AllEvents, std::chrono::milliseconds(150));
        };
        if (withLoop)
            wait();
        else
            std::thread(wait).join();
        EXPECT_FALSE(answer);
        EXPECT_GE(clock.elapsed(), 150);
        EXPECT_LT(w.asked, kFewQuestions);
    }
}

TEST(EventWait, AThreadWithoutAQtLoopSleepsUntilWoken) {
    WaitedFor w;
    bool answer = false;
    std::thread waiter([&] { answer = RunEventsUntil(w.Done()); });
    std::thread setter = w.SetLater(std::chrono::milliseconds(300));
    setter.join();
    waiter.join();
    EXPECT_TRUE(answer);
    EXPECT_LT(w.asked, kFewQuestions);
}

// A wake that comes between the wait's question and its sleep is not lost:
// each of these waits ends, however the two threads interleave.
TEST(EventWait, NoWakeIsLost) {
    for (const bool withLoop : {true, false}) {
        SCOPED_TRACE(withLoop ? "GUI thread" : "thread without a Qt loop");
        for (int round = 0; round < 300; ++round) {
            WaitedFor w;
            std::thread setter = w.SetLater(std::chrono::milliseconds(0));
            if (withLoop)
                ASSERT_TRUE(RunEventsUntil(w.Done()));
            else
                std::thread([&] { ASSERT_TRUE(RunEventsUntil(w.Done())); }).join();
            setter.join();
        }
    }
}

// A wait inside a wait (a handler that waits in its turn) ends first, and
// the outer one still sees its own condition change.
TEST(EventWait, NestedWaitsEachEndOnTheirOwnCondition) {
    WaitedFor outer, inner;
    bool innerEnded = false;
    std::thread innerSetter, outerSetter;
    QTimer::singleShot(0, [&] {
        innerSetter = inner.SetLater(std::chrono::milliseconds(100));
        innerEnded = RunEventsUntil(inner.Done());
        outerSetter = outer.SetLater(std::chrono::milliseconds(100));
    });
    EXPECT_TRUE(RunEventsUntil(outer.Done()));
    innerSetter.join();
    outerSetter.join();
    EXPECT_TRUE(innerEnded);
}

} // namespace
