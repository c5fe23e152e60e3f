#include "app/FormFont.h"

#include <QApplication>

QFont FormFont(const QString& Family, int PixelHeight, bool Bold) {
    QFont font = QApplication::font();
    if (!Family.isEmpty()) {
        font.setFamily(Family);
        // Where the family is missing, fall back to a sans font, not a serif one.
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPixelSize(PixelHeight);
    font.setBold(Bold);
    return font;
}
