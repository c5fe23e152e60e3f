#pragma once
// TImageIO: the component through which every image enters or leaves the
// system. It frames streams, hands buffer, stream, parameter record and a
// progress context to the format's codec, turns codec failures into its own
// messages and refreshes whatever shows the buffer.

#include "formats/IOParams.h"
#include "formats/PageSource.h"
#include "formats/PageText.h"
#include "platform/Bitmap.h"
#include "platform/Colors.h"
#include "platform/Component.h"
#include "platform/Font.h"
#include "platform/GlobalMemory.h"
#include "platform/Streams.h"

#include <cstdint>
#include <memory>
#include <string>

class TCustomImageView;
class TImage;
class TPageSpool;

enum TIOPreviewsParamsItems { ioppDefaultLockPreview };
using TIOPreviewsParams = unsigned; // a set: bit (1 << item)

// Pages of the parameters preview dialog, a set numbered from bit 0.
using TPreviewPages = unsigned;
constexpr TPreviewPages pgAll = 1;
constexpr TPreviewPages pgJpeg = 2;
constexpr TPreviewPages pgTiff = 4;
constexpr TPreviewPages pgGif = 8;
constexpr TPreviewPages pgBmp = 16;
constexpr TPreviewPages pgPcx = 32;

// The 12-byte header that frames PCX, TIFF and JPEG images inside streams:
// a 4-character tag, a zero byte, 3 reserved bytes and the little-endian
// length of the image data that follows.
struct TStreamHeader {
    std::string Tag; // bytes 0..4 up to the first zero byte
    int32_t Length = 0;
};
// Writes 12 placeholder bytes; gives the position they start at.
int64_t BeginStreamHeader(TStream& Stream);
// Fills in the header at Start for the data written since, and returns to the end.
void EndStreamHeader(TStream& Stream, int64_t Start, const char* Tag);
// Reads a header; false when fewer than 12 bytes remain.
bool ReadStreamHeader(TStream& Stream, TStreamHeader& Header);
// Whether the data a header announces lies within the stream from DataStart
// on: a negative length or one past the end frames nothing readable (and
// seeking by it would send a reader of framed images backwards or nowhere).
bool StreamHeaderFits(TStream& Stream, const TStreamHeader& Header, int64_t DataStart);

class TImageIO : public TComponent, private TIOParamsOwner {
public:
    explicit TImageIO(TComponent* AOwner = nullptr);
    ~TImageIO() override;

    // Attachments: at most one of view and picture control is set.
    TCustomImageView* AttachedImageView() const { return FAttachedImageView; }
    void SetAttachedImageView(TCustomImageView* Value);
    TImage* AttachedTImage() const { return FAttachedTImage; }
    void SetAttachedTImage(TImage* Value);
    void SetAttachedBitmap(TBitmap* Value);
    // The buffer every operation works on, or none.
    TBitmap* Bitmap() const { return FBitmap; }

    TColor Background() const;
    void SetBackground(TColor Value);

    TProgressEvent OnProgress;
    TMsgLanguage MsgLanguage = msEnglish;
    TIOPreviewsParams PreviewsParams = 0;
    bool StreamHeaders = true;
    TFont PreviewFont;

    TIOParamsVals& IOParams() { return FParams; }
    const TIOParamsVals& IOParams() const { return FParams; }

    bool AcquireImage();
    // Scans every page the source gives in one go (a feeder's stack): the
    // buffer takes the first page as AcquireImage does, the others become
    // pages of a document kept outside memory. False when no page came; the
    // buffer and its document are then as they were. A flatbed's one page
    // leaves a one-page image, exactly as AcquireImage.
    bool AcquirePages();
    bool SelectSource();

    // The document the buffer is a page of: one page when there is none.
    int32_t PageCount() const { return FPageCount; }
    // The page the buffer holds, from 0.
    int32_t CurrentPage() const { return FCurrentPage; }
    // Keeps the buffer, edits included, as its page and puts page Index in
    // the buffer, with its resolution in the record.
    void ShowPage(int32_t Index);
    // Every page, the current one as the buffer holds it now: what a
    // writer of several pages takes. Valid while the buffer and its pages
    // stay as they are; it holds one page read back at a time.
    std::unique_ptr<TPageSource> Pages();
    // A page other than the buffer's, read back into Into with its
    // resolution; raises Exception for the buffer's own page or one that
    // does not exist.
    void LoadOtherPage(int32_t Index, TBitmap& Into, int& DpiX, int& DpiY) const;
    // The buffer becomes a one-page image: the other pages are forgotten.
    void DropPages();

    void LoadBmpStream(TStream& Stream);
    int32_t LoadGifStream(TStream& Stream);
    void LoadJpegStream(TStream& Stream);
    void LoadPcxStream(TStream& Stream);
    int32_t LoadTiffStream(TStream& Stream);

    void SaveBmpFile(const std::string& FileName);
    void SaveGifFile(const std::string& FileName);
    void SaveJpegFile(const std::string& FileName);
    void SavePcxFile(const std::string& FileName);
    // Pages null: the buffer as the one page, at the record's resolution.
    // Otherwise every page of the document, one directory each.
    void SaveTiffFile(const std::string& FileName, TPageSource* Pages = nullptr);
    // One PDF page per page (null: the buffer, at the record's resolution).
    // The stream form writes the document bare, without a stream header:
    // no reader of framed images takes PDF.
    // Text, when given, puts each page's words in as a searchable text layer.
    void SavePdfFile(const std::string& FileName, TPageSource* Pages = nullptr, TPageText* Text = nullptr);
    void SavePdfStream(TStream& Stream, TPageSource* Pages = nullptr, TPageText* Text = nullptr);

    void SaveBmpStream(TStream& Stream);
    void SaveGifStream(TStream& Stream);
    void SaveJpegStream(TStream& Stream);
    void SavePcxStream(TStream& Stream);
    void SaveTiffStream(TStream& Stream);

    bool ShowParamsPreview(TPreviewPages Pages);

    // Copies the record of a TImageIO or a TIOParamsVals; ignores anything else.
    void AssignParams(TObject* Source);
    // Refreshes whatever shows the buffer.
    void UpdateAttached();

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TBitmap* ParamsBitmap() const override { return FBitmap; }
    bool ParamsViewDpi(int& DpiX, int& DpiY) const override;

    // A scanned page into the buffer, with its depth and resolution in the
    // record; false for a DIB that cannot be read (buffer left alone).
    bool TakeScannedPage(HGLOBAL& Dib);
    // The context a codec reports progress through.
    TProgressRec MakeProgress();
    // Passes the record's resolution to the attached view.
    void PassDpiToView();

    // The pages of the document, the buffer's own one given as it is now.
    class TDocumentPages : public TPageSource {
    public:
        explicit TDocumentPages(TImageIO& IO) : FIO(IO) {}
        int32_t PageCount() override { return FIO.FPageCount; }
        const TBitmap& Page(int32_t Index, int& DpiX, int& DpiY) override;

    private:
        TImageIO& FIO;
        TBitmap FScratch;
    };

    TBitmap* FBitmap = nullptr;
    std::unique_ptr<TPageSpool> FSpool;
    int32_t FPageCount = 1;
    int32_t FCurrentPage = 0;
    TCustomImageView* FAttachedImageView = nullptr;
    TImage* FAttachedTImage = nullptr;
    TColor FBackground = 0;
    TIOParamsVals FParams;
};
