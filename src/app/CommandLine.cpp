#include "app/CommandLine.h"
#include "app/Language.h"
#include "RecordJson.h"
#include "formats/IOParams.h"

#include <QtGlobal>

#include <cstdlib>

namespace {

const char* const kNeedsFile = QT_TRANSLATE_NOOP("CommandLine", "--scan-to needs the name of the file to save the scan in");
const char* const kOnlyOnce = QT_TRANSLATE_NOOP("CommandLine", "--scan-to may be given only once");
const char* const kSetNeeds = QT_TRANSLATE_NOOP("CommandLine", "--set needs Field=Value after it");
const char* const kBadSet = QT_TRANSLATE_NOOP("CommandLine", "--set %1: no such field of the save settings, or a value it cannot take");
const char* const kUnknown = QT_TRANSLATE_NOOP("CommandLine", "unknown argument: %1");
const char* const kUsage = QT_TRANSLATE_NOOP("CommandLine",
    "Usage: pagora [--scan-to FILE [--set FIELD=VALUE]...]\n"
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
    "  -h, --help      show this text.\n");

std::string Say(const QTranslator* Language, const char* Text, const std::string& Argument = std::string()) {
    QString text = TranslatedText(Language, "CommandLine", Text);
    if (text.contains(QLatin1String("%1"))) text = text.arg(QString::fromStdString(Argument));
    return text.toStdString();
}

} // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& Args, const QTranslator* Language) {
    TCommandLine line;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        if (arg == "--help" || arg == "-h") {
            line.Action = TCommandLine::caHelp;
            return line;
        }
        if (arg == "--scan-to" || arg.rfind("--scan-to=", 0) == 0) {
            std::string file;
            if (arg == "--scan-to") {
                if (i + 1 >= Args.size()) {
                    line.Action = TCommandLine::caError;
                    line.Error = Say(Language, kNeedsFile);
                    return line;
                }
                file = Args[++i];
            } else {
                file = arg.substr(10);
            }
            if (file.empty() || line.Action == TCommandLine::caScanTo) {
                line.Action = TCommandLine::caError;
                line.Error = Say(Language, file.empty() ? kNeedsFile : kOnlyOnce);
                return line;
            }
            line.Action = TCommandLine::caScanTo;
            line.File = file;
            continue;
        }
        if (arg == "--set" || arg.rfind("--set=", 0) == 0) {
            std::string assignment;
            if (arg == "--set") {
                if (i + 1 >= Args.size()) {
                    line.Action = TCommandLine::caError;
                    line.Error = Say(Language, kSetNeeds);
                    return line;
                }
                assignment = Args[++i];
            } else {
                assignment = arg.substr(6);
            }
            // Checked on a record of its own, so that a mistake is told
            // before anything starts.
            try {
                TIOParamsVals scratch;
                SetRecordField(scratch, assignment);
            } catch (const std::exception&) {
                line.Action = TCommandLine::caError;
                line.Error = Say(Language, assignment.find('=') == std::string::npos ? kSetNeeds : kBadSet, assignment);
                return line;
            }
            line.Sets.push_back(assignment);
            continue;
        }
        line.Action = TCommandLine::caError;
        line.Error = Say(Language, kUnknown, arg);
        return line;
    }
    return line;
}

void ApplySets(const std::vector<std::string>& Sets, TIOParamsVals& Params) {
    for (const std::string& assignment : Sets) SetRecordField(Params, assignment);
}

std::string UsageText(const QTranslator* Language) {
    return Say(Language, kUsage);
}

bool DisplayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}
