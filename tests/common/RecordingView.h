#pragma once
// An image view without a window, for the tests of what the components do to
// the view they are attached to: it holds the buffer, the background and the
// resolution they set, and counts their calls.

#include "image/CustomImageView.h"

namespace testutil {

class TRecordingView : public TCustomImageView {
public:
    TBitmap Buffer;
    TColor Back = 0;
    int X = 96, Y = 96;
    int Updates = 0, Changes = 0, DpiChanges = 0;

    TBitmap* Bitmap() override { return &Buffer; }
    TColor Background() const override { return Back; }
    void SetBackground(TColor Value) override { Back = Value; }
    int DpiX() const override { return X; }
    int DpiY() const override { return Y; }
    void SetDpi(int NewX, int NewY) override {
        X = NewX;
        Y = NewY;
        ++DpiChanges;
    }
    void Update() override { ++Updates; }
    void ImageChange() override { ++Changes; }
};

} // namespace testutil
