#pragma once
// The forms a copied DIB is offered in to other programs: a BMP file and a
// PNG. A page scanned at 600 dpi takes a second or more to compress as PNG,
// so the encodings are made by a worker thread from the moment of the copy,
// and a program that asks before the PNG is done is kept waiting only
// briefly: past that, it gets the same pixels in a PNG whose data is stored
// without compression, made in a fraction of the time. Asking happens on the
// GUI thread (X11 wants its answer there and then), so that bound is what a
// window can freeze for when another program pastes straight after a copy.

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

class TDibEncodings {
public:
    // How long Png waits for the compressed PNG before it settles for the
    // stored one.
    static constexpr std::chrono::milliseconds kDefaultPatience{200};

    // Dib is a packed DIB that stays valid and unchanged until this object
    // is gone; the encoding starts at once.
    TDibEncodings(const uint8_t* Dib, size_t Size, std::chrono::milliseconds PngPatience = kDefaultPatience);
    // Abandons an encoding in flight; returns as soon as the worker has seen it.
    ~TDibEncodings();
    TDibEncodings(const TDibEncodings&) = delete;
    TDibEncodings& operator=(const TDibEncodings&) = delete;

    // Empty when the DIB is not one we write (see PngOfDib).
    QByteArray Bmp();
    QByteArray Png();
    // Whether the compressed PNG is ready (until then Png may give the stored one).
    bool PngCompressed();

private:
    void Run();

    const uint8_t* FDib;
    size_t FSize;
    std::chrono::milliseconds FPatience;
    std::mutex FLock;
    std::condition_variable FDone;
    QByteArray FBmp, FPng, FStoredPng;
    bool FBmpDone = false, FPngDone = false;
    std::atomic<bool> FAbandoned{false};
    std::thread FWorker;
};

// A BMP file of a packed DIB: the 14-byte file header, then the DIB.
QByteArray BmpFileOfDib(const uint8_t* Dib, size_t Size);
// A PNG of a 1-bit or 24-bit packed DIB (the ones BufferToDib makes), at
// zlib's fastest level; empty for any other DIB, or when Abandoned turns
// true while it is made. Written with zlib alone, not Qt's image writer:
// the worker may still run while the application's statics are torn down.
QByteArray PngOfDib(const uint8_t* Dib, size_t Size, const std::atomic<bool>* Abandoned = nullptr);
// The same pixels as a PNG whose image data is stored, not compressed: as
// large as the pixels, and made at the speed of a copy.
QByteArray StoredPngOfDib(const uint8_t* Dib, size_t Size);
