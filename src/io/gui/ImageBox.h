#pragma once
// TImageBox: the control forms place when they need an image. It is an image
// view that makes a processing component and an IO component, attaches both
// to itself and offers their operations as its own, so all three work on the
// view's one buffer. It adds nothing but the wiring: every operation passes
// its arguments on unchanged and gives back the target's result, exceptions
// included.

#include "image/ImageProc.h"
#include "image/ImageView.h"
#include "io/ImageIO.h"

#include <cstdint>
#include <string>

enum TNColors : uint8_t { nc8bit, nc24bit };

class TImageBox : public TImageView {
    Q_OBJECT

public:
    explicit TImageBox(QWidget* Parent = nullptr);
    ~TImageBox() override;

    // Published properties, each read from and written to the components.
    bool AutoUndo() const { return FProc->AutoUndo; }
    void SetAutoUndo(bool Value) { FProc->AutoUndo = Value; }
    // Whatever is written, the buffer becomes 24-bit and this reads nc24bit;
    // it reads nc8bit until first written.
    TNColors NColors() const { return FNColors; }
    void SetNColors(TNColors Value);
    // Read from the processing component; written to both components.
    const TProgressEvent& OnProgress() const { return FProc->OnProgress; }
    void SetOnProgress(const TProgressEvent& Value);
    // Starts as the desktop's (DesktopMsgLanguage).
    TMsgLanguage MsgLanguage() const { return FProc->MsgLanguage; }
    void SetMsgLanguage(TMsgLanguage Value);
    TPRPreviewsParams ProcPreviewsParams() const { return FProc->PreviewsParams; }
    void SetProcPreviewsParams(TPRPreviewsParams Value) { FProc->PreviewsParams = Value; }
    TIOPreviewsParams IOPreviewsParams() const { return FIO->PreviewsParams; }
    void SetIOPreviewsParams(TIOPreviewsParams Value) { FIO->PreviewsParams = Value; }
    // The IO component's font; writing copies the attributes into each
    // component's own font.
    const TFont& PreviewFont() const { return FIO->PreviewFont; }
    void SetPreviewFont(const TFont& Value);
    bool StreamHeaders() const { return FIO->StreamHeaders; }
    void SetStreamHeaders(bool Value) { FIO->StreamHeaders = Value; }

    // The IO component's.
    bool AcquireImage() { return FIO->AcquireImage(); }
    bool AcquirePages() { return FIO->AcquirePages(); }
    int32_t PageCount() const { return FIO->PageCount(); }
    int32_t CurrentPage() const { return FIO->CurrentPage(); }
    // The IO component's, and the undo image goes: it belongs to the page
    // that was shown.
    void ShowPage(int32_t Index) {
        FIO->ShowPage(Index);
        FProc->ForgetUndo();
    }
    bool SelectSource() { return FIO->SelectSource(); }
    void SaveGifFile(const std::string& FileName) { FIO->SaveGifFile(FileName); }
    void SaveBmpFile(const std::string& FileName) { FIO->SaveBmpFile(FileName); }
    void SaveJpegFile(const std::string& FileName) { FIO->SaveJpegFile(FileName); }
    void SavePcxFile(const std::string& FileName) { FIO->SavePcxFile(FileName); }
    void SaveTiffFile(const std::string& FileName) { FIO->SaveTiffFile(FileName); }
    bool ShowParamsPreview(TPreviewPages Pages) { return FIO->ShowParamsPreview(Pages); }
    // The same record for the life of the control.
    TIOParamsVals& IOParams() { return FIO->IOParams(); }
    // Another TImageBox's parameters, or a TImageIO's; anything else is ignored.
    void AssignParams(TObject* Source);

    // The processing component's.
    void Undo() { FProc->Undo(); }
    void ClearImage() { FProc->ClearImage(); }
    void CopyImageToClipboard() { FProc->CopyImageToClipboard(); }
    void CopySelectionToClipboard() { FProc->CopySelectionToClipboard(); }
    void CutSelectionToClipboard() { FProc->CutSelectionToClipboard(); }
    void PasteImageFromClipboard() { FProc->PasteImageFromClipboard(); }
    void PasteIntoSelection() { FProc->PasteIntoSelection(); }
    // X, Y in this control's client coordinates.
    void PasteAtPoint(int X, int Y) { FProc->PasteAtPoint(X, Y); }

    // The parameters first, then the view's image, background and resolution.
    void Assign(TObject* Source) override;
    using TImageView::Assign;

    // The components themselves, for whoever needs more than the above.
    TImageProc* ImageProc() const { return FProc; }
    TImageIO* ImageIO() const { return FIO; }

private:
    TNColors FNColors = nc8bit;
    TImageProc* FProc;
    TImageIO* FIO;
};
