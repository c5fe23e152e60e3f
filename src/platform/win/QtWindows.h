#pragma once
// The bridge between Qt widgets and the window handles of the scanner
// exchange, for application code that wants to hand one of its own widgets
// to the manager.

#include "WinApi.h"

class QWidget;

// The handle of a widget, made on first use. Destroying the widget makes the
// handle invalid; DestroyWindow on it forgets the handle but leaves the
// widget to its owner.
HWND WindowHandleOf(QWidget* Widget);
// The widget behind a handle, or null.
QWidget* WidgetOf(HWND Window);
