#include "platform/qt/FirstPaint.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {

// Watches one window for its first paint. The paint event reaches the window
// before it is drawn, and the drawing is flushed in the same pass of the
// backing store, so the work is posted as a zero timer: it runs once that
// pass has given the event loop back, with the picture on the screen.
class TFirstPaintWatch : public QObject {
public:
    explicit TFirstPaintWatch(QWidget* Window) : QObject(Window) {
        setObjectName(kName);
        Window->installEventFilter(this);
    }

    static constexpr const char* kName = "FirstPaintWatch";

    bool Report = false;
    std::vector<std::function<void()>> Work;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Paint && !Posted) {
            Posted = true;
            Watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { Painted(); });
        }
        return false;
    }

private:
    bool Posted = false;

    void Painted() {
        const char* probe = std::getenv("PAGORA_FIRST_PAINT_EXIT");
        if (Report && probe && std::strcmp(probe, "1") == 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const QWidget* window = static_cast<QWidget*>(parent());
            std::printf("first-paint %lld.%09ld %dx%d\n", static_cast<long long>(now.tv_sec), now.tv_nsec,
                        window->width(), window->height());
            std::fflush(stdout);
            _exit(0);
        }
        // This watch is done before the works run: one that queues another
        // work for the window gets a new watch, which waits for a later paint.
        std::vector<std::function<void()>> work;
        work.swap(Work);
        setObjectName(QString());
        for (const std::function<void()>& w : work) w();
        deleteLater();
    }
};

TFirstPaintWatch* WatchOf(QWidget* Window) {
    // The watch has no meta-object of its own; its name tells it from the
    // window's other children.
    if (QObject* watch = Window->findChild<QObject*>(TFirstPaintWatch::kName, Qt::FindDirectChildrenOnly))
        return static_cast<TFirstPaintWatch*>(watch);
    return new TFirstPaintWatch(Window);
}

} // namespace

void AfterFirstPaint(QWidget* Window, std::function<void()> Work) { WatchOf(Window)->Work.push_back(std::move(Work)); }

void ReportFirstPaint(QWidget* Window) { WatchOf(Window)->Report = true; }
