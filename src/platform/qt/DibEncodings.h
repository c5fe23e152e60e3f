#pragma once
// The forms a copied DIB is offered in to other programs: a BMP file and a
// PNG. A page scanned at 600 dpi takes a second or more to compress as PNG,
// so a worker thread makes it from the moment of the copy. A program that
// asks before it is done waits for it only briefly, and past that gets the
// same pixels in a PNG whose data is stored without compression, made at the
// speed of a copy by a second worker started when the first such request
// comes, so that it is ready by the time the brief wait ends. Asking happens
// on the GUI thread (X11 wants its answer there and then), and no encoding is
// ever made there: what a window can freeze for when another program pastes
// straight after a copy is the longer of that brief wait and the stored
// PNG's time. The BMP file is the DIB behind a 14-byte header: it is copied
// from the DIB when a program asks for it.
//
// So the clipboard holds a page once more than the image does (the DIB) and
// its compressed PNG; a BMP, and a stored PNG, only while they are wanted.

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

    // Made when asked, at the speed of a copy; empty for a malformed DIB.
    QByteArray Bmp() const;
    // Empty when the DIB is not one we write (see PngOfDib).
    QByteArray Png();
    // Whether the compressed PNG is ready (until then Png may give the stored one).
    bool PngCompressed();

private:
    void Run();
    void MakeStoredPng();

    const uint8_t* FDib;
    size_t FSize;
    std::chrono::milliseconds FPatience;
    std::mutex FLock;
    std::condition_variable FDone;
    QByteArray FPng, FStoredPng;
    bool FStoredStarted = false, FStoredDone = false, FPngDone = false;
    std::atomic<bool> FAbandoned{false};
    std::thread FWorker, FStoredWorker;
};

// A BMP file of a packed DIB: the 14-byte file header, then the DIB.
QByteArray BmpFileOfDib(const uint8_t* Dib, size_t Size);
// A PNG of a 1-bit or 24-bit packed DIB (the ones BufferToDib makes), at
// zlib's fastest level; empty for any other DIB, or when Abandoned turns
// true while it is made. Written with zlib alone, not Qt's image writer:
// the worker may still run while the application's statics are torn down.
QByteArray PngOfDib(const uint8_t* Dib, size_t Size, const std::atomic<bool>* Abandoned = nullptr);
// The same pixels as a PNG whose image data is stored, not compressed: as
// large as the pixels, and made at the speed of a copy; empty as PngOfDib is.
QByteArray StoredPngOfDib(const uint8_t* Dib, size_t Size, const std::atomic<bool>* Abandoned = nullptr);
