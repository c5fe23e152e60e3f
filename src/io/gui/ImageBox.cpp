/*
 * Wraps an image view with an image-processing component and an IO component, both attached to
 * this view. The setters pass the progress handler, message language and preview font on to both,
 * and assignment copies IO save parameters from another box or IO component before the view's own
 * contents.
 */
#include "ImageBox.h"

#include "io/gui/IOPreviews.h"

TImageBox::TImageBox(QWidget* Parent) : TImageView(Parent) {
    FProc = new TImageProc(this);
    FProc->SetAttachedImageView(this);
    FProc->AutoUndo = true;
    FIO = new TImageIO(this);
    FIO->SetAttachedImageView(this);
    // A person on an Italian desktop reads the dialogs in Italian.
    SetMsgLanguage(DesktopMsgLanguage());
}

TImageBox::~TImageBox() {
    delete FProc;
    FProc = nullptr;
    delete FIO;
    FIO = nullptr;
}

void TImageBox::SetNColors(TNColors) {
    // Only 24-bit buffers are kept: a form asking for 8 bits gets 24.
    Bitmap()->SetPixelFormat(pf24bit);
    FNColors = nc24bit;
}

void TImageBox::SetOnProgress(const TProgressEvent& Value) {
    FProc->OnProgress = Value;
    FIO->OnProgress = Value;
}

void TImageBox::SetMsgLanguage(TMsgLanguage Value) {
    FProc->MsgLanguage = Value;
    FIO->MsgLanguage = Value;
}

void TImageBox::SetPreviewFont(const TFont& Value) {
    FIO->PreviewFont = Value;
    FProc->PreviewFont = FIO->PreviewFont;
}

// A source that is neither a TImageBox nor a TImageIO leaves the parameters unchanged without
// error.
void TImageBox::AssignParams(TObject* Source) {
    if (auto* box = dynamic_cast<TImageBox*>(Source))
        FIO->AssignParams(box->FIO);
    else if (auto* io = dynamic_cast<TImageIO*>(Source))
        FIO->AssignParams(io);
}

void TImageBox::Assign(TObject* Source) {
    // Parameters are copied first, then the image through the base view.
    AssignParams(Source);
    TImageView::Assign(Source);
}
