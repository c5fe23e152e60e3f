#pragma once
// The platform's picture control as the IO component sees it: a component
// holding a picture bitmap that is shown again whenever the bitmap changes.

#include "Bitmap.h"
#include "Component.h"

#include <functional>

class TImage : public TComponent {
public:
    explicit TImage(TComponent* AOwner = nullptr) : TComponent(AOwner) {
        FBitmap.OnChange = [this] { if (OnRepaint) OnRepaint(); };
    }
    TBitmap* PictureBitmap() { return &FBitmap; }
    // Set by whatever shows the control.
    std::function<void()> OnRepaint;

private:
    TBitmap FBitmap;
};
