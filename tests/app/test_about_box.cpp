// The about box as a person meets it: its place and texts, the links it
// hands to the desktop, the messages behind the name and the version, and
// the keys that close it.

#include "AppTestSupport.h"
#include "app/abouts.h"

#include <QFrame>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using apptest::Answers;

TEST(AboutBox, ControlsAndTexts) {
    TAboutBox box;
    EXPECT_EQ(box.windowTitle(), "About");
    EXPECT_EQ(box.size(), QSize(298, 213));
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    struct Place {
        QWidget* Control;
        QRect Geometry;
    } places[] = {{box.Panel1, {8, 8, 281, 161}},      {box.ProgramIcon, {8, 8, 65, 57}},
                  {box.ProductName, {120, 16, 106, 29}}, {box.Version, {80, 56, 178, 16}},
                  {box.Copyright, {80, 80, 127, 13}},    {box.Blinklabel1, {8, 104, 61, 13}},
                  {box.Blinklabel2, {11, 120, 35, 13}},  {box.ASLink1, {72, 102, 111, 14}},
                  {box.ASLink2, {72, 120, 105, 14}},     {box.OKButton, {111, 180, 75, 25}}};
    for (const Place& p : places) EXPECT_EQ(p.Control->geometry(), p.Geometry) << p.Control->objectName().toStdString();
    EXPECT_EQ(box.ProductName->text(), "Pagora");
    EXPECT_TRUE(box.Version->text().startsWith("Version 1.2"));
    EXPECT_EQ(box.Blinklabel1->text(), "HOMEPAGE");
    EXPECT_EQ(box.Blinklabel2->text(), "EMAIL:");
    EXPECT_EQ(box.OKButton->text(), "OK");
    EXPECT_TRUE(box.OKButton->isDefault());
    EXPECT_FALSE(box.ProgramIcon->pixmap().isNull());
    // The texts name the project and no person.
    EXPECT_NE(TAboutBox::NoticeText().indexOf("Pagora project"), -1);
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
    for (const Case& c : cases) EXPECT_EQ(LinkUrl(c.Address, c.Kind).toStdString(), c.Url) << c.Address;
    // A click hands the address over.
    QString opened;
    QObject::connect(box.ASLink2, &TASLink::Opened, [&opened](const QString& Url) { opened = Url; });
    box.show();
    QTest::mouseClick(box.ASLink2, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(opened, QString("mailto:") + ProjectMailAddress);
}

TEST(AboutBox, NameAndVersionExplainThemselvesAndKeysCloseTheBox) {
    TAboutBox box;
    {
        std::string notice, terms;
        Answers answers;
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
        keys.Then([key](QWidget* D) {
            QWidget* focus = D->focusWidget();
            QTest::keyClick(focus ? focus : D, Qt::Key(key));
        });
        const int result = box.exec();
        EXPECT_EQ(result, key == Qt::Key_Return ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_FALSE(box.isVisible());
        EXPECT_TRUE(keys.Unexpected().empty());
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("pagora_tests"));
    return RUN_ALL_TESTS();
}
