#pragma once
// What the command line asks for. Parsed before the application starts, so
// that --help and mistakes are answered without a display.

#include <string>

class QTranslator;
#include <vector>

struct TCommandLine {
    enum TAction { caWindow, caScanTo, caHelp, caError };
    TAction Action = caWindow;
    std::string File;  // caScanTo: where the scan goes
    std::string Error; // caError: what is wrong
    // Fields of the save settings set for this run, each "Field=Value" as
    // imgtool takes them; checked while parsing.
    std::vector<std::string> Sets;
    // --ocr: the language a PDF's text is recognised in (its data is
    // installed); empty without --ocr.
    std::string TextLanguage;
};

// Sets the fields Sets names in Params; raises Exception for one it cannot set.
class TIOParamsVals;
void ApplySets(const std::vector<std::string>& Sets, TIOParamsVals& Params);

// Language, when given, holds the texts of the desktop's language.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args, const QTranslator* Language = nullptr);
std::string UsageText(const QTranslator* Language = nullptr);

// Exit codes of the command line's scan.
constexpr int ExitSaved = 0;
constexpr int ExitFailed = 1;
constexpr int ExitNoImage = 3;

// True when there is a display to open windows on (or a Qt platform chosen).
bool DisplayAvailable();
