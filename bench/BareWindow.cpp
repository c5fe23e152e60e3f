// The start-up benchmark's reference: a bare Qt window of the size given
// ("pagora-bare-window WIDTH HEIGHT"), reporting its first flushed paint the
// way pagora does (platform/qt/FirstPaint.h). It does what any Qt program
// must before a window stands on the screen, and nothing more.

#include "platform/qt/FirstPaint.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(argc > 2 ? std::atoi(argv[1]) : 640, argc > 2 ? std::atoi(argv[2]) : 480);
    window.setWindowTitle(QStringLiteral("bare"));
    ReportFirstPaint(&window);
    window.show();
    return app.exec();
}
