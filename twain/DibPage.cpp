#include "DibPage.h"

#include "platform/Bitmap.h"
#include "platform/DibHeader.h"
#include "platform/LittleEndian.h"
#include "platform/RgbSwap.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr size_t kInfoHeaderBytes = 40;
// Bytes handed out for data past the announced lines, which is dropped.
constexpr size_t kScratchBytes = 4096;

uint32_t PixelsPerMetre(double Dpi) {
    if (!(Dpi > 0) || Dpi > 1e6) return 0;
    return uint32_t(Dpi / 0.0254 + 0.5);
}

// SANE gives 16-bit samples in the machine's own byte order.
uint8_t High(const uint8_t* Sample) {
    uint16_t v;
    std::memcpy(&v, Sample, 2);
    return uint8_t(v >> 8);
}

size_t RowDataBytes(int Width, int BitCount) { return (size_t(Width) * size_t(BitCount) + 7) / 8; }

void SwapBytes(uint8_t* A, uint8_t* B, size_t Size) {
    uint8_t held[4096];
    while (Size > 0) {
        const size_t n = std::min(Size, sizeof held);
        std::memcpy(held, A, n);
        std::memcpy(A, B, n);
        std::memcpy(B, held, n);
        A += n;
        B += n;
        Size -= n;
    }
}

} // namespace

TDibPage::TDibPage(double DpiX, double DpiY, size_t ReadBytes) : FDpiX(DpiX), FDpiY(DpiY), FReadBytes(ReadBytes) {}

TDibPage::~TDibPage() {
    if (FBlock) {
        GlobalUnlock(FBlock);
        GlobalFree(FBlock);
    }
}

std::string TDibPage::BeginFrame(const SANE_Parameters& Params) {
    FInFrame = false;
    Kind kind;
    int channel = 0;
    std::string error = ReadFrameKind(Params, kind, channel);
    if (error.empty()) error = CheckFrameParameters(Params, kind);
    if (error.empty()) error = FLaidOut ? CheckLaterFrame(Params, kind) : LayOut(Params, kind);
    if (!error.empty()) return error;
    StartFrame(Params, kind, channel);
    return std::string();
}

std::string TDibPage::ReadFrameKind(const SANE_Parameters& Params, Kind& FrameKind, int& Channel) {
    // A backend may send a frame kind newer than ours: read it as the number
    // it is, since a value outside the enumeration cannot be held by it.
    int format;
    static_assert(sizeof format == sizeof Params.format);
    std::memcpy(&format, &Params.format, sizeof format);
    switch (format) {
    case SANE_FRAME_GRAY: FrameKind = Kind::Gray; break;
    case SANE_FRAME_RGB: FrameKind = Kind::Rgb; break;
    case SANE_FRAME_RED: FrameKind = Kind::Channel, Channel = 2; break;
    case SANE_FRAME_GREEN: FrameKind = Kind::Channel, Channel = 1; break;
    case SANE_FRAME_BLUE: FrameKind = Kind::Channel, Channel = 0; break;
    default: return "The scanner sends its image in a form that cannot be taken.";
    }
    return std::string();
}

std::string TDibPage::CheckFrameParameters(const SANE_Parameters& Params, Kind FrameKind) {
    const int depth = Params.depth;
    if (depth != 1 && depth != 8 && depth != 16) return "The scanner sends a sample depth that cannot be taken.";
    if (depth == 1 && FrameKind != Kind::Gray) return "The scanner sends one-bit colour, which cannot be taken.";
    if (Params.pixels_per_line <= 0 || Params.lines == 0 || Params.lines < -1)
        return "The scanner announced an empty image.";
    const int samples = FrameKind == Kind::Rgb ? 3 : 1;
    const uint64_t needed = (uint64_t(Params.pixels_per_line) * uint64_t(samples) * uint64_t(depth) + 7) / 8;
    // Devices pad their lines a little at most; a line announced far longer
    // than its pixels would only make us hold memory for nothing.
    if (Params.bytes_per_line <= 0 || uint64_t(Params.bytes_per_line) < needed ||
        uint64_t(Params.bytes_per_line) > 2 * needed + 65536)
        return "The scanner announced inconsistent image parameters.";
    return std::string();
}

std::string TDibPage::LayOut(const SANE_Parameters& Params, Kind FrameKind) {
    const int bitCount = FrameKind == Kind::Gray ? (Params.depth == 1 ? 1 : 8) : 24;
    // The page is taken only if the application can hold it.
    const uint64_t stride = uint64_t(RowBytes(Params.pixels_per_line, bitCount));
    if (stride > kMaxImageBytes || (Params.lines > 0 && stride * uint64_t(Params.lines) > kMaxImageBytes))
        return "The page is too large to be taken.";
    FWidth = Params.pixels_per_line;
    FHeight = Params.lines;
    FBitCount = bitCount;
    FStride = size_t(stride);
    FHeaderBytes = kInfoHeaderBytes + (bitCount == 8 ? 256 * 4 : bitCount == 1 ? 2 * 4 : 0);
    const int frames = FrameKind == Kind::Channel ? 3 : 1;
    FBytesExpected = FHeight > 0 ? int64_t(Params.bytes_per_line) * FHeight * frames : -1;
    if (FHeight > 0) {
        const size_t bytes = FHeaderBytes + FStride * size_t(FHeight);
        FBlock = GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (!FBlock) return "There is not enough memory for the page.";
        // A page's block is mapped on large pages where the kernel has
        // them (GlobalAlloc does so for blocks of its size).
        auto* base = static_cast<uint8_t*>(GlobalLock(FBlock));
        FBits = base + FHeaderBytes;
    }
    FLaidOut = true;
    return std::string();
}

std::string TDibPage::CheckLaterFrame(const SANE_Parameters& Params, Kind FrameKind) const {
    // Only the later frames of a three-pass page follow a first one.
    if (FrameKind != Kind::Channel || FBitCount != 24 || Params.pixels_per_line != FWidth ||
        (FHeight > 0 && Params.lines != FHeight))
        return "The scanner changed the image between its frames.";
    return std::string();
}

void TDibPage::StartFrame(const SANE_Parameters& Params, Kind FrameKind, int Channel) {
    ++FFramesSeen;
    FKind = FrameKind;
    FChannel = Channel;
    FDepth = Params.depth;
    FLineBytes = size_t(Params.bytes_per_line);
    FFilled = 0;
    FRow = 0;
    // 8-bit and 1-bit lines that fit in a DIB row are read into the row and
    // turned into DIB order there; the rest pass through one line of memory.
    FDirect = FHeight > 0 && FrameKind != Kind::Channel && FDepth != 16 && FLineBytes <= FStride;
    if (!FDirect) FLine.assign(FLineBytes, 0);
    // Lines as long as the DIB's rows are read several at a time, into the
    // rows they will occupy; see Room.
    FBatchRows = FDirect && FLineBytes == FStride ? int(std::min<size_t>(INT32_MAX, std::max<size_t>(1, FReadBytes / FStride))) : 1;
    FBatchDone = 0;
    FInFrame = true;
}

uint8_t* TDibPage::RowAt(int Row) {
    if (FHeight > 0) return FBits + size_t(FHeight - 1 - Row) * FStride;
    return FGrowing.data() + size_t(Row) * FStride;
}

int TDibPage::Batch() const {
    if (FBatchRows <= 1 || FHeight <= 0 || FRow >= FHeight) return 1;
    return std::min(FBatchRows, FHeight - FRow);
}

void TDibPage::EndBatch(int Rows) {
    // The batch's lines came top-down into rows that lie bottom-up: turn the
    // batch over, which puts every line that came in its own row.
    const int n = Batch();
    uint8_t* first = RowAt(FRow + n - 1);
    for (int i = 0; i < n / 2; ++i) SwapBytes(first + size_t(i) * FStride, first + size_t(n - 1 - i) * FStride, FStride);
    FRows = std::max(FRows, FRow + Rows);
    FRow += Rows;
    FBatchDone = 0;
}

bool TDibPage::Grow(int Rows) {
    const size_t needed = size_t(Rows) * FStride;
    if (needed > kMaxImageBytes) return false;
    if (FGrowing.size() < needed) FGrowing.resize(std::min(kMaxImageBytes / FStride * FStride, std::max(needed, FGrowing.size() * 2)));
    return true;
}

uint8_t* TDibPage::Room(size_t& Size) {
    // Rows past the page's end, or past what the first frame brought, and
    // bytes outside any frame are read but dropped.
    const bool firstFrame = FFramesSeen == 1;
    const bool rowFits = FInFrame && (FHeight > 0 ? FRow < FHeight : (firstFrame ? Grow(FRow + 1) : FRow < FRows));
    if (!rowFits) {
        FScratch.resize(kScratchBytes);
        Size = FInFrame ? std::min(kScratchBytes, FLineBytes - FFilled) : kScratchBytes;
        return FScratch.data();
    }
    // Where lines are as long as rows, a read may bring the next several
    // lines: they go top-down into the run of rows they will occupy, and the
    // run is turned over when it is full (EndBatch).
    const int batch = Batch();
    Size = size_t(batch) * FLineBytes - FFilled;
    if (!FDirect) return FLine.data() + FFilled;
    return RowAt(FRow + batch - 1) + FFilled;
}

void TDibPage::Commit(size_t Size) {
    if (!FInFrame) return;
    const int batch = Batch();
    if (batch > 1) {
        const size_t span = size_t(batch) * FLineBytes;
        FFilled += std::min(Size, span - FFilled);
        uint8_t* first = RowAt(FRow + batch - 1);
        for (; FBatchDone < int(FFilled / FLineBytes); ++FBatchDone) FinishRow(first + size_t(FBatchDone) * FStride);
        if (FFilled < span) return;
        FFilled = 0;
        EndBatch(batch);
        return;
    }
    FFilled += std::min(Size, FLineBytes - FFilled);
    if (FFilled < FLineBytes) return;
    FFilled = 0;
    const bool firstFrame = FFramesSeen == 1;
    const bool rowFits = FHeight > 0 ? FRow < FHeight : (firstFrame ? FGrowing.size() >= size_t(FRow + 1) * FStride : FRow < FRows);
    if (rowFits) {
        FinishRow(RowAt(FRow));
        if (firstFrame) FRows = std::max(FRows, FRow + 1);
    }
    ++FRow;
}

void TDibPage::FinishRow(uint8_t* dst) {
    const uint8_t* src = FDirect ? dst : FLine.data();
    const int w = FWidth;
    switch (FKind) {
    case Kind::Rgb:
        if (FDepth == 8) {
            // Red and blue change places, on the row in place when it was
            // read straight into the DIB.
            SwapRedBlue(src, dst, size_t(w));
        } else {
            for (int x = 0; x < w; ++x) {
                dst[3 * x + 2] = High(src + 6 * x);
                dst[3 * x + 1] = High(src + 6 * x + 2);
                dst[3 * x] = High(src + 6 * x + 4);
            }
        }
        break;
    case Kind::Gray:
        if (FDepth == 16) {
            for (int x = 0; x < w; ++x) dst[x] = High(src + 2 * x);
        } else if (FDepth == 8) {
            if (src != dst) std::memcpy(dst, src, size_t(w));
        } else {
            // SANE's 1 is black; the DIB's table has black first.
            const size_t bytes = RowDataBytes(w, 1);
            for (size_t i = 0; i < bytes; ++i) dst[i] = uint8_t(~src[i]);
            if (w % 8) dst[bytes - 1] &= uint8_t(0xFF << (8 - w % 8));
        }
        break;
    case Kind::Channel:
        if (FDepth == 16)
            for (int x = 0; x < w; ++x) dst[3 * x + FChannel] = High(src + 2 * x);
        else
            for (int x = 0; x < w; ++x) dst[3 * x + FChannel] = src[x];
        break;
    }
    // Whatever the device sent past the pixels does not stay in the padding.
    const size_t used = RowDataBytes(w, FBitCount);
    std::memset(dst + used, 0, FStride - used);
}

void TDibPage::EndFrame() {
    // The lines of an unfinished batch that came whole are kept.
    if (FInFrame && Batch() > 1 && FBatchDone > 0) EndBatch(FBatchDone);
    FInFrame = false;
    FFilled = 0;
}

HGLOBAL TDibPage::Finish() {
    EndFrame();
    HGLOBAL block = nullptr;
    if (FLaidOut && FRows > 0) {
        uint8_t* base = nullptr;
        if (FHeight > 0) {
            block = FBlock;
            base = FBits - FHeaderBytes;
            // A page that ended early keeps its top rows, which lie at the
            // block's end in bottom-up order.
            if (FRows < FHeight)
                std::memmove(FBits, FBits + size_t(FHeight - FRows) * FStride, size_t(FRows) * FStride);
        } else {
            block = GlobalAlloc(GMEM_MOVEABLE, FHeaderBytes + size_t(FRows) * FStride);
            if (block) {
                base = static_cast<uint8_t*>(GlobalLock(block));
                for (int y = 0; y < FRows; ++y)
                    std::memcpy(base + FHeaderBytes + size_t(FRows - 1 - y) * FStride, FGrowing.data() + size_t(y) * FStride,
                                FStride);
            }
        }
        if (block) {
            std::memset(base, 0, kInfoHeaderBytes);
            WriteDibHeader(base, FWidth, FRows, FBitCount);
            PutLE32(base + 20, uint32_t(FStride * size_t(FRows)));
            PutLE32(base + 24, PixelsPerMetre(FDpiX));
            PutLE32(base + 28, PixelsPerMetre(FDpiY));
            uint8_t* table = base + kInfoHeaderBytes;
            if (FBitCount == 8) {
                PutLE32(base + 32, 256);
                for (int i = 0; i < 256; ++i) {
                    table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = uint8_t(i);
                    table[4 * i + 3] = 0;
                }
            } else if (FBitCount == 1) {
                PutLE32(base + 32, 2);
                std::memset(table, 0, 4);
                std::memset(table + 4, 0xFF, 3);
                table[7] = 0;
            }
            GlobalUnlock(block);
        }
        if (block == FBlock) FBlock = nullptr;
    }
    if (FBlock) {
        GlobalUnlock(FBlock);
        GlobalFree(FBlock);
        FBlock = nullptr;
    }
    FBits = nullptr;
    FHeight = FHeight > 0 ? FRows : FHeight;
    FLaidOut = false;
    FGrowing.clear();
    FGrowing.shrink_to_fit();
    return block;
}
