/*
 * Edits a buffer that belongs to an attached view or picture control. Attaching stores that
 * buffer's pointer and asks for a removal notice, and Notification drops every pointer when the
 * attached component goes. Each edit follows the same order: check FBitmap, save undo through
 * CopyBuffer when AutoUndo is set, change the buffer, then call UpdateAttached. Clipboard work
 * runs inside a ClipboardSession, which checks the clipboard's DIB before any undo save or change.
 */
#include "ImageProc.h"

#include "image/BufferOps.h"
#include "image/ImageView.h"
#include "platform/LockedBlock.h"
#include "platform/PictureControl.h"
#include "platform/qt/Clipboard.h"

namespace {

// Holds the clipboard open for one operation, however it ends.
class ClipboardSession {
public:
    // The result of OpenClipboard is kept, so the destructor closes only a clipboard this session
    // opened.
    ClipboardSession() : FOpen(OpenClipboard(nullptr)) {}
    ~ClipboardSession() {
        if (FOpen) CloseClipboard();
    }
    // Copying is deleted, so a second destructor can never close the clipboard twice.
    ClipboardSession(const ClipboardSession&) = delete;
    ClipboardSession& operator=(const ClipboardSession&) = delete;
    bool IsOpen() const { return FOpen; }

    // The clipboard's DIB when it is one DibToBuffer reads whole, else none:
    // data from other programs is checked before anything is saved or changed.
    HGLOBAL Dib() const {
        if (!FOpen || !IsClipboardFormatAvailable(CF_DIB)) return nullptr;
        HGLOBAL dib = GetClipboardData(CF_DIB);
        if (!dib) return nullptr;
        const TLockedBlock lock(dib);
        size_t pixelOffset, pixelBytes;
        // Only the boolean from PackedDibLayout is used here. The handle belongs to the clipboard
        // and stays usable while this session keeps the clipboard open.
        return PackedDibLayout(lock.Bytes(), GlobalSize(dib), pixelOffset, pixelBytes) ? dib : nullptr;
    }
    // The clipboard's DIB read into Image; false when there is none to read.
    bool ReadImage(TBitmap& Image) const {
        HGLOBAL dib = Dib();
        // DibToBuffer gives 0 when it read nothing, so that case also counts as no image.
        return dib && DibToBuffer(dib, Image) != 0;
    }

private:
    bool FOpen;
};

} // namespace

TImageProc::TImageProc(TComponent* AOwner) : TComponent(AOwner) {}

TImageProc::~TImageProc() = default;

void TImageProc::SetAttachedImageView(TImageView* Value) {
    // Setting the same view again must not forget and re-register its notice.
    if (Value == FAttachedImageView) return;
    if (!Value) {
        // The buffer is the view's: without the view's removal notice it
        // could not be trusted to stay.
        Forget();
        return;
    }
    // Forget drops the old attachment of either kind, so at most one of view and picture control
    // is set.
    Forget();
    FAttachedImageView = Value;
    FBitmap = Value->Bitmap();
    FreeNotification(Value);
}

void TImageProc::SetAttachedTImage(TImage* Value) {
    if (Value == FAttachedTImage) return;
    // This runs even for a null Value, so it also clears an attached view.
    Forget();
    if (!Value) return;
    FAttachedTImage = Value;
    FBitmap = Value->PictureBitmap();
    FreeNotification(Value);
}

void TImageProc::Forget() {
    if (FAttachedImageView) RemoveFreeNotification(FAttachedImageView);
    if (FAttachedTImage) RemoveFreeNotification(FAttachedTImage);
    FAttachedImageView = nullptr;
    FAttachedTImage = nullptr;
    FBitmap = nullptr;
}

void TImageProc::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == static_cast<TComponent*>(FAttachedImageView) || AComponent == FAttachedTImage) {
        // Only one attachment can be set, so clearing both loses nothing.
        FAttachedImageView = nullptr;
        FAttachedTImage = nullptr;
        FBitmap = nullptr;
    }
}

TColor TImageProc::Background() const { return FAttachedImageView ? FAttachedImageView->Background() : FBackground; }

void TImageProc::SetBackground(TColor Value) {
    if (FAttachedImageView)
        FAttachedImageView->SetBackground(Value);
    else
        FBackground = Value;
}

void TImageProc::UpdateAttached() {
    if (FAttachedImageView) {
        // Update comes first because a paste may have changed the buffer's size; ImageChange then
        // raises the event.
        FAttachedImageView->Update();
        FAttachedImageView->ImageChange();
    } else if (FBitmap) {
        FBitmap->Modified();
    }
}

// ---- undo -------------------------------------------------------------------

void TImageProc::SaveUndo() {
    if (!FBitmap) return;
    // The 1x1 size remains when no copy follows, so saving an empty image leaves CanUndo false
    // instead of keeping an older save.
    FUndo.SetSize(1, 1);
    if (FBitmap->Width() > 0 && FBitmap->Height() > 0) CopyBuffer(*FBitmap, FUndo);
}

// A 0x0 size keeps the format and makes CanUndo false.
void TImageProc::ForgetUndo() { FUndo.Allocate(FUndo.PixelFormat(), 0, 0); }

bool TImageProc::CanUndo() const { return FUndo.Width() >= 2 && FUndo.Height() >= 2; }

void TImageProc::Undo() {
    if (!FBitmap || !CanUndo()) return;
    // CopyBuffer also restores size and format, so this undoes a paste that replaced the whole
    // image.
    CopyBuffer(FUndo, *FBitmap);
    UpdateAttached();
}

void TImageProc::ClearImage() {
    if (!FBitmap) return;
    if (AutoUndo) SaveUndo();
    // Rect's right and bottom are exclusive, so Width and Height cover the whole image.
    FBitmap->FillRect(Rect(0, 0, FBitmap->Width(), FBitmap->Height()), Background());
    UpdateAttached();
}

// ---- selection and clipboard ------------------------------------------------

bool TImageProc::SelectionRect(int& x1, int& y1, int& x2, int& y2) const {
    if (!FBitmap) {
        x1 = y1 = x2 = y2 = -1;
        return false;
    }
    if (FAttachedImageView) {
        // An x1 of -1 marks "no selection"; the other values are then overwritten below.
        x1 = -1;
        if (FAttachedImageView->HasSelection()) {
            x1 = FAttachedImageView->SelX1();
            y1 = FAttachedImageView->SelY1();
            x2 = FAttachedImageView->SelX2();
            y2 = FAttachedImageView->SelY2();
        }
    } else {
        x1 = FSelX1, y1 = FSelY1, x2 = FSelX2, y2 = FSelY2;
    }
    // Only x1 decides. Without a view the fields start at -1, so the whole image is used.
    if (x1 >= 0) return true;
    x1 = 0;
    y1 = 0;
    x2 = FBitmap->Width() - 1;
    y2 = FBitmap->Height() - 1;
    return false;
}

void TImageProc::CopyRectToClipboard(int x1, int y1, int x2, int y2) {
    ClipboardSession clipboard;
    if (!clipboard.IsOpen()) return;
    // The clipboard is emptied even when BufferToDib then gives nothing, for example for a
    // rectangle outside the image.
    EmptyClipboard();
    HGLOBAL dib = BufferToDib(*FBitmap, x1, y1, x2, y2);
    // A refused block stays ours.
    if (dib && !SetClipboardData(CF_DIB, dib)) GlobalFree(dib);
}

void TImageProc::CopyImageToClipboard() {
    // An empty image would give x2 = -1. Returning early keeps the clipboard from being emptied
    // for nothing.
    if (!FBitmap || FBitmap->Empty()) return;
    CopyRectToClipboard(0, 0, FBitmap->Width() - 1, FBitmap->Height() - 1);
}

void TImageProc::CopySelectionToClipboard() {
    if (!FBitmap) return;
    int x1, y1, x2, y2;
    if (!SelectionRect(x1, y1, x2, y2)) {
        CopyImageToClipboard();
        return;
    }
    CopyRectToClipboard(x1, y1, x2, y2);
}

void TImageProc::CutSelectionToClipboard() {
    if (!FBitmap) return;
    int x1, y1, x2, y2;
    if (!SelectionRect(x1, y1, x2, y2)) return;
    // Undo is saved before the copy and the fill, so Undo brings back the cut pixels.
    if (AutoUndo) SaveUndo();
    CopyRectToClipboard(x1, y1, x2, y2);
    FBitmap->FillRect(Rect(x1, y1, x2 + 1, y2 + 1), Background());
    UpdateAttached();
}

void TImageProc::PasteImageFromClipboard() {
    if (!FBitmap) return;
    ClipboardSession clipboard;
    HGLOBAL dib = clipboard.Dib();
    // A clipboard without a readable DIB returns here, before SaveUndo can replace the saved
    // image.
    if (!dib) return;
    if (AutoUndo) SaveUndo();
    DibToBuffer(dib, *FBitmap);
    UpdateAttached();
}

void TImageProc::PasteAtPoint(int X, int Y) {
    if (!FBitmap) return;
    ClipboardSession clipboard;
    TBitmap pasted;
    if (!clipboard.ReadImage(pasted)) return;
    if (AutoUndo) SaveUndo();
    if (FAttachedImageView) {
        // View client coordinates are turned into bitmap coordinates before drawing.
        X = FAttachedImageView->XScr2Bmp(X);
        Y = FAttachedImageView->YScr2Bmp(Y);
    }
    FBitmap->Draw(X, Y, pasted);
    UpdateAttached();
}

void TImageProc::PasteIntoSelection() {
    if (!FBitmap) return;
    int x1, y1, x2, y2;
    if (!SelectionRect(x1, y1, x2, y2)) {
        PasteImageFromClipboard();
        return;
    }
    ClipboardSession clipboard;
    TBitmap pasted;
    if (!clipboard.ReadImage(pasted)) return;
    if (AutoUndo) SaveUndo();
    // The selection's x2 and y2 are inclusive, so +1 makes the exclusive rectangle that
    // StretchDraw fills.
    FBitmap->StretchDraw(Rect(x1, y1, x2 + 1, y2 + 1), pasted);
    UpdateAttached();
}
