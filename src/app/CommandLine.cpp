/*
 * Parses the program's arguments into a TCommandLine without needing a QApplication, and answers
 * mistakes with messages in the desktop's language when a translator is given. Option values come
 * through OptionValue, which accepts both "--name value" and "--name=value" and moves the index
 * past a separate value. Each --set is tried on a scratch settings record at parse time, and
 * ApplySets later applies the same strings to the real one. The --ocr checks run only after every
 * argument is read, so the order of the options does not matter.
 */
#include "app/CommandLine.h"
#include "app/Language.h"
#include "app/SearchablePdf.h"
#include "formats/IOParams.h"
#include "formats/IOParamsFields.h"
#include "ocr/TextRecognizer.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>

namespace {

// These are only marked for translation here; Say looks each up at the moment it is shown.
const char* const kNeedsFile = QT_TRANSLATE_NOOP("CommandLine", "--scan-to needs the name of the file to save the scan in");
const char* const kOnlyOnce = QT_TRANSLATE_NOOP("CommandLine", "--scan-to may be given only once");
const char* const kSetNeeds = QT_TRANSLATE_NOOP("CommandLine", "--set needs Field=Value after it");
const char* const kBadSet = QT_TRANSLATE_NOOP("CommandLine", "--set %1: no such field of the save settings, or a value it cannot take");
const char* const kOcrNeedsPdf = QT_TRANSLATE_NOOP("CommandLine", "--ocr needs --scan-to with a .pdf file");
const char* const kNoLanguageData = QT_TRANSLATE_NOOP("CommandLine",
    "--ocr: no text-recognition data for the language %1 is installed (install the package tesseract-ocr-%1)");
const char* const kUnknown = QT_TRANSLATE_NOOP("CommandLine", "unknown argument: %1");
const char* const kUsage = QT_TRANSLATE_NOOP("CommandLine",
    "Usage: pagora [--scan-to FILE [--set FIELD=VALUE]... [--ocr [LANG]]]\n"
    "\n"
    "Without arguments, opens Pagora's window: scan to a file, to the clipboard\n"
    "or to paper with one click.\n"
    "\n"
    "  --scan-to FILE  scan and save in FILE, in the format its extension names\n"
    "                  (.gif, .bmp, .jpg, .pcx, .tif, .pdf), with the settings\n"
    "                  last confirmed in the save settings dialog. The scanner's\n"
    "                  dialog is shown as for the scan-to-file button. Every page\n"
    "                  of a feeder is kept: a PDF or TIFF holds them all, the\n"
    "                  other formats write FILE, then NAME-2.EXT, NAME-3.EXT, ...\n"
    "                  Exit status: 0 saved, 3 no page was scanned (cancelled, or\n"
    "                  closed without a scan), 1 failure, the scanner's own errors\n"
    "                  too (the reason on standard error).\n"
    "  --set FIELD=VALUE  a save setting for this run, by its name in the\n"
    "                  settings record (--set TiffCompression=4 writes TIFF in\n"
    "                  Group 4 fax coding, --set JpegQuality=90, ...).\n"
    "  --ocr [LANG]    make the PDF searchable: its text is recognised in LANG\n"
    "                  (eng, ita, ... or ita+eng; without LANG, the desktop's\n"
    "                  language when its data is installed, else English), from\n"
    "                  the tesseract-ocr-LANG packages.\n"
    "  -h, --help      show this text.\n");

// The %1 is replaced only when the translated text still holds one, so texts without a placeholder
// pass through unchanged.
std::string Say(const QTranslator* Language, const char* Text, const std::string& Argument = std::string()) {
    QString text = TranslatedText(Language, "CommandLine", Text);
    if (text.contains(QLatin1String("%1"))) text = text.arg(QString::fromStdString(Argument));
    return text.toStdString();
}

// The value of an option given as "--name value" or "--name=value": false
// when Args[i] is not that option; Missing is set when the value is not
// there at all.
bool OptionValue(const std::vector<std::string>& Args, size_t& i, const std::string& Name, std::string& Value,
                 bool& Missing) {
    const std::string& arg = Args[i];
    Missing = false;
    if (arg == Name) {
        if (i + 1 >= Args.size()) {
            Missing = true;
            return true;
        }
        // The index moves onto the value so that the caller's loop skips it.
        Value = Args[++i];
        return true;
    }
    // rfind from position 0 is a prefix test: "--scan-to=a.pdf" matches, while "--scan-tox" does
    // not.
    if (arg.rfind(Name + "=", 0) != 0) return false;
    Value = arg.substr(Name.size() + 1);
    return true;
}

} // namespace

// Parsing stops at the first mistake, and fail returns the line marked caError with its message.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args, const QTranslator* Language) {
    TCommandLine line;
    const auto fail = [&](const char* Text, const std::string& Argument = std::string()) {
        line.Action = TCommandLine::caError;
        line.Error = Say(Language, Text, Argument);
        return line;
    };
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        // Help is answered as soon as it is met, and the arguments after it are not read; a bad
        // argument before it has already failed.
        if (arg == "--help" || arg == "-h") {
            line.Action = TCommandLine::caHelp;
            return line;
        }
        std::string value;
        bool missing = false;
        if (OptionValue(Args, i, "--scan-to", value, missing)) {
            // "--scan-to=" with nothing after the sign fails here as well.
            if (missing || value.empty()) return fail(kNeedsFile);
            if (line.Action == TCommandLine::caScanTo) return fail(kOnlyOnce);
            line.Action = TCommandLine::caScanTo;
            line.File = value;
            continue;
        }
        if (OptionValue(Args, i, "--set", value, missing)) {
            // Only the presence of '=' is checked here; the field name and value are judged by
            // SetIOParamsField below.
            if (missing || value.find('=') == std::string::npos) return fail(kSetNeeds);
            // Checked on a record of its own, so that a mistake is told
            // before anything starts.
            try {
                TIOParamsVals scratch;
                SetIOParamsField(scratch, value);
            } catch (const std::exception&) {
                return fail(kBadSet, value);
            }
            // The raw text is kept, and ApplySets runs it again on the real settings.
            line.Sets.push_back(value);
            continue;
        }
        if (arg == "--ocr" || arg.rfind("--ocr=", 0) == 0) {
            // The language is optional: a next word that is no option is it.
            if (arg != "--ocr") line.TextLanguage = arg.substr(6);
            else if (i + 1 < Args.size() && !Args[i + 1].empty() && Args[i + 1][0] != '-') line.TextLanguage = Args[++i];
            // "--ocr" with no language, or "--ocr=", falls back to the desktop's language.
            if (line.TextLanguage.empty()) line.TextLanguage = DefaultTextLanguage();
            continue;
        }
        return fail(kUnknown, arg);
    }
    if (!line.TextLanguage.empty()) {
        const std::string& file = line.File;
        // The extension test ignores case, so "scan.PDF" passes; size above 4 means a bare ".pdf"
        // does not pass.
        const bool pdf = file.size() > 4 && QString::fromStdString(file.substr(file.size() - 4)).toLower() == ".pdf";
        if (line.Action != TCommandLine::caScanTo || !pdf) return fail(kOcrNeedsPdf);
        const std::vector<std::string> installed = InstalledTextLanguages();
        // "ita+eng" is checked part by part, and the first part without installed data is named in
        // the error.
        for (const QString& part : QString::fromStdString(line.TextLanguage).split('+'))
            if (std::find(installed.begin(), installed.end(), part.toStdString()) == installed.end())
                return fail(kNoLanguageData, part.toStdString());
    }
    return line;
}

void ApplySets(const std::vector<std::string>& Sets, TIOParamsVals& Params) {
    // The fields are set in the order given, so a later assignment to the same field overrides an
    // earlier one; a throw leaves the fields before it already set.
    for (const std::string& assignment : Sets) SetIOParamsField(Params, assignment);
}

std::string UsageText(const QTranslator* Language) {
    return Say(Language, kUsage);
}

bool DisplayAvailable() {
    // Any one of the three variables being non-empty is enough.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}
