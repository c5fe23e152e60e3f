#include "SaveSettings.h"

#include "platform/ConfigFile.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <climits>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <variant>
#include <sys/stat.h>

namespace {

// Far more than the few hundred bytes the file holds; a larger one is not ours.
constexpr qint64 kMostRead = 64 * 1024;

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Relative paths are invalid there and are ignored, as the desktop does.
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config";
}

QJsonObject ReadObject(const std::string& File) {
    // A pipe or device under that name is not read: it could block or never end.
    const std::optional<std::string> bytes = ReadConfigFile(File, kMostRead);
    if (!bytes) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(*bytes));
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString ColorText(const TColorTriple& c) {
    return QString::asprintf("%02X%02X%02X", c.rgbtRed, c.rgbtGreen, c.rgbtBlue);
}

// Each Take... sets Field from the key when it holds a value in range.
template <typename T> bool TakeInt(const QJsonObject& o, const char* Key, int Min, int Max, T& Field) {
    const QJsonValue v = o.value(QLatin1String(Key));
    if (!v.isDouble()) return false;
    const double d = v.toDouble();
    if (d != double(qint64(d)) || d < Min || d > Max) return false;
    Field = T(qint64(d));
    return true;
}

bool TakeBool(const QJsonObject& o, const char* Key, bool& Field) {
    const QJsonValue v = o.value(QLatin1String(Key));
    if (!v.isBool()) return false;
    Field = v.toBool();
    return true;
}

bool TakeText(const QJsonObject& o, const char* Key, std::string& Field) {
    const QJsonValue v = o.value(QLatin1String(Key));
    if (!v.isString()) return false;
    Field = v.toString().toStdString();
    return true;
}

bool TakeColor(const QJsonObject& o, const char* Key, TColorTriple& Field) {
    const QString text = o.value(QLatin1String(Key)).toString();
    bool ok = false;
    const uint rgb = text.toUInt(&ok, 16);
    if (text.size() != 6 || !ok) return false;
    Field = TColorTriple{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
    return true;
}

// The depth the BMP, PCX, TIFF and GIF pages write, taken only as a pair
// that one of them can give.
bool TakeDepth(const QJsonObject& o, TIOParamsVals& p) {
    int32_t bits = 0, samples = 0;
    if (!TakeInt(o, "BitsPerSample", 1, 16, bits) || !TakeInt(o, "SamplesPerPixel", 1, 3, samples)) return false;
    const bool plausible = samples == 1 ? (bits <= 8 || bits == 16) : samples == 3 && (bits == 5 || bits == 8);
    if (!plausible) return false;
    p.BitsPerSample = bits;
    p.SamplesPerPixel = samples;
    return true;
}

constexpr int kMaxInt = INT_MAX, kMinInt = INT_MIN;

// The record's bits per sample and samples per pixel, kept as one setting.
struct TDepthPair {};

using TField = std::variant<int32_t TIOParamsVals::*, uint8_t TIOParamsVals::*, bool TIOParamsVals::*,
                            std::string TIOParamsVals::*, TColorTriple TIOParamsVals::*, TDepthPair>;

// Pages as bits: which pages' OK writes a setting.
constexpr unsigned PageBit(TPreviewPage Page) { return 1u << Page; }
constexpr unsigned kJpeg = PageBit(ppJpeg), kTiff = PageBit(ppTiff), kGif = PageBit(ppGif), kBmp = PageBit(ppBmp),
                   kPcx = PageBit(ppPcx);

// One remembered setting: its key in the file (the depth's are
// BitsPerSample and SamplesPerPixel), the pages that write it, the field,
// and for numbers the range a read takes.
struct TSetting {
    const char* Key;
    unsigned Pages;
    TField Field;
    int Min = 0, Max = 0;
};

// Every setting the file keeps, read and written by this one list.
const TSetting kSettings[] = {
    {"JpegQuality", kJpeg, &TIOParamsVals::JpegQuality, 0, 100},
    {"JpegColorSpace", kJpeg, &TIOParamsVals::JpegColorSpace, 0, 1},
    {"JpegDCTMethod", kJpeg, &TIOParamsVals::JpegDCTMethod, 0, 2},
    {"JpegOptimalHuffman", kJpeg, &TIOParamsVals::JpegOptimalHuffman},
    {"JpegSmoothing", kJpeg, &TIOParamsVals::JpegSmoothing, 0, 100},
    {"JpegProgressive", kJpeg, &TIOParamsVals::JpegProgressive},
    {"BmpCompression", kBmp, &TIOParamsVals::BmpCompression, 0, 1},
    {"PcxCompression", kPcx, &TIOParamsVals::PcxCompression, 0, 1},
    {"BitsPerSample", kTiff | kGif | kBmp | kPcx, TDepthPair{}},
    {"TiffCompression", kTiff, &TIOParamsVals::TiffCompression, 0, 8},
    {"TiffPhotometric", kTiff, &TIOParamsVals::TiffPhotometric, 0, 7},
    {"TiffImageIndex", kTiff, &TIOParamsVals::TiffImageIndex, 0, 1000},
    {"TiffXPos", kTiff, &TIOParamsVals::TiffXPos, kMinInt, kMaxInt},
    {"TiffYPos", kTiff, &TIOParamsVals::TiffYPos, kMinInt, kMaxInt},
    {"TiffDocumentName", kTiff, &TIOParamsVals::TiffDocumentName},
    {"TiffImageDescription", kTiff, &TIOParamsVals::TiffImageDescription},
    {"TiffPageName", kTiff, &TIOParamsVals::TiffPageName},
    {"TiffPageNumber", kTiff, &TIOParamsVals::TiffPageNumber, kMinInt, kMaxInt},
    {"TiffPageCount", kTiff, &TIOParamsVals::TiffPageCount, kMinInt, kMaxInt},
    {"GifImageIndex", kGif, &TIOParamsVals::GifImageIndex, 0, 1000},
    {"GifXPos", kGif, &TIOParamsVals::GifXPos, kMinInt, kMaxInt},
    {"GifYPos", kGif, &TIOParamsVals::GifYPos, kMinInt, kMaxInt},
    {"GifDelayTime", kGif, &TIOParamsVals::GifDelayTime, kMinInt, kMaxInt},
    {"GifTransparent", kGif, &TIOParamsVals::GifTransparent},
    {"GifTranspColor", kGif, &TIOParamsVals::GifTranspColor},
    {"GifInterlaced", kGif, &TIOParamsVals::GifInterlaced},
    {"GifBackground", kGif, &TIOParamsVals::GifBackground},
};

// How many of the record's fields the setting took from the file.
int TakeSetting(const QJsonObject& o, const TSetting& s, TIOParamsVals& p) {
    return std::visit(
        [&](auto field) -> int {
            using T = decltype(field);
            if constexpr (std::is_same_v<T, TDepthPair>) return TakeDepth(o, p) ? 2 : 0;
            else if constexpr (std::is_same_v<T, bool TIOParamsVals::*>) return TakeBool(o, s.Key, p.*field);
            else if constexpr (std::is_same_v<T, std::string TIOParamsVals::*>) return TakeText(o, s.Key, p.*field);
            else if constexpr (std::is_same_v<T, TColorTriple TIOParamsVals::*>) return TakeColor(o, s.Key, p.*field);
            else return TakeInt(o, s.Key, s.Min, s.Max, p.*field);
        },
        s.Field);
}

void PutSetting(QJsonObject& o, const TSetting& s, const TIOParamsVals& p) {
    const QString key = QLatin1String(s.Key);
    std::visit(
        [&](auto field) {
            using T = decltype(field);
            if constexpr (std::is_same_v<T, TDepthPair>) {
                o[QStringLiteral("BitsPerSample")] = p.BitsPerSample;
                o[QStringLiteral("SamplesPerPixel")] = p.SamplesPerPixel;
            } else if constexpr (std::is_same_v<T, bool TIOParamsVals::*>) {
                o[key] = p.*field;
            } else if constexpr (std::is_same_v<T, std::string TIOParamsVals::*>) {
                o[key] = QString::fromStdString(p.*field);
            } else if constexpr (std::is_same_v<T, TColorTriple TIOParamsVals::*>) {
                o[key] = ColorText(p.*field);
            } else {
                o[key] = int(p.*field);
            }
        },
        s.Field);
}

} // namespace

std::string SaveSettingsFile() { return ConfigHome() + "/pagora/save-settings.json"; }

int LoadSaveSettings(TIOParamsVals& p) {
    const QJsonObject o = ReadObject(SaveSettingsFile());
    int n = 0;
    for (const TSetting& s : kSettings) n += TakeSetting(o, s, p);
    return n;
}

namespace {

// Puts what Change sets into the file, keeping every other key it holds.
template <typename F> bool UpdateSaveSettings(F Change) {
    const std::string name = SaveSettingsFile();
    // Through a link, the file it leads to is read and replaced; anything but
    // a regular file there stays as it is.
    struct stat st {};
    const bool exists = ::stat(name.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return false;

    QJsonObject o = exists ? ReadObject(name) : QJsonObject();
    Change(o);

    // Written beside the file and renamed over it: a crash midway leaves the
    // old settings, never half a file.
    return WriteConfigFile(name, QJsonDocument(o).toJson().toStdString()).empty();
}

} // namespace

bool StoreSaveSettings(TPreviewPage Page, const TIOParamsVals& p) {
    return UpdateSaveSettings([&](QJsonObject& o) {
        for (const TSetting& s : kSettings)
            if (s.Pages & PageBit(Page)) PutSetting(o, s, p);
    });
}

TPdfTextChoice LoadPdfTextChoice() {
    const QJsonObject o = ReadObject(SaveSettingsFile());
    TPdfTextChoice choice;
    TakeBool(o, "PdfSearchable", choice.Searchable);
    TakeText(o, "PdfTextLanguage", choice.Language);
    return choice;
}

bool StorePdfTextChoice(const TPdfTextChoice& Choice) {
    return UpdateSaveSettings([&](QJsonObject& o) {
        o[QStringLiteral("PdfSearchable")] = Choice.Searchable;
        o[QStringLiteral("PdfTextLanguage")] = QString::fromStdString(Choice.Language);
    });
}
