#pragma once
// What the platform tells about the screen: its logical resolution and the
// period of the dotted pen that selection frames are animated along.

#include "platform/Screen.h"

// Fills ScreenDpiX and ScreenDpiY from the primary screen the first time it
// is called with a GUI application running; without a real screen (no
// application, or the offscreen and minimal platforms) they stay 96.
void ReadScreenDpi();

// A dotted pen here draws 3 pixels on and 3 off; a frame's dots go round
// the phases 1 .. DashCycle - 1, one full period.
constexpr int DashCycle = 7;
