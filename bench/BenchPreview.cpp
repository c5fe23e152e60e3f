// The parameters preview dialog: one render of a 600-dpi A4 page at JPEG
// quality 75, from the Preview request to the result shown, must cost what
// the codecs' own encode and decode of the page to and from memory costs:
// running it beside the dialog, copying the result into the view and
// following the source view's scale may add little.
//
// Ours: the dialog's render (worker thread, memory stream, read back, copy
// into the result view). Reference: WriteJpegStream and ReadJpegStream on a
// memory stream with the same record settings.

#include "Bench.h"
#include "BenchQt.h"

#include "formats/jpegfilt.h"
#include "image/BufferOps.h"
#include "io/gui/IOPreviews.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kQuality = 75;

TfIOPreviews& Dialog() {
    // Never destroyed: at exit Qt's own globals are gone before ours would be.
    static TfIOPreviews* dialog = nullptr;
    if (dialog) return *dialog;
    StartQtApplication();
    dialog = new TfIOPreviews;
    dialog->Pages = pgJpeg;
    dialog->Values.JpegQuality = kQuality;
    dialog->OnRenderError = [](const std::string& text) {
        std::fprintf(stderr, "preview-render-a4: %s\n", text.c_str());
        std::exit(1);
    };
    CopyBuffer(PhotoPage(), *dialog->ImageBox1->Bitmap());
    dialog->ImageBox1->Update();
    dialog->show();
    dialog->WaitForRenders(-1);
    return *dialog;
}

void RenderInDialog() {
    TfIOPreviews& d = Dialog();
    d.RenderResult();
    d.WaitForRenders(-1);
    KeepAlive(d.ImageBox2->Bitmap()->RowBlock());
}

TBitmap gDecoded;

void EncodeDecode() {
    TIOParamsVals params;
    params.JpegQuality = kQuality;
    TProgressRec progress;
    TMemoryStream stream;
    WriteJpegStream(stream, PhotoPage(), params, progress);
    stream.Seek(0, soBeginning);
    ReadJpegStream(stream, gDecoded, params, progress);
    KeepAlive(gDecoded.RowBlock());
}

} // namespace

PAGORA_COMPARISON("preview-render-a4", [] { Dialog(); }, [] { RenderInDialog(); }, [] { EncodeDecode(); }, 5);
