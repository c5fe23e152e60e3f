// The about box as a person meets it: its place and texts, the links it
// hands to the desktop, the messages behind the name and the version, and
// the keys that close it.

#include "AppTestSupport.h"
#include "app/abouts.h"

#include <QFrame>
#include <QPalette>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using apptest::Answers;

// Checks the about box as a user meets it: its fixed size, each control's place and text, the web
// and mail URLs its two link labels build and emit on a click, the link colour and full width
// under a light and a dark palette, and the notice and terms shown by clicking the name and
// version. InkShare measures what share of a grabbed label is drawn near a given colour. The last
// test gives an Answers object one handler per expected dialog, in order, and checks afterwards
// that no other dialog appeared.
TEST(AboutBox, ControlsAndTexts) {
    TAboutBox box;
    EXPECT_EQ(box.windowTitle(), "About");
    EXPECT_EQ(box.size(), QSize(298, 213));
    // Equal minimum and maximum sizes mean the box cannot be resized.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    struct Place {
        QWidget* Control;
        QRect Geometry;
    } places[] = {{box.Panel1, {8, 8, 281, 161}},      {box.ProgramIcon, {8, 8, 65, 57}},
                  {box.ProductName, {120, 16, 106, 29}}, {box.Version, {80, 56, 178, 16}},
                  {box.Copyright, {80, 80, 127, 13}},    {box.Blinklabel1, {8, 104, 61, 13}},
                  {box.Blinklabel2, {11, 120, 35, 13}},  {box.OKButton, {111, 180, 75, 25}}};
    // The object name in the failure message tells which control is out of place.
    for (const Place& p : places) EXPECT_EQ(p.Control->geometry(), p.Geometry) << p.Control->objectName().toStdString();
    // The links start where the form puts them and grow where their text needs it.
    EXPECT_EQ(box.ASLink1->pos(), QPoint(72, 102));
    EXPECT_EQ(box.ASLink2->pos(), QPoint(72, 120));
    // Only lower bounds, because a link label may widen to fit its text.
    EXPECT_GE(box.ASLink1->width(), 111);
    EXPECT_GE(box.ASLink2->width(), 105);
    EXPECT_EQ(box.ProductName->text(), "Pagora");
    EXPECT_TRUE(box.Version->text().startsWith("Version 1.2"));
    EXPECT_EQ(box.Blinklabel1->text(), "HOMEPAGE");
    EXPECT_EQ(box.Blinklabel2->text(), "EMAIL:");
    EXPECT_EQ(box.OKButton->text(), "OK");
    EXPECT_TRUE(box.OKButton->isDefault());
    EXPECT_FALSE(box.ProgramIcon->pixmap().isNull());
    // The texts name the project and no person.
    EXPECT_NE(TAboutBox::NoticeText().indexOf("Pagora project"), -1);
    // Two newlines mean the notice has exactly three lines.
    EXPECT_EQ(TAboutBox::NoticeText().count('\n'), 2);
}

TEST(AboutBox, LinksOpenOnlyWebAndMailAddresses) {
    TAboutBox box;
    EXPECT_EQ(box.ASLink1->Url(), QString("https://") + ProjectWebAddress);
    EXPECT_EQ(box.ASLink2->Url(), QString("mailto:") + ProjectMailAddress);
    struct Case {
        const char* Address;
        TUrlType Kind;
        const char* Url;
    } cases[] = {
        {"pagora.example.org", utHttp, "https://pagora.example.org"},
        {"someone@pagora.example.org", utMailto, "mailto:someone@pagora.example.org"},
        {"", utHttp, ""},
        {"", utMailto, ""},
        {"not a host", utHttp, ""},
        {"no-at-sign", utMailto, ""},
    };
    // An empty or malformed address gives an empty URL rather than a bare scheme: "not a host" as
    // utHttp and "no-at-sign" as utMailto both give "".
    for (const Case& c : cases) EXPECT_EQ(LinkUrl(c.Address, c.Kind).toStdString(), c.Url) << c.Address;
    // A click hands the address over.
    QString opened;
    // The lambda captures opened by reference, so the slot must be connected before the click for
    // the emitted URL to land there.
    QObject::connect(box.ASLink2, &TASLink::Opened, [&opened](const QString& Url) { opened = Url; });
    box.show();
    QTest::mouseClick(box.ASLink2, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(opened, QString("mailto:") + ProjectMailAddress);
}

// The share of a label's pixels drawn in Colour (or close to it).
double InkShare(QWidget* Label, const QColor& Colour) {
    // Converting to RGB32 makes pixel() return comparable RGB values whatever format the grab
    // produced.
    const QImage shot = Label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int hits = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y);
            // A pixel counts as ink when its red, green and blue differences add up to less than
            // 40. For example, (0x00,0x58,0xc8) against the light link colour (0x00,0x60,0xc0)
            // gives 0+8+8=16, a hit. The comparison yields a bool, which adds 0 or 1.
            hits += std::abs(qRed(c) - Colour.red()) + std::abs(qGreen(c) - Colour.green()) +
                        std::abs(qBlue(c) - Colour.blue()) < 40;
        }
    return double(hits) / (shot.width() * shot.height());
}

TEST(AboutBox, LinksLookLikeLinksInTheThemesColoursAndShowTheirWholeText) {
    // The application palette is saved here and restored at the end, so later tests see the
    // original palette.
    const QPalette before = QApplication::palette();
    struct Case {
        const char* Theme;
        QColor Window, Text, Link;
    } cases[] = {{"light", QColor(0xef, 0xef, 0xef), Qt::black, QColor(0x00, 0x60, 0xc0)},
                 {"dark", QColor(0x35, 0x35, 0x35), Qt::white, QColor(0x8a, 0xb4, 0xf8)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Theme);
        // Constructing QPalette from the window colour derives the other roles from it; only text
        // and link are then overridden.
        QPalette palette(c.Window);
        palette.setColor(QPalette::WindowText, c.Text);
        palette.setColor(QPalette::Link, c.Link);
        QApplication::setPalette(palette);
        // The box is built after setPalette so that it starts with the theme's colours.
        TAboutBox box;
        box.show();
        // Grabbing before the window is exposed could capture pixels that were never painted.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        for (TASLink* link : {box.ASLink1, box.ASLink2}) {
            SCOPED_TRACE(link->objectName().toStdString());
            EXPECT_TRUE(link->font().underline());
            // Drawn in the theme's link colour.
            EXPECT_GT(InkShare(link, c.Link), 0.04);
            // Not cut: the whole address fits the label and the label the panel.
            const QFontMetrics metrics(link->font());
            // A label narrower than its text's advance would cut the address.
            EXPECT_GE(link->width(), metrics.horizontalAdvance(link->text()));
            EXPECT_GE(link->height(), metrics.height());
            // contentsRect excludes the panel's frame, so a link must lie fully inside the frame's
            // border.
            EXPECT_TRUE(box.Panel1->contentsRect().contains(link->geometry())) << link->geometry().width();
        }
    }
    QApplication::setPalette(before);
}

TEST(AboutBox, NameAndVersionExplainThemselvesAndKeysCloseTheBox) {
    TAboutBox box;
    {
        std::string notice, terms;
        Answers answers;
        // Handlers are used in order: the first dialog fills notice and the second fills terms, so
        // the name must be clicked before the version.
        answers.Then(apptest::NoteMessage(notice)).Then(apptest::NoteMessage(terms));
        box.show();
        QTest::mouseClick(box.ProductName, Qt::LeftButton);
        QTest::mouseClick(box.Version, Qt::LeftButton);
        EXPECT_EQ(notice, TAboutBox::NoticeText().toStdString());
        EXPECT_EQ(terms, TAboutBox::TermsText().toStdString());
        EXPECT_TRUE(answers.Unexpected().empty());
        box.hide();
    }

    // Shown modally: Escape closes it, and so does Enter through OK.
    for (int key : {int(Qt::Key_Escape), int(Qt::Key_Return)}) {
        Answers keys;
        // exec() blocks, so the key is typed from the handler that receives the dialog. It goes to
        // the focused widget, or to the dialog when nothing has focus.
        keys.Then([key](QWidget* D) {
            QWidget* focus = D->focusWidget();
            QTest::keyClick(focus ? focus : D, Qt::Key(key));
        });
        const int result = box.exec();
        // Return presses the default OK button and accepts; Escape rejects the dialog.
        EXPECT_EQ(result, key == Qt::Key_Return ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_FALSE(box.isVisible());
        EXPECT_TRUE(keys.Unexpected().empty());
    }
}

// The global environment is registered before RUN_ALL_TESTS so that the Qt application exists
// before any widget is built.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("pagora_tests"));
    return RUN_ALL_TESTS();
}
