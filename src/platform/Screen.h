#pragma once
// The screen's logical resolution, read once at start-up (96 without a screen).

extern int ScreenDpiX;
extern int ScreenDpiY;
