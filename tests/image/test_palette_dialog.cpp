// The palette window: a grid of 32 cells a row, a highlight that follows the
// mouse, a click that gives the highlighted colour, Escape and Cancel that
// give none.
#include "QtTestSupport.h"

#include "image/PaletteDialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("test_palette_dialog"));

// Entry i is (red i, green 255 - i, blue 7).
std::vector<TColorTriple> Ramp(int count) {
    std::vector<TColorTriple> p(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) p[size_t(i)] = TColorTriple{7, uint8_t(255 - i), uint8_t(i)};
    return p;
}

void Send(QWidget* w, QEvent::Type type, Qt::MouseButton b, Qt::MouseButtons held, int x, int y) {
    const QPointF p(x, y);
    QMouseEvent e(type, p, w->mapToGlobal(p), b, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void MoveTo(QWidget* w, int x, int y) { Send(w, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, x, y); }
void Click(QWidget* w, int x, int y) {
    Send(w, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, x, y);
    Send(w, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, x, y);
}
void PressEscape(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

QImage Shot(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }
uint32_t Rgb(const QImage& im, int x, int y) { return im.pixel(x, y) & 0xFFFFFF; }
uint32_t RgbOf(const TColorTriple& t) { return uint32_t(t.rgbtRed) << 16 | uint32_t(t.rgbtGreen) << 8 | t.rgbtBlue; }

// Runs Execute while Steps drive the open window; gives Execute's result
// and whether the steps closed the window themselves.
struct TOutcome {
    bool Result;
    bool ClosedBySteps;
};
TOutcome ExecuteWith(TPaletteDialog& d, std::function<void()> Steps) {
    bool closed = false;
    QTimer::singleShot(0, &d, [&] {
        Steps();
        closed = !d.isVisible();
        // Whatever the steps did, the window must not stay open.
        if (!closed) d.done(99);
    });
    const bool result = d.Execute();
    return TOutcome{result, closed};
}

} // namespace

TEST(PaletteDialog, GridCellsAndTheMouseRule) {
    // Entry i sits at column i mod 32, row i div 32, from (c*16+1, r*16+1), 15 pixels a side.
    EXPECT_EQ(TPaletteDialog::CellRect(0), QRect(1, 1, 15, 15));
    EXPECT_EQ(TPaletteDialog::CellRect(33), QRect(17, 17, 15, 15));
    EXPECT_EQ(TPaletteDialog::CellRect(255), QRect(31 * 16 + 1, 7 * 16 + 1, 15, 15));
    struct {
        int x, y, index;
    } cases[] = {
        {1, 1, 0},   {16, 16, 0},  {17, 1, 1},  {1, 17, 32}, {100, 40, 6 + 64},
        {0, 0, 0},                       // (-1) div 16 truncates to 0
        {32 * 16 + 1, 1, 32},            // right of the 32nd column: the next row's first cell
        {33 * 16 + 1, 17, 33 + 32},      // the column has no limit
    };
    for (const auto& c : cases) EXPECT_EQ(TPaletteDialog::IndexAt(c.x, c.y), c.index) << c.x << "," << c.y;
}

TEST(PaletteDialog, PaintsOneCellPerEntryAndHighlightsTheOneUnderTheMouse) {
    for (int count : {256, 16}) {
        SCOPED_TRACE(count);
        const auto palette = Ramp(count);
        TPaletteDialog d;
        d.SetPalette(palette.data(), count);
        EXPECT_EQ(d.size(), QSize(539, 199));
        EXPECT_EQ(d.Selected(), -1);
        QImage im = Shot(&d);
        // Every entry's cell is filled with its colour, framed in white.
        for (int i = 0; i < count; ++i) {
            const QRect r = TPaletteDialog::CellRect(i);
            ASSERT_EQ(Rgb(im, r.center().x(), r.center().y()), RgbOf(palette[size_t(i)])) << i;
            ASSERT_EQ(Rgb(im, r.left(), r.top()), 0xFFFFFFu) << i;
        }
        // Past the last entry nothing is drawn: 256 fill 8 rows, 16 half of one.
        const QRect after = TPaletteDialog::CellRect(count);
        const uint32_t background = Rgb(im, 530, 5);
        EXPECT_EQ(Rgb(im, after.center().x(), after.center().y()), background);
        EXPECT_NE(Rgb(im, after.center().x(), after.center().y()), RgbOf(palette[size_t(count) - 1]));

        // The mouse over entry 5 highlights it: a black frame, the others white.
        MoveTo(&d, TPaletteDialog::CellRect(5).center().x(), 8);
        EXPECT_EQ(d.Selected(), 5);
        im = Shot(&d);
        EXPECT_EQ(Rgb(im, TPaletteDialog::CellRect(5).left(), TPaletteDialog::CellRect(5).top()), 0u);
        EXPECT_EQ(Rgb(im, TPaletteDialog::CellRect(4).left(), TPaletteDialog::CellRect(4).top()), 0xFFFFFFu);
        // Beyond the entries the highlight stays where it was.
        MoveTo(&d, 20, 8 * 16 + 8);
        EXPECT_EQ(d.Selected(), 5);
    }
}

TEST(PaletteDialog, RightOfTheLastColumnHighlightsACellOfTheNextRow) {
    const auto palette = Ramp(256);
    TPaletteDialog d;
    d.SetPalette(palette.data(), 256);
    MoveTo(&d, 32 * 16 + 8, 8);
    EXPECT_EQ(d.Selected(), 32);
}

TEST(PaletteDialog, AClickGivesTheHighlightedColour) {
    const auto palette = Ramp(64);
    TPaletteDialog d;
    d.SetPalette(palette.data(), 64);
    const QPoint cell = TPaletteDialog::CellRect(40).center();
    const TOutcome out = ExecuteWith(d, [&] {
        MoveTo(&d, cell.x(), cell.y());
        Click(&d, cell.x(), cell.y());
    });
    EXPECT_TRUE(out.ClosedBySteps);
    EXPECT_TRUE(out.Result);
    // Red in the low byte: entry 40 is red 40, green 215, blue 7.
    EXPECT_EQ(d.ChosenColor(), TColor(40 | 215 << 8 | 7 << 16));
}

TEST(PaletteDialog, AClickBeforeAnyHighlightIsIgnored) {
    const auto palette = Ramp(16);
    TPaletteDialog d;
    d.SetPalette(palette.data(), 16);
    bool stillOpen = false;
    const TOutcome out = ExecuteWith(d, [&] {
        Click(&d, 8, 8);
        stillOpen = d.isVisible();
        PressEscape(&d);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(out.ClosedBySteps);
    EXPECT_FALSE(out.Result);
    EXPECT_EQ(d.ChosenColor(), clBlack);
}

TEST(PaletteDialog, EscapeAndCancelChooseNothing) {
    const auto palette = Ramp(16);
    for (bool viaButton : {false, true}) {
        TPaletteDialog d;
        d.SetPalette(palette.data(), 16);
        d.CancelButton()->setText(QStringLiteral("&Annulla"));
        const TOutcome out = ExecuteWith(d, [&] {
            MoveTo(&d, 24, 8); // a highlight, so only the key or button decides
            if (viaButton)
                d.CancelButton()->click();
            else
                PressEscape(&d);
        });
        EXPECT_TRUE(out.ClosedBySteps) << viaButton;
        EXPECT_FALSE(out.Result) << viaButton;
        EXPECT_EQ(d.ChosenColor(), clBlack) << viaButton;
        EXPECT_EQ(d.CancelButton()->geometry().topLeft(), QPoint(8, 144));
    }
}
