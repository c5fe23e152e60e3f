#pragma once
// The moment a top-level window first stands painted on the screen, and the
// work a program puts off until then so that its window appears at once.

#include <functional>

class QWidget;

// Runs Work once, on the GUI thread, after Window's first paint has been
// flushed to the screen (the window was exposed and drawn); works queued for
// one window before that run in the order they were queued. A window that is
// never painted never runs them.
void AfterFirstPaint(QWidget* Window, std::function<void()> Work);

// The start-up benchmark's probe: when the environment holds
// PAGORA_FIRST_PAINT_EXIT=1, the process prints the CLOCK_MONOTONIC time of
// Window's first flushed paint and the window's size to its standard output
// ("first-paint SECONDS.NANOSECONDS WIDTHxHEIGHT") and ends at once (_exit 0),
// ahead of any work put off until then. Without it, nothing happens.
void ReportFirstPaint(QWidget* Window);
