/*
 * Frames images inside streams with a 12-byte header, keeps the component tied to one image
 * buffer, and keeps the pages of a multi-page document. A buffer comes from an attached view, an
 * attached picture control or a bare bitmap, and at most one of the two controls is attached at a
 * time. Free notifications clear the attachment and its buffer when the control is destroyed.
 * Pages other than the buffer's own live in a page spool: ShowPage stores the buffer as its page
 * before loading another, and TDocumentPages gives each page to writers.
 */
#include "ImageIO.h"

#include "image/CustomImageView.h"
#include "platform/Exceptions.h"
#include "platform/PageSpool.h"
#include "platform/PictureControl.h"

#include <cstring>
#include <string>

// Must be paired with EndStreamHeader on the same stream; the zeros only hold the place until the
// length is known.
int64_t BeginStreamHeader(TStream& Stream) {
    const int64_t start = Stream.Position();
    const uint8_t zeros[12] = {};
    Stream.WriteBuffer(zeros, sizeof zeros);
    return start;
}

void EndStreamHeader(TStream& Stream, int64_t Start, const char* Tag) {
    const int64_t end = Stream.Position();
    // For example, Start 100 and end 1112 give a length of 1000, which excludes the header itself.
    const int64_t length = end - Start - 12;
    uint8_t header[12] = {};
    // Tag needs at least 4 characters; bytes 4 to 7 stay zero, so the tag reads back ending at
    // byte 4.
    std::memcpy(header, Tag, 4);
    // Little-endian, low 32 bits only: 1000 is 0x3E8 and becomes the bytes E8 03 00 00.
    for (int i = 0; i < 4; ++i) header[8 + i] = uint8_t(uint64_t(length) >> (8 * i));
    Stream.Seek(Start, soBeginning);
    Stream.WriteBuffer(header, sizeof header);
    // Back at the end, so later writes follow the image rather than overwrite it.
    Stream.Seek(end, soBeginning);
}

bool ReadStreamHeader(TStream& Stream, TStreamHeader& Header) {
    uint8_t bytes[12];
    if (Stream.Read(bytes, 12) != 12) return false;
    // Scans bytes 0 to 4, so a written 4-character tag reads back as 4 characters. A nonzero byte
    // 4 gives a 5-character tag that matches no known tag.
    const size_t tagLength = strnlen(reinterpret_cast<const char*>(bytes), 5);
    Header.Tag.assign(reinterpret_cast<const char*>(bytes), tagLength);
    // A stored value of 2^31 or more turns negative here, and StreamHeaderFits rejects it.
    Header.Length = int32_t(uint32_t(bytes[8]) | (uint32_t(bytes[9]) << 8) | (uint32_t(bytes[10]) << 16) |
                            (uint32_t(bytes[11]) << 24));
    return true;
}

bool StreamHeaderFits(TStream& Stream, const TStreamHeader& Header, int64_t DataStart) {
    // Example: DataStart 112, Length 1000 and a stream size of 1100 give 1112 > 1100, so the
    // header does not fit.
    return Header.Length >= 0 && DataStart + int64_t(Header.Length) <= Stream.Size();
}

TImageIO::TImageIO(TComponent* AOwner) : TComponent(AOwner), FParams(this) {}

TImageIO::~TImageIO() = default;

void TImageIO::SetAttachedImageView(TCustomImageView* Value) {
    // Setting the same view again keeps its pages.
    if (Value == FAttachedImageView) return;
    // The spool holds the pages of the old buffer, so they are dropped with it.
    DropPages();
    if (FAttachedImageView) {
        RemoveFreeNotification(FAttachedImageView);
        // The buffer is the view's: without the view's removal notice it
        // could not be trusted to stay.
        FBitmap = nullptr;
    }
    FAttachedImageView = Value;
    if (Value) {
        // Detaches the picture control so that only one control stays attached.
        if (FAttachedTImage) RemoveFreeNotification(FAttachedTImage);
        FAttachedTImage = nullptr;
        FBitmap = Value->Bitmap();
        // Registers for the view's removal notice, which Notification uses to clear the pointer
        // and the buffer.
        FreeNotification(Value);
    }
}

void TImageIO::SetAttachedTImage(TImage* Value) {
    if (Value == FAttachedTImage) return;
    DropPages();
    if (FAttachedTImage) {
        RemoveFreeNotification(FAttachedTImage);
        // Likewise the picture's buffer.
        FBitmap = nullptr;
    }
    FAttachedTImage = Value;
    if (Value) {
        if (FAttachedImageView) RemoveFreeNotification(FAttachedImageView);
        FAttachedImageView = nullptr;
        FBitmap = Value->PictureBitmap();
        FreeNotification(Value);
    }
}

void TImageIO::SetAttachedBitmap(TBitmap* Value) {
    // Only a change of buffer drops the pages.
    if (Value != FBitmap) DropPages();
    if (Value) {
        // Detaching both controls leaves FBitmap null, so the assignment below must come after
        // these calls.
        SetAttachedImageView(nullptr);
        SetAttachedTImage(nullptr);
        FBitmap = Value;
    } else if (!FAttachedImageView && !FAttachedTImage) {
        // Null with a control attached keeps that control's buffer.
        FBitmap = nullptr;
    }
}

void TImageIO::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    // Only removals matter here; insertions pass through.
    if (Operation != opRemove) return;
    // The buffer belonged to the component that went away: forget it too,
    // and the pages it was one of.
    if (AComponent == FAttachedImageView) {
        FAttachedImageView = nullptr;
        FBitmap = nullptr;
        DropPages();
    } else if (AComponent == FAttachedTImage) {
        FAttachedTImage = nullptr;
        FBitmap = nullptr;
        DropPages();
    }
}

// With a view attached, the view owns the background and FBackground is not used.
TColor TImageIO::Background() const { return FAttachedImageView ? FAttachedImageView->Background() : FBackground; }

void TImageIO::SetBackground(TColor Value) {
    if (FAttachedImageView)
        FAttachedImageView->SetBackground(Value);
    else
        FBackground = Value;
}

// With no view this returns false and leaves DpiX and DpiY unchanged.
bool TImageIO::ParamsViewDpi(int& DpiX, int& DpiY) const {
    if (!FAttachedImageView) return false;
    DpiX = FAttachedImageView->DpiX();
    DpiY = FAttachedImageView->DpiY();
    return true;
}

TProgressRec TImageIO::MakeProgress() {
    TProgressRec progress;
    progress.fOnProgress = OnProgress;
    progress.Sender = this;
    return progress;
}

void TImageIO::PassDpiToView() {
    if (FAttachedImageView) FAttachedImageView->SetDpi(FParams.DpiX, FParams.DpiY);
}

// TImageIO is tried first, so another component copies its record rather than being ignored.
void TImageIO::AssignParams(TObject* Source) {
    if (auto* io = dynamic_cast<TImageIO*>(Source))
        FParams.Assign(io->FParams);
    else if (auto* params = dynamic_cast<TIOParamsVals*>(Source))
        FParams.Assign(*params);
}

// A view needs both calls. Otherwise the buffer, which may be a picture control's, is marked
// modified.
void TImageIO::UpdateAttached() {
    if (FAttachedImageView) {
        FAttachedImageView->Update();
        FAttachedImageView->ImageChange();
    } else if (FBitmap) {
        FBitmap->Modified();
    }
}

// ---- the pages of a document ----------------------------------------------

void TImageIO::DropPages() {
    // Back to a one-page image whose only page is the buffer.
    FSpool.reset();
    FPageCount = 1;
    FCurrentPage = 0;
}

void TImageIO::ShowPage(int32_t Index) {
    // Does nothing without a spool, for an index out of range, or for the page already shown.
    if (!FBitmap || !FSpool || Index < 0 || Index >= FPageCount || Index == FCurrentPage) return;
    // Stores before loading; the load overwrites the buffer, and the edits would be lost
    // otherwise.
    FSpool->Store(FCurrentPage, *FBitmap, FParams.DpiX, FParams.DpiY);
    int dpiX = 0, dpiY = 0;
    FSpool->Load(Index, *FBitmap, dpiX, dpiY);
    FCurrentPage = Index;
    // The loaded page's own resolution replaces the record's, then reaches the view.
    FParams.DpiX = dpiX;
    FParams.DpiY = dpiY;
    PassDpiToView();
    FParams.ImageWidth = FBitmap->Width();
    FParams.ImageHeight = FBitmap->Height();
    UpdateAttached();
}

void TImageIO::LoadOtherPage(int32_t Index, TBitmap& Into, int& DpiX, int& DpiY) const {
    // The message counts from 1: Index 2 reads "no such page: 3". Having no spool is also reported
    // this way.
    if (!FSpool || Index == FCurrentPage) throw Exception("no such page: " + std::to_string(Index + 1));
    FSpool->Load(Index, Into, DpiX, DpiY);
}

// The source keeps a reference to this component and must not outlive it.
std::unique_ptr<TPageSource> TImageIO::Pages() { return std::make_unique<TDocumentPages>(*this); }

const TBitmap& TImageIO::TDocumentPages::Page(int32_t Index, int& DpiX, int& DpiY) {
    // With no spool, every index is answered with the buffer. An empty scratch bitmap stands in
    // when there is no buffer.
    if (Index == FIO.FCurrentPage || !FIO.FSpool) {
        DpiX = FIO.FParams.DpiX;
        DpiY = FIO.FParams.DpiY;
        return FIO.FBitmap ? *FIO.FBitmap : FScratch;
    }
    // Each load overwrites FScratch, so a reference from an earlier call now shows this page.
    FIO.FSpool->Load(Index, FScratch, DpiX, DpiY);
    return FScratch;
}
