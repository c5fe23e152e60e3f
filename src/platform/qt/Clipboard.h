#pragma once
// The system clipboard with the Windows meaning (open, empty, set and get a
// device-independent bitmap, ask what is there, close), over QClipboard.
//
// A CF_DIB we set goes out as image/bmp (a BMP file: file header and the
// packed DIB) and as image/png, so that other programs paste it; the PNG is
// made off the GUI thread and the BMP copied from the DIB only when asked
// (DibEncodings.h), so a large copy returns at once and is held once.
// Reading gives CF_DIB from image/bmp, or else from any image the clipboard
// holds (PNG, JPEG, Qt's own image), converted to a 24-bit packed DIB.
// Whatever another program put there is untrusted: a DIB that does not fit
// its block, claims more than 1 GiB of pixels or uses a layout we do not
// read, and an image that fails to decode, give no data at all.
//
// GUI thread only. The clipboard is shared with other processes, so a
// caller holds it open only for the span of one operation.

#include "platform/GlobalMemory.h"

#include <cstddef>
#include <cstdint>

constexpr unsigned CF_DIB = 8;

// False when it is open already or there is no GUI application to reach it.
bool OpenClipboard(void* hWndNewOwner);
// Publishes what was set since EmptyClipboard, and releases any data read.
bool CloseClipboard();
// Takes the clipboard over: what was there is gone when it closes.
bool EmptyClipboard();
// The block belongs to the clipboard from then on; gives it back, or 0 (the
// caller keeps the block) when the clipboard is not open and emptied or the
// format is not CF_DIB.
HGLOBAL SetClipboardData(unsigned uFormat, HGLOBAL hMem);
// A packed DIB of what the clipboard holds, or 0. The block stays the
// clipboard's and is valid until CloseClipboard.
HGLOBAL GetClipboardData(unsigned uFormat);
// Whether the format can be had (for CF_DIB: any image at all; whether its
// data is usable shows only when it is read).
bool IsClipboardFormatAvailable(unsigned format);
// Whether the program holding the clipboard left a request unanswered. Qt
// waits five seconds for each answer and asks afresh at every question, so
// such an owner is not asked again until the clipboard changes hands: the
// clipboard then reads as holding nothing.
bool ClipboardOwnerSilent();

// The layout of a packed DIB as DibToBuffer reads it: where its pixels start
// and how many bytes they take. False for anything it would not read whole:
// a header that lies about its size, no width or height, an unknown bit
// count or compression, more than 1 GiB of image, or pixels past Size.
bool PackedDibLayout(const uint8_t* Dib, size_t Size, size_t& PixelOffset, size_t& PixelBytes);
