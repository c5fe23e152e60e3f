#pragma once
// What the command line asks for. Parsed before the application starts, so
// that --help and mistakes are answered without a display.

#include <string>
#include <vector>

struct TCommandLine {
    enum TAction { caWindow, caScanTo, caHelp, caError };
    TAction Action = caWindow;
    std::string File;  // caScanTo: where the scan goes
    std::string Error; // caError: what is wrong
};

TCommandLine ParseCommandLine(const std::vector<std::string>& Args);
const char* UsageText();

// Exit codes of the command line's scan.
constexpr int ExitSaved = 0;
constexpr int ExitFailed = 1;
constexpr int ExitNoImage = 3;

// True when there is a display to open windows on (or a Qt platform chosen).
bool DisplayAvailable();
