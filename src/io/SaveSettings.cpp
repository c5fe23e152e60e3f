/*
 * Keeps the save parameters between sessions in a JSON object in the user's configuration
 * directory. LoadSaveSettings copies a key into the record only when its JSON type and value fit
 * the field, so a damaged or hand-edited file changes only what it holds validly; it returns how
 * many fields it set. StoreSaveSettings writes only one page's keys, merged into the object
 * already on disk, so settings stored from the other pages stay there. Both get the path from
 * SaveSettingsFile, which is worked out from XDG_CONFIG_HOME or HOME on every call.
 */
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
#include <sys/stat.h>

namespace {

// Far more than the few hundred bytes the file holds; a larger one is not ours.
constexpr qint64 kMostRead = 64 * 1024;

// With XDG_CONFIG_HOME set to "/cfg" the result is "/cfg". With it unset or relative and HOME
// "/home/u", it is "/home/u/.config". With HOME unset or empty too, it is "./.config", relative to
// the working directory.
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
    // A missing, unreadable or too large file gives an empty object. A document that is not an
    // object, such as an array or invalid JSON, gives one too, so callers get no keys either way.
    if (!bytes) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(*bytes));
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Six upper-case hex digits, red first: red 255, green 128, blue 0 gives "FF8000", the form
// TakeColor reads back.
QString ColorText(const TColorTriple& c) {
    return QString::asprintf("%02X%02X%02X", c.rgbtRed, c.rgbtGreen, c.rgbtBlue);
}

// Each Take... sets Field from the key when it holds a value in range.
template <typename T> bool TakeInt(const QJsonObject& o, const char* Key, int Min, int Max, T& Field) {
    const QJsonValue v = o.value(QLatin1String(Key));
    if (!v.isDouble()) return false;
    const double d = v.toDouble();
    // The round trip through qint64 rejects fractions: 75.0 is taken for JpegQuality, 75.5 and 101
    // are not. Each helper returns true only when it wrote the field, and LoadSaveSettings counts
    // those true values.
    if (d != double(qint64(d)) || d < Min || d > Max) return false;
    Field = T(qint64(d));
    return true;
}

bool TakeBool(const QJsonObject& o, const char* Key, bool& Field) {
    const QJsonValue v = o.value(QLatin1String(Key));
    // Only JSON true or false count; 1 or "true" leave the field as it was.
    if (!v.isBool()) return false;
    Field = v.toBool();
    return true;
}

bool TakeText(const QJsonObject& o, const char* Key, std::string& Field) {
    const QJsonValue v = o.value(QLatin1String(Key));
    // Any string is taken, the empty one included, so a stored blank name clears the field.
    if (!v.isString()) return false;
    Field = v.toString().toStdString();
    return true;
}

bool TakeColor(const QJsonObject& o, const char* Key, TColorTriple& Field) {
    // A missing or non-string key converts to empty text, which fails the length test below.
    const QString text = o.value(QLatin1String(Key)).toString();
    bool ok = false;
    const uint rgb = text.toUInt(&ok, 16);
    // Both tests must pass: exactly six characters, all of them hex. "FF8000" gives 0xFF8000,
    // which is split into bytes from the lowest up and placed in the triple's fields in
    // declaration order.
    if (text.size() != 6 || !ok) return false;
    Field = TColorTriple{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
    return true;
}

// The depth the BMP, PCX, TIFF and GIF pages write, taken only as a pair
// that one of them can give.
bool TakeDepth(const QJsonObject& o, TIOParamsVals& p) {
    int32_t bits = 0, samples = 0;
    // Both keys must be present and in range before anything is written, so the record never gets
    // half a depth.
    if (!TakeInt(o, "BitsPerSample", 1, 16, bits) || !TakeInt(o, "SamplesPerPixel", 1, 3, samples)) return false;
    // One sample may have 1 to 8 bits or 16; three samples only 5 or 8. So 5 by 3, BMP's "65536",
    // is taken, while 16 by 3 and any two-sample pair are refused.
    const bool plausible = samples == 1 ? (bits <= 8 || bits == 16) : samples == 3 && (bits == 5 || bits == 8);
    if (!plausible) return false;
    p.BitsPerSample = bits;
    p.SamplesPerPixel = samples;
    return true;
}

// The bounds for fields that have no narrower range; TakeInt's Min and Max are ints, so these
// admit any value an int field can hold.
constexpr int kMaxInt = INT_MAX, kMinInt = INT_MIN;

} // namespace

std::string SaveSettingsFile() { return ConfigHome() + "/pagora/save-settings.json"; }

// Keys that are absent or refused leave the caller's values in p, so defaults set beforehand
// survive. The depth pair counts as two, so a file with every key valid returns 28.
int LoadSaveSettings(TIOParamsVals& p) {
    const QJsonObject o = ReadObject(SaveSettingsFile());
    int n = 0;
    n += TakeInt(o, "JpegQuality", 0, 100, p.JpegQuality);
    n += TakeInt(o, "JpegColorSpace", 0, 1, p.JpegColorSpace);
    n += TakeInt(o, "JpegDCTMethod", 0, 2, p.JpegDCTMethod);
    n += TakeBool(o, "JpegOptimalHuffman", p.JpegOptimalHuffman);
    n += TakeInt(o, "JpegSmoothing", 0, 100, p.JpegSmoothing);
    n += TakeBool(o, "JpegProgressive", p.JpegProgressive);
    n += TakeInt(o, "BmpCompression", 0, 1, p.BmpCompression);
    n += TakeInt(o, "PcxCompression", 0, 1, p.PcxCompression);
    n += TakeDepth(o, p) ? 2 : 0;
    n += TakeInt(o, "TiffCompression", 0, 8, p.TiffCompression);
    n += TakeInt(o, "TiffPhotometric", 0, 7, p.TiffPhotometric);
    n += TakeInt(o, "TiffImageIndex", 0, 1000, p.TiffImageIndex);
    n += TakeInt(o, "TiffXPos", kMinInt, kMaxInt, p.TiffXPos);
    n += TakeInt(o, "TiffYPos", kMinInt, kMaxInt, p.TiffYPos);
    n += TakeText(o, "TiffDocumentName", p.TiffDocumentName);
    n += TakeText(o, "TiffImageDescription", p.TiffImageDescription);
    n += TakeText(o, "TiffPageName", p.TiffPageName);
    n += TakeInt(o, "TiffPageNumber", kMinInt, kMaxInt, p.TiffPageNumber);
    n += TakeInt(o, "TiffPageCount", kMinInt, kMaxInt, p.TiffPageCount);
    n += TakeInt(o, "GifImageIndex", 0, 1000, p.GifImageIndex);
    n += TakeInt(o, "GifXPos", kMinInt, kMaxInt, p.GifXPos);
    n += TakeInt(o, "GifYPos", kMinInt, kMaxInt, p.GifYPos);
    n += TakeInt(o, "GifDelayTime", kMinInt, kMaxInt, p.GifDelayTime);
    n += TakeBool(o, "GifTransparent", p.GifTransparent);
    n += TakeColor(o, "GifTranspColor", p.GifTranspColor);
    n += TakeBool(o, "GifInterlaced", p.GifInterlaced);
    n += TakeColor(o, "GifBackground", p.GifBackground);
    return n;
}

bool StoreSaveSettings(TPreviewPage Page, const TIOParamsVals& p) {
    const std::string name = SaveSettingsFile();
    // Through a link, the file it leads to is read and replaced; anything but
    // a regular file there stays as it is.
    struct stat st {};
    // stat follows a symbolic link, so a link to a regular file passes and its target is the one
    // replaced. A directory or device at the path returns false without writing anything.
    const bool exists = ::stat(name.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return false;

    // An existing file that does not parse to an object gives an empty object, so what is written
    // then holds only this page's keys.
    QJsonObject o = exists ? ReadObject(name) : QJsonObject();
    // TIFF, GIF, BMP and PCX all store the same two depth keys, so the file keeps one depth, the
    // one from the page stored last, just as the record holds one.
    auto depth = [&] {
        o[QStringLiteral("BitsPerSample")] = p.BitsPerSample;
        o[QStringLiteral("SamplesPerPixel")] = p.SamplesPerPixel;
    };
    switch (Page) {
    case ppJpeg:
        o[QStringLiteral("JpegQuality")] = p.JpegQuality;
        o[QStringLiteral("JpegColorSpace")] = p.JpegColorSpace;
        o[QStringLiteral("JpegDCTMethod")] = p.JpegDCTMethod;
        o[QStringLiteral("JpegOptimalHuffman")] = p.JpegOptimalHuffman;
        o[QStringLiteral("JpegSmoothing")] = p.JpegSmoothing;
        o[QStringLiteral("JpegProgressive")] = p.JpegProgressive;
        break;
    case ppTiff:
        o[QStringLiteral("TiffCompression")] = p.TiffCompression;
        o[QStringLiteral("TiffPhotometric")] = p.TiffPhotometric;
        depth();
        o[QStringLiteral("TiffImageIndex")] = p.TiffImageIndex;
        o[QStringLiteral("TiffXPos")] = p.TiffXPos;
        o[QStringLiteral("TiffYPos")] = p.TiffYPos;
        o[QStringLiteral("TiffDocumentName")] = QString::fromStdString(p.TiffDocumentName);
        o[QStringLiteral("TiffImageDescription")] = QString::fromStdString(p.TiffImageDescription);
        o[QStringLiteral("TiffPageName")] = QString::fromStdString(p.TiffPageName);
        o[QStringLiteral("TiffPageNumber")] = p.TiffPageNumber;
        o[QStringLiteral("TiffPageCount")] = p.TiffPageCount;
        break;
    case ppGif:
        depth();
        o[QStringLiteral("GifInterlaced")] = p.GifInterlaced;
        o[QStringLiteral("GifImageIndex")] = p.GifImageIndex;
        o[QStringLiteral("GifXPos")] = p.GifXPos;
        o[QStringLiteral("GifYPos")] = p.GifYPos;
        o[QStringLiteral("GifDelayTime")] = p.GifDelayTime;
        o[QStringLiteral("GifTransparent")] = p.GifTransparent;
        // Colours are stored as hex text, not numbers, so TakeColor's six-digit check can read
        // them back.
        o[QStringLiteral("GifTranspColor")] = ColorText(p.GifTranspColor);
        o[QStringLiteral("GifBackground")] = ColorText(p.GifBackground);
        break;
    case ppBmp:
        o[QStringLiteral("BmpCompression")] = p.BmpCompression;
        depth();
        break;
    case ppPcx:
        o[QStringLiteral("PcxCompression")] = p.PcxCompression;
        depth();
        break;
    }

    // Written beside the file and renamed over it: a crash midway leaves the
    // old settings, never half a file.
    return WriteConfigFile(name, QJsonDocument(o).toJson().toStdString()).empty();
}
