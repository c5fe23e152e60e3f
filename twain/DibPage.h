#pragma once
// One scanned page turned into a packed DIB while SANE delivers it: the rows
// land straight in the global memory block that is handed to the application,
// so a page never lives twice in memory. Knows nothing of Qt or of a device:
// whoever reads the device asks for room, reads into it and commits what came.

#include "platform/GlobalMemory.h"

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TDibPage {
public:
    // How many bytes Room offers at most where whole lines can take them:
    // enough for several lines keeps a device's reads few. Below one line,
    // lines are taken one by one.
    static constexpr size_t kReadBytes = size_t(128) << 10;

    // The resolution goes into the DIB in pixels per metre.
    TDibPage(double DpiX, double DpiY, size_t ReadBytes = kReadBytes);
    TDibPage(const TDibPage&) = delete;
    TDibPage& operator=(const TDibPage&) = delete;
    ~TDibPage();

    // A frame starts with the parameters sane_get_parameters gave after
    // sane_start. The first frame decides the page's layout; the frames of a
    // three-pass page must agree with it. Empty when the frame can be taken,
    // else why not.
    std::string BeginFrame(const SANE_Parameters& Params);
    // Where the next bytes go and how many may go there (never 0 while a
    // frame is open; past the announced lines the bytes go to scratch).
    uint8_t* Room(size_t& Size);
    // Size bytes were written at Room().
    void Commit(size_t Size);
    // The frame's data ended; an unfinished row is dropped.
    void EndFrame();
    // The whole page as a DIB block owned by the caller, its height trimmed
    // to the rows that came; 0 when no row came or the page was never laid
    // out. The page is empty afterwards.
    HGLOBAL Finish();

    // Known after the first frame: bytes of image data expected over all
    // frames, -1 when the height is unknown.
    int64_t BytesExpected() const { return FBytesExpected; }
    int Width() const { return FWidth; }
    // Rows so far (the announced height only after Finish).
    int Rows() const { return FRows; }
    int BitsPerPixel() const { return FBitCount; }
    int SamplesPerPixel() const { return FBitCount == 24 ? 3 : 1; }


private:
    enum class Kind { Rgb, Gray, Channel };

    // The steps of BeginFrame; each check gives why the frame cannot be
    // taken, or nothing.
    static std::string ReadFrameKind(const SANE_Parameters& Params, Kind& FrameKind, int& Channel);
    static std::string CheckFrameParameters(const SANE_Parameters& Params, Kind FrameKind);
    // The first frame fixes the page's layout and takes its block.
    std::string LayOut(const SANE_Parameters& Params, Kind FrameKind);
    std::string CheckLaterFrame(const SANE_Parameters& Params, Kind FrameKind) const;
    void StartFrame(const SANE_Parameters& Params, Kind FrameKind, int Channel);

    uint8_t* RowAt(int Row);
    bool Grow(int Rows);
    // Turns a line that landed in dst into DIB order there.
    void FinishRow(uint8_t* dst);
    // Lines read together in one run of rows.
    int Batch() const;
    void EndBatch(int Rows);

    double FDpiX, FDpiY;
    size_t FReadBytes;
    // Layout, fixed by the first frame.
    bool FLaidOut = false;
    int FWidth = 0, FHeight = 0; // FHeight -1: unknown until the end
    int FBitCount = 0;           // 1, 8 or 24
    size_t FStride = 0;          // DIB row bytes, padded to 4
    size_t FHeaderBytes = 0;     // header and colour table
    int64_t FBytesExpected = 0;
    int FFramesSeen = 0;

    // The frame being read.
    bool FInFrame = false;
    Kind FKind = Kind::Gray;
    int FChannel = 0;    // byte of the BGR triple a single-colour frame fills
    int FDepth = 8;
    size_t FLineBytes = 0; // SANE's bytes per line
    size_t FFilled = 0;    // of the current line, or of the batch
    int FRow = 0;          // row of the frame being filled, or the batch's first
    int FBatchRows = 1;    // lines read together at most
    int FBatchDone = 0;    // lines of the batch turned into DIB order
    bool FDirect = false;  // lines land in the DIB row itself
    std::vector<uint8_t> FLine;
    std::vector<uint8_t> FScratch;

    int FRows = 0; // rows the first frame completed
    HGLOBAL FBlock = nullptr;
    uint8_t* FBits = nullptr; // locked block, at the pixel rows
    // Unknown height: rows top-down here until the end.
    std::vector<uint8_t> FGrowing;
};

