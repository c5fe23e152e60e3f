#pragma once
// The fonts the forms were drawn with, on this desktop: "MS Sans Serif" is
// the platform's sans font, and a negative height is a size in pixels.

#include <QFont>

QFont FormFont(const QString& Family = QString(), int PixelHeight = 11, bool Bold = false);
