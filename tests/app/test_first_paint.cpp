// The work a window puts off until it stands painted, and the start-up
// probe that reports that moment, in a window of ours and in the program.

#include "QtTestSupport.h"
#include "TestUtil.h"
#include "platform/qt/FirstPaint.h"

#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

class TPaintCounter : public QWidget {
public:
    int Paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Qt::white);
        ++Paints;
    }
};

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

} // namespace

TEST(FirstPaint, PutOffWorkRunsOnceInOrderAfterTheWindowIsPainted) {
    TPaintCounter window;
    window.resize(200, 100);
    std::vector<std::string> ran;
    std::vector<int> paintsSeen;
    AfterFirstPaint(&window, [&] {
        ran.push_back("first");
        paintsSeen.push_back(window.Paints);
    });
    AfterFirstPaint(&window, [&] {
        ran.push_back("second");
        paintsSeen.push_back(window.Paints);
    });
    // Nothing runs for a window that is not shown, however long the events run.
    QTest::qWait(50);
    EXPECT_TRUE(ran.empty());

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran.size() == 2; }, 2000));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(paintsSeen, (std::vector<int>{1, 1}));

    // Later paints run nothing again.
    window.update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.Paints >= 2; }, 2000));
    QTest::qWait(20);
    EXPECT_EQ(ran.size(), 2u);
}

// The probe pagora-bench reads, in the program itself: the moment after its
// start, the main window's size, and the process ended there with success.
// Without it the program does not stop there.
TEST(FirstPaint, TheProgramReportsItsPaintedMainWindowWhenAsked) {
    testutil::TempDir dir;
    const std::string env = "QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=" + testutil::Quote(dir.Path()) +
                            " XDG_CACHE_HOME=" + testutil::Quote(dir.Path()) + " SANE_CONFIG_DIR=" +
                            testutil::Quote(dir.Path());
    const double before = MonotonicSeconds();
    std::string out;
    const int status = testutil::Run(env + " PAGORA_FIRST_PAINT_EXIT=1 timeout 20 " +
                                         testutil::Quote(testutil::Tool("pagora")) + " 2>/dev/null",
                                     &out);
    const double after = MonotonicSeconds();
    EXPECT_EQ(status, 0) << out;
    double at = 0;
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "first-paint %lf %dx%d", &at, &width, &height), 3) << out;
    EXPECT_GT(at, before);
    EXPECT_LT(at, after);
    EXPECT_EQ(width, 654);
    EXPECT_EQ(height, 415);

    // Any other value leaves the program running: here until timeout ends it.
    out.clear();
    const int running = testutil::Run(env + " PAGORA_FIRST_PAINT_EXIT=0 timeout 2 " +
                                          testutil::Quote(testutil::Tool("pagora")) + " 2>/dev/null",
                                      &out);
    EXPECT_EQ(running, 124) << out;
    EXPECT_EQ(out.find("first-paint"), std::string::npos);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("pagora_tests"));
    return RUN_ALL_TESTS();
}
