/*
 * Reads the primary screen's logical resolution once, rounded, falling back to 96 for virtual
 * platforms or non-positive readings.
 */
#include "QtScreen.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

void ReadScreenDpi() {
    static bool done = false;
    // The flag is set only once an application exists, so an earlier call is retried later.
    if (done || !QGuiApplication::instance()) return;
    done = true;
    const QString platform = QGuiApplication::platformName();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        ScreenDpiX = ScreenDpiY = 96;
        return;
    }
    const int x = int(std::lround(screen->logicalDotsPerInchX()));
    const int y = int(std::lround(screen->logicalDotsPerInchY()));
    ScreenDpiX = x > 0 ? x : 96;
    ScreenDpiY = y > 0 ? y : 96;
}
