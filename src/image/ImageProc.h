#pragma once
// TImageProc: edits an image buffer in place: a single-level undo, clearing
// to the background colour, and copy, cut and paste through the system
// clipboard as a device-independent bitmap (paste replacing the image, at a
// point, or stretched into the selection).
//
// It works on the buffer of the view it is attached to, whose selection and
// coordinates it uses, or on the picture bitmap of a picture control (which
// has no selection). Every operation does nothing while no buffer is attached.

#include "image/ComponentTypes.h"
#include "platform/Bitmap.h"
#include "platform/Colors.h"
#include "platform/Component.h"
#include "platform/Font.h"

class TImageView;
class TImage;

enum TPRPreviewsParamsItems { prppDefaultLockPreview };
using TPRPreviewsParams = unsigned; // a set: bit (1 << item)

class TImageProc : public TComponent {
public:
    explicit TImageProc(TComponent* AOwner = nullptr);
    ~TImageProc() override;

    // Attachments: at most one of view and picture control is set; either
    // one's buffer becomes the one worked on. Setting none forgets it.
    TImageView* AttachedImageView() const { return FAttachedImageView; }
    void SetAttachedImageView(TImageView* Value);
    TImage* AttachedTImage() const { return FAttachedTImage; }
    void SetAttachedTImage(TImage* Value);
    // The buffer worked on, or none.
    TBitmap* Bitmap() const { return FBitmap; }

    // Save the image before every change.
    bool AutoUndo = true;
    // The attached view's background, else the component's own (black).
    TColor Background() const;
    void SetBackground(TColor Value);
    // Stored for the dialogs; no operation here raises it.
    TProgressEvent OnProgress;
    TMsgLanguage MsgLanguage = msEnglish;
    TPRPreviewsParams PreviewsParams = 0;
    TFont PreviewFont;

    // Copies the buffer into the undo buffer.
    void SaveUndo();
    // Restores the saved image; again and again the same one (not a toggle).
    void Undo();
    // Whether Undo has an image to restore.
    bool CanUndo() const;
    // Frees the saved image: Undo has nothing to restore until the next save.
    void ForgetUndo();
    // Fills the whole image with the background colour.
    void ClearImage();
    // The rectangle to work on in bitmap pixels, inclusive: the view's
    // selection (true) or the whole image (false).
    bool SelectionRect(int& x1, int& y1, int& x2, int& y2) const;

    void CopyImageToClipboard();
    // The selection, or the whole image when there is none.
    void CopySelectionToClipboard();
    // The selection to the clipboard, then filled with the background colour;
    // nothing without a selection.
    void CutSelectionToClipboard();
    // The clipboard image replaces the image (its size and format too).
    void PasteImageFromClipboard();
    // The clipboard image drawn unscaled with its top-left corner at (X, Y):
    // client coordinates of the attached view, else bitmap coordinates.
    void PasteAtPoint(int X, int Y);
    // The clipboard image stretched into the selection; without one it
    // replaces the image.
    void PasteIntoSelection();

    // Tells whatever shows the buffer that it changed.
    void UpdateAttached();

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void Forget();
    // Puts the DIB of a rectangle of the buffer on the clipboard.
    void CopyRectToClipboard(int x1, int y1, int x2, int y2);

    TBitmap FUndo;
    TBitmap* FBitmap = nullptr;
    TImageView* FAttachedImageView = nullptr;
    TImage* FAttachedTImage = nullptr;
    // Without a view there is no selection.
    int FSelX1 = -1, FSelY1 = -1, FSelX2 = -1, FSelY2 = -1;
    TColor FBackground = clBlack;
};
