#include "app/FormFont.h"

#include <QApplication>

QFont FormFont(const QString& Family, int PixelHeight, bool Bold) {
    QFont font = QApplication::font();
    // The forms were laid out for narrow sans fonts: captions fit their places
    // only in fonts of that width, so such a font is taken where one exists.
    QStringList families = {"Liberation Sans", "Arimo", "Arial", "DejaVu Sans Condensed"};
    if (!Family.isEmpty()) families.prepend(Family);
    families.append(font.families());
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(PixelHeight);
    font.setBold(Bold);
    return font;
}
