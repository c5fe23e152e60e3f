#include "Clipboard.h"

#include "DibEncodings.h"
#include "ImageDib.h"
#include "PngDib.h"
#include "platform/Bitmap.h"
#include "platform/DibHeader.h"
#include "platform/LittleEndian.h"
#include "platform/LockedBlock.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The names programs publish BMP data under.
const char* const kBmpFormats[] = {"image/bmp", "image/x-bmp", "image/x-MS-bmp", "image/x-win-bitmap"};

bool DibHeaderLayout(const uint8_t* Dib, size_t Size, size_t& PixelOffset, size_t& PixelBytes);

HGLOBAL BlockOf(const uint8_t* Bytes, size_t Size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, Size);
    if (!block) return nullptr;
    TLockedBlock lock(block);
    std::memcpy(lock.Bytes(), Bytes, Size);
    return block;
}

// A BMP file's DIB, its pixels moved next to its colour table when the file
// leaves a gap between them; 0 for anything malformed.
HGLOBAL DibFromBmpFile(const QByteArray& File) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(File.constData());
    const size_t size = size_t(File.size());
    if (size < kBmpFileHeaderSize + 40 || bytes[0] != 'B' || bytes[1] != 'M') return nullptr;
    const uint8_t* dib = bytes + kBmpFileHeaderSize;
    const size_t dibSize = size - kBmpFileHeaderSize;
    size_t pixelOffset, pixelBytes;
    if (!DibHeaderLayout(dib, dibSize, pixelOffset, pixelBytes)) return nullptr;
    // The file header says where the rows are; a gap after the colour table
    // is allowed, an offset into it is not believed.
    const uint32_t offBits = GetLE32(bytes + 10);
    size_t filePixels = pixelOffset;
    if (offBits >= kBmpFileHeaderSize + pixelOffset) filePixels = offBits - kBmpFileHeaderSize;
    if (filePixels > dibSize || pixelBytes > dibSize - filePixels) return nullptr;
    if (filePixels == pixelOffset) return BlockOf(dib, pixelOffset + pixelBytes);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, pixelOffset + pixelBytes);
    if (!block) return nullptr;
    TLockedBlock lock(block);
    std::memcpy(lock.Bytes(), dib, pixelOffset);
    std::memcpy(lock.Bytes() + pixelOffset, dib + filePixels, pixelBytes);
    return block;
}

// Decodes image data of a named format: a PNG of the kinds programs put on
// the clipboard straight into the DIB, anything else through Qt's readers.
HGLOBAL DibFromEncoded(const QByteArray& Data, const QByteArray& Format) {
    HGLOBAL dib = nullptr;
    if (Format == "png" && DibOfPng(Data, dib)) return dib;
    return DibOfEncodedImage(Data, Format);
}

// What we put on the clipboard: one packed DIB, offered as a BMP file and as
// a PNG, both made by a worker from the moment of the copy.
class DibMimeData : public QMimeData {
public:
    explicit DibMimeData(HGLOBAL Dib)
        : FDib(Dib), FBytes(static_cast<const uint8_t*>(GlobalLock(Dib))),
          FEncodings(std::make_unique<TDibEncodings>(FBytes, GlobalSize(Dib))) {}
    ~DibMimeData() override {
        FEncodings.reset();
        GlobalUnlock(FDib);
        GlobalFree(FDib);
    }
    HGLOBAL Dib() const { return FDib; }

    QStringList formats() const override { return {QStringLiteral("image/png"), QStringLiteral("image/bmp")}; }
    bool hasFormat(const QString& MimeType) const override { return formats().contains(MimeType); }

protected:
    QVariant retrieveData(const QString& MimeType, QMetaType) const override {
        if (MimeType == QLatin1String("image/bmp")) return FEncodings->Bmp();
        if (MimeType == QLatin1String("image/png")) return FEncodings->Png();
        return {};
    }

private:
    HGLOBAL FDib;
    const uint8_t* FBytes; // locked for the worker as long as we live
    std::unique_ptr<TDibEncodings> FEncodings;
};

struct ClipboardState {
    bool Open = false;
    bool Emptied = false;
    HGLOBAL Pending = nullptr; // set since EmptyClipboard, published on close
    HGLOBAL Read = nullptr;    // what GetClipboardData gave
    bool ReadOwned = false;    // made for it, so released on close
    bool ReadDone = false;
};
ClipboardState& State() {
    static ClipboardState state;
    return state;
}

// Set when the clipboard's owner let a request run to Qt's timeout, cleared
// when the clipboard changes hands.
bool OwnerSilent = false;

QClipboard* SystemClipboard() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) return nullptr;
    QClipboard* clipboard = QGuiApplication::clipboard();
    static QPointer<QClipboard> watched;
    if (clipboard != watched) {
        watched = clipboard;
        QObject::connect(clipboard, &QClipboard::changed, clipboard, [](QClipboard::Mode Mode) {
            if (Mode == QClipboard::Clipboard) OwnerSilent = false;
        });
    }
    return clipboard;
}

// Qt's clipboard timeout is five seconds; an empty answer after four is
// taken for none.
constexpr qint64 kNoAnswerMs = 4000;

template <class F>
auto Asked(F Ask) {
    QElapsedTimer clock;
    clock.start();
    auto answer = Ask();
    if (answer.isEmpty() && clock.elapsed() >= kNoAnswerMs) OwnerSilent = true;
    return answer;
}

// Another program's data, asked for as a stalled owner allows: Qt gives up
// on a request after five seconds and gives nothing, and each question about
// the data (what formats, is there one, its bytes) is a new request. A
// request that came back empty after most of that wait is the owner not
// answering; nothing more is asked of it.
class ForeignData {
public:
    explicit ForeignData(const QMimeData* Data) : FData(Data) {}

    const QStringList& Formats() {
        if (!FFormatsRead && !OwnerSilent) {
            FFormatsRead = true;
            FFormats = Asked([this] { return FData->formats(); });
        }
        return FFormats;
    }
    bool HasFormat(const QString& Format) { return Formats().contains(Format); }
    QByteArray Data(const QString& Format) {
        if (OwnerSilent || !HasFormat(Format)) return {};
        return Asked([this, &Format] { return FData->data(Format); });
    }

private:
    const QMimeData* FData;
    QStringList FFormats;
    bool FFormatsRead = false;
};

HGLOBAL DibFromMimeData(const QMimeData* Data, bool& Owned) {
    Owned = false;
    if (!Data) return nullptr;
    if (const auto* own = dynamic_cast<const DibMimeData*>(Data)) return own->Dib();
    Owned = true;
    ForeignData foreign(Data);
    for (const char* format : kBmpFormats)
        if (HGLOBAL dib = DibFromBmpFile(foreign.Data(QLatin1String(format)))) return dib;
    // PNG first: it is what most programs offer and loses nothing.
    QStringList formats = foreign.Formats();
    std::stable_partition(formats.begin(), formats.end(), [](const QString& f) { return f == QLatin1String("image/png"); });
    for (const QString& format : formats) {
        if (!format.startsWith(QLatin1String("image/"))) continue;
        const QByteArray subtype = format.mid(6).toLatin1().toLower();
        if (subtype.contains("bmp") || subtype.contains("bitmap")) continue;
        const QByteArray data = foreign.Data(format);
        if (OwnerSilent) return nullptr;
        if (HGLOBAL dib = DibFromEncoded(data, subtype)) return dib;
    }
    // Qt's own image type, which only this process can put there. Qt also
    // claims it for other programs' encoded images, decoding them by its own
    // lenient rules; those were judged above and are not taken this way.
    for (const QString& format : formats)
        if (format.startsWith(QLatin1String("image/"))) return nullptr;
    if (!OwnerSilent && Data->hasImage()) return DibOfImage(qvariant_cast<QImage>(Data->imageData()));
    return nullptr;
}

} // namespace

namespace {

// PackedDibLayout without the check that the pixels fit.
bool DibHeaderLayout(const uint8_t* Dib, size_t Size, size_t& PixelOffset, size_t& PixelBytes) {
    PixelOffset = PixelBytes = 0;
    if (!Dib || Size < 40) return false;
    const TDibHeader header = ReadDibHeader(Dib);
    if (!header.Plausible(Size)) return false;
    const uint32_t headerSize = header.HeaderSize, c = header.Compression, colorsUsed = header.ColorsUsed;
    const int32_t w = header.Width, rawHeight = header.RawHeight;
    const int n = header.Bits;
    const int64_t h = rawHeight < 0 ? -int64_t(rawHeight) : rawHeight;
    const bool readable = ((n == 1 || n == 4 || n == 8 || n == 24) && c == 0) || ((n == 16 || n == 32) && (c == 0 || c == 3));
    if (!readable) return false;
    // The buffer it becomes: 1-bit for a 1-bit DIB, else 24-bit.
    if (size_t(RowBytes(w, n == 1 ? 1 : 24)) * uint64_t(h) > kMaxImageBytes) return false;
    if (size_t(RowBytes(w, n)) * uint64_t(h) > kMaxImageBytes * 2) return false;
    size_t tableOffset = headerSize;
    if (c == 3 && headerSize == 40) tableOffset += 12;
    uint64_t entries = colorsUsed;
    if (n <= 8) entries = (colorsUsed > 0 && colorsUsed < (1u << n)) ? colorsUsed : (1u << n);
    if (tableOffset > Size || entries > (Size - tableOffset) / 4) return false;
    PixelOffset = tableOffset + size_t(entries) * 4;
    PixelBytes = size_t(RowBytes(w, n)) * size_t(h);
    return true;
}

} // namespace

bool PackedDibLayout(const uint8_t* Dib, size_t Size, size_t& PixelOffset, size_t& PixelBytes) {
    return DibHeaderLayout(Dib, Size, PixelOffset, PixelBytes) && PixelBytes <= Size - PixelOffset;
}

bool OpenClipboard(void*) {
    ClipboardState& s = State();
    if (s.Open || !SystemClipboard()) return false;
    s = ClipboardState{};
    s.Open = true;
    return true;
}

bool CloseClipboard() {
    ClipboardState& s = State();
    if (!s.Open) return false;
    QClipboard* clipboard = SystemClipboard();
    if (s.Emptied && clipboard) {
        if (s.Pending)
            clipboard->setMimeData(new DibMimeData(s.Pending));
        else
            clipboard->clear();
        s.Pending = nullptr;
    }
    if (s.Pending) GlobalFree(s.Pending);
    if (s.ReadOwned) GlobalFree(s.Read);
    s = ClipboardState{};
    return true;
}

bool EmptyClipboard() {
    ClipboardState& s = State();
    if (!s.Open) return false;
    if (s.Pending) GlobalFree(s.Pending);
    if (s.ReadOwned) GlobalFree(s.Read);
    s.Pending = s.Read = nullptr;
    s.ReadOwned = s.ReadDone = false;
    s.Emptied = true;
    return true;
}

HGLOBAL SetClipboardData(unsigned uFormat, HGLOBAL hMem) {
    ClipboardState& s = State();
    if (!s.Open || !s.Emptied || uFormat != CF_DIB || !hMem) return nullptr;
    if (s.Pending && s.Pending != hMem) GlobalFree(s.Pending);
    s.Pending = hMem;
    return hMem;
}

HGLOBAL GetClipboardData(unsigned uFormat) {
    ClipboardState& s = State();
    if (!s.Open || uFormat != CF_DIB) return nullptr;
    if (s.Emptied) return s.Pending;
    if (!s.ReadDone) {
        s.ReadDone = true;
        QClipboard* clipboard = SystemClipboard();
        s.Read = clipboard ? DibFromMimeData(clipboard->mimeData(), s.ReadOwned) : nullptr;
    }
    return s.Read;
}

bool IsClipboardFormatAvailable(unsigned format) {
    if (format != CF_DIB) return false;
    ClipboardState& s = State();
    if (s.Open && s.Emptied) return s.Pending != nullptr;
    QClipboard* clipboard = SystemClipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data) return false;
    if (dynamic_cast<const DibMimeData*>(data)) return true;
    ForeignData foreign(data);
    for (const QString& f : foreign.Formats())
        if (f.startsWith(QLatin1String("image/"))) return true;
    return !OwnerSilent && data->hasImage();
}

bool ClipboardOwnerSilent() {
    SystemClipboard(); // watches for the clipboard changing hands from the first question on
    return OwnerSilent;
}
