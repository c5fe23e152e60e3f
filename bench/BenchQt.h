#pragma once
// What the comparisons that need Qt share.

#include <QApplication>

// Makes the Qt application unless there is one: on the platform that
// QT_QPA_PLATFORM names, offscreen where it names none. It is never
// destroyed: at exit Qt's own globals are gone before ours would be.
inline void StartQtApplication() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "pagora-bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}
