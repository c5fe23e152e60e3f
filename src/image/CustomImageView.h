#pragma once
// What an image view offers to the components attached to it: its buffer,
// background, resolution and refresh. The widget (TImageView) implements it;
// the IO and processing components know views only through it.

#include "platform/Bitmap.h"
#include "platform/Colors.h"
#include "platform/Component.h"

class TCustomImageView : public TComponent {
public:
    using TComponent::TComponent;

    virtual TBitmap* Bitmap() = 0;
    virtual TColor Background() const = 0;
    virtual void SetBackground(TColor Value) = 0;
    virtual int DpiX() const = 0;
    virtual int DpiY() const = 0;
    virtual void SetDpi(int DpiX, int DpiY) = 0;
    // Recomputes the geometry for the buffer's current size and repaints.
    virtual void Update() = 0;
    // Raises OnImageChange.
    virtual void ImageChange() = 0;
};
