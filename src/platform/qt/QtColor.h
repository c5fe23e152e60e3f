#pragma once
// Platform colours as Qt draws them.

#include "platform/Colors.h"

#include <QColor>

// The Qt colour of a platform colour, a system colour resolved through the
// current system colour table.
inline QColor ToQColor(TColor Color) {
    const int32_t rgb = ColorToRGB(Color);
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}
