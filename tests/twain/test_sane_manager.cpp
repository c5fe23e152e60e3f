// Scanning through the IO component from the SANE test device, with the
// manager the program really loads: what arrives is checked against
// scanimage, an independent SANE client, run with the same options.

#include "Pnm.h"
#include "RecordingView.h"
#include "QtTestSupport.h"
#include "Sanitizers.h"
#include "TestUtil.h"
#include "image/BufferOps.h"
#include "io/ImageIO.h"
#include "platform/Exceptions.h"
#include "platform/GlobalMemory.h"
#include "platform/win/QtWindows.h"
#include "platform/win/TwainTypes.h"
#include "platform/win/WinApi.h"
#include "scan/Twain.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("twain_tests"));

// One test's surroundings: the real manager from the build, a configuration
// folder of its own, and the automation the test asks for.
class Scanning : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PAGORA_SYSTEM_DIR", PAGORA_MANAGER_DIR, 1);
        setenv("XDG_CONFIG_HOME", FDir.Path().c_str(), 1);
        // scanimage's own configuration: the test backend alone, with the
        // same area as the manager gives it.
        std::ofstream(FDir.File("dll.conf")) << "test\n";
        std::ofstream(FDir.File("test.conf")) << "number_of_devices 1\ngeometry_max 297.0\n";
        io.SetAttachedImageView(&view);
    }
    void TearDown() override {
        unsetenv("PAGORA_SCAN_AUTO");
        unsetenv("XDG_CONFIG_HOME");
    }

    static void Auto(const std::string& settings) { setenv("PAGORA_SCAN_AUTO", settings.c_str(), 1); }

    // scanimage of the same page as a PNM file read into Out.
    void Oracle(const std::string& options, TBitmap& out) {
        const std::string file = FDir.File("oracle.pnm");
        const std::string command = "SANE_CONFIG_DIR=" + testutil::Quote(FDir.Path()) +
                                    " scanimage -d test:0 --format=pnm " + options + " > " + testutil::Quote(file);
        ASSERT_EQ(testutil::Run(command), 0) << command;
        ReadPnmFile(file, out);
    }

    testutil::TempDir FDir;
    testutil::TRecordingView view;
    TImageIO io;
};

void ExpectSamePixels(const TBitmap& a, const TBitmap& b) {
    ASSERT_EQ(a.PixelFormat(), b.PixelFormat());
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    const size_t bytes = a.PixelFormat() == pf1bit ? size_t(a.Width()) / 8 : size_t(a.Width()) * 3;
    for (int y = 0; y < a.Height(); ++y) {
        ASSERT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), bytes), 0) << "row " << y;
        for (int x = int(bytes * 8); a.PixelFormat() == pf1bit && x < a.Width(); ++x)
            ASSERT_EQ(testutil::Bit(a, x, y), testutil::Bit(b, x, y)) << x << "," << y;
    }
}

struct ModeCase {
    const char* name;
    std::string automation;   // beyond device and paper
    std::string scanimage;    // the same page for scanimage
    int dpi;
    int bitsPerSample, samplesPerPixel;
    TPixelFormat format;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class Modes : public Scanning, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, PageMatchesScanimage) {
    const ModeCase& c = GetParam();
    Auto("device=test;" + c.automation);
    ASSERT_TRUE(io.AcquireImage());
    const TBitmap& got = *view.Bitmap();
    TBitmap expected;
    ASSERT_NO_FATAL_FAILURE(Oracle(c.scanimage, expected));
    ExpectSamePixels(got, expected);
    EXPECT_EQ(got.PixelFormat(), c.format);
    EXPECT_EQ(io.IOParams().BitsPerSample, c.bitsPerSample);
    EXPECT_EQ(io.IOParams().SamplesPerPixel, c.samplesPerPixel);
    EXPECT_EQ(io.IOParams().DpiX, c.dpi);
    EXPECT_EQ(io.IOParams().DpiY, c.dpi);
    EXPECT_EQ(view.DpiX(), c.dpi);
    EXPECT_EQ(view.DpiY(), c.dpi);
    EXPECT_EQ(io.IOParams().ImageWidth, got.Width());
}

const std::string kArea = " -l 0 -t 0 -x 40 -y 30";
INSTANTIATE_TEST_SUITE_P(
    Sane, Modes,
    ::testing::Values(
        ModeCase{"colour", "mode=Color;resolution=75;test-picture=Color pattern;tl-x=0;tl-y=0;br-x=40;br-y=30",
                 "--mode Color --depth 8 --resolution 75 --test-picture 'Color pattern'" + kArea, 75, 8, 3, pf24bit},
        ModeCase{"grey", "mode=Gray;resolution=60;test-picture=Color pattern;tl-x=0;tl-y=0;br-x=40;br-y=30",
                 "--mode Gray --depth 8 --resolution 60 --test-picture 'Color pattern'" + kArea, 60, 8, 1, pf24bit},
        ModeCase{"lineart", "mode=Lineart;resolution=100;test-picture=Grid;tl-x=0;tl-y=0;br-x=40;br-y=30",
                 "--mode Gray --depth 1 --resolution 100 --test-picture Grid" + kArea, 100, 1, 1, pf1bit},
        ModeCase{"threepass",
                 "mode=Color;three-pass=yes;three-pass-order=GBR;resolution=50;test-picture=Color pattern;tl-x=0;"
                 "tl-y=0;br-x=40;br-y=30",
                 "--mode Color --depth 8 --resolution 50 --test-picture 'Color pattern'" + kArea, 50, 8, 3, pf24bit},
        ModeCase{"a4paper", "paper=A4;mode=Color;resolution=20;test-picture=Grid",
                 "--mode Color --depth 8 --resolution 20 --test-picture Grid -l 0 -t 0 -x 210 -y 297", 20, 8, 3,
                 pf24bit},
        ModeCase{"letter", "paper=Letter;mode=Gray;resolution=20;test-picture=Grid",
                 "--mode Gray --depth 8 --resolution 20 --test-picture Grid -l 0 -t 0 -x 215.9 -y 279.4", 20, 8, 1,
                 pf24bit}),
    [](const auto& info) { return std::string(info.param.name); });

// A 16-bit PNM from scanimage (P6 or P5, big-endian samples) with every
// sample cut to its high byte, into a 24-bit buffer.
void ReadSixteenBitPnm(const std::string& file, TBitmap& out) {
    std::ifstream in(file, std::ios::binary);
    std::string magic, word;
    int values[3] = {};
    in >> magic;
    for (int i = 0; i < 3;) {
        in >> word;
        if (word[0] == '#') {
            std::getline(in, word);
            continue;
        }
        values[i++] = std::stoi(word);
    }
    in.get();
    ASSERT_EQ(values[2], 65535);
    const int samples = magic == "P6" ? 3 : 1;
    testutil::Fill24(out, values[0], values[1], [&](int, int) {
        uint8_t s[6] = {};
        in.read(reinterpret_cast<char*>(s), 2 * samples);
        return samples == 3 ? uint32_t(s[0]) << 16 | uint32_t(s[2]) << 8 | s[4] : uint32_t(s[0]) * 0x010101u;
    });
}

TEST_F(Scanning, SixteenBitSamplesArriveAsTheirHighByte) {
    for (const char* mode : {"Color", "Gray"}) {
        Auto(std::string("device=test;mode=") + mode +
             ";depth=16;resolution=50;test-picture=Color pattern;br-x=30;br-y=20");
        ASSERT_TRUE(io.AcquireImage());
        EXPECT_EQ(io.IOParams().BitsPerSample, 8);
        const std::string file = FDir.File("sixteen.pnm");
        ASSERT_EQ(testutil::Run("SANE_CONFIG_DIR=" + testutil::Quote(FDir.Path()) +
                                " scanimage -d test:0 --format=pnm --mode " + mode +
                                " --depth 16 --resolution 50 --test-picture 'Color pattern' -l 0 -t 0 -x 30 -y 20 > " +
                                testutil::Quote(file)),
                  0);
        TBitmap expected;
        ASSERT_NO_FATAL_FAILURE(ReadSixteenBitPnm(file, expected));
        ExpectSamePixels(*view.Bitmap(), expected);
    }
}

TEST_F(Scanning, HandScannerOfUnknownHeight) {
    Auto("device=test;mode=Gray;hand-scanner=yes;resolution=30;test-picture=Color pattern");
    ASSERT_TRUE(io.AcquireImage());
    TBitmap expected;
    ASSERT_NO_FATAL_FAILURE(Oracle("--mode Gray --depth 8 --hand-scanner=yes --resolution 30 --test-picture 'Color pattern'", expected));
    EXPECT_GT(view.Bitmap()->Height(), 1);
    ExpectSamePixels(*view.Bitmap(), expected);
}

TEST_F(Scanning, FeederGivesItsFirstPageAndTheNextAcquisitionWorks) {
    Auto("device=test;source=Automatic Document Feeder;mode=Gray;resolution=25;br-x=20;br-y=20");
    ASSERT_TRUE(io.AcquireImage());
    EXPECT_EQ(view.Bitmap()->Width(), 19); // the test device truncates 19.7 pixels
    EXPECT_EQ(TwainState(), 1);
    ASSERT_TRUE(io.AcquireImage());
}

// The manager the program loads, driven as an application drives it.
class Protocol {
public:
    Protocol() {
        FLibrary = LoadLibraryA((std::string(PAGORA_MANAGER_DIR) + "/TWAIN_32.DLL").c_str());
        if (FLibrary) FEntry = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(FLibrary, "DSM_Entry"));
        FWindow = WindowHandleOf(&FWidget);
        FApp.ProtocolMajor = 1;
    }
    ~Protocol() {
        if (FLibrary) FreeLibrary(FLibrary);
        MSG message{};
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    bool Loaded() const { return FEntry != nullptr; }
    TW_UINT16 Manager(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data) {
        return FEntry(&FApp, nullptr, DG_CONTROL, DAT, MSG, Data);
    }
    TW_UINT16 Source(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF Data) {
        return FEntry(&FApp, &FSource, DG, DAT, MSG, Data);
    }
    TW_UINT16 Open() {
        const TW_UINT16 rc = Manager(DAT_PARENT, MSG_OPENDSM, &FWindow);
        return rc == TWRC_SUCCESS ? Manager(DAT_IDENTITY, MSG_OPENDS, &FSource) : rc;
    }
    // Enables the source without its dialog and waits for its first page.
    void EnableAndWait() {
        FUi.ShowUI = 0;
        FUi.hParent = FWindow;
        ASSERT_EQ(Source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &FUi), TWRC_SUCCESS);
        MSG message{};
        TW_EVENT event{};
        do {
            ASSERT_TRUE(GetMessageA(&message, nullptr, 0, 0));
            event.pEvent = &message;
            event.TWMessage = MSG_NULL;
            Source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
        } while (event.TWMessage != MSG_XFERREADY);
    }
    // Takes pages while the source may hold more, at most Limit of them;
    // gives how many arrived. After each page the source cannot know whether
    // the feeder holds another sheet without pulling one through: it says
    // "unknown" (-1), and the transfer that finds the feeder empty ends as a
    // cancel.
    int TakePages(int Limit, TW_PENDINGXFERS& Pending) {
        int pages = 0;
        for (int transfer = 0; transfer < 20; ++transfer) {
            TW_HANDLE dib = nullptr;
            TW_IMAGEINFO info{};
            if (Source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) == TWRC_SUCCESS) {
                EXPECT_EQ(info.ImageWidth, 19);
                EXPECT_EQ(info.BitsPerPixel, 8);
                EXPECT_EQ(info.XResolution.Whole, 25);
                EXPECT_EQ(Source(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
                EXPECT_NE(dib, nullptr);
                if (dib) GlobalFree(dib);
                ++pages;
            } else {
                EXPECT_EQ(Source(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_CANCEL);
                EXPECT_EQ(dib, nullptr);
            }
            EXPECT_EQ(Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &Pending), TWRC_SUCCESS);
            if (Pending.Count == 0 || pages == Limit) break;
            EXPECT_EQ(Pending.Count, TW_UINT16(-1));
        }
        return pages;
    }
    void Close() {
        EXPECT_EQ(Source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &FUi), TWRC_SUCCESS);
        EXPECT_EQ(Manager(DAT_IDENTITY, MSG_CLOSEDS, &FSource), TWRC_SUCCESS);
        EXPECT_EQ(Manager(DAT_PARENT, MSG_CLOSEDSM, &FWindow), TWRC_SUCCESS);
    }

    TW_IDENTITY FApp{}, FSource{};
    TW_USERINTERFACE FUi{};

private:
    HMODULE FLibrary = nullptr;
    DSMENTRYPROC FEntry = nullptr;
    QWidget FWidget;
    HWND FWindow = nullptr;
};

// An application that takes every page a feeder holds, as the protocol
// allows: transfers go on while the source counts pages pending.
TEST_F(Scanning, FeederPagesArriveOneTransferAfterAnother) {
    Auto("device=test;source=Automatic Document Feeder;mode=Gray;resolution=25;br-x=20;br-y=20");
    Protocol twain;
    ASSERT_TRUE(twain.Loaded());
    ASSERT_EQ(twain.Open(), TWRC_SUCCESS);
    EXPECT_NE(twain.FApp.Id, 0u);
    EXPECT_STREQ(twain.FSource.ProductName, "Test scanner (no hardware)");
    EXPECT_STREQ(twain.FSource.Manufacturer, "Noname");
    EXPECT_STREQ(twain.FSource.ProductFamily, "virtual device");
    // Calls out of order are refused.
    TW_IMAGEINFO info{};
    EXPECT_EQ(twain.Source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE);
    // The failure has a condition, asked for once.
    TW_STATUS status{};
    EXPECT_EQ(twain.Manager(DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    EXPECT_NE(status.ConditionCode, TWCC_SUCCESS);
    EXPECT_EQ(twain.Manager(DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    EXPECT_EQ(status.ConditionCode, TWCC_SUCCESS);
    twain.EnableAndWait();
    TW_PENDINGXFERS pending{};
    // The test device's feeder holds ten pages.
    EXPECT_EQ(twain.TakePages(20, pending), 10);
    EXPECT_EQ(pending.Count, 0);
    twain.Close();
}

// An application that wants one page and drops the rest takes one sheet
// from the feeder: the next batch starts at the second.
TEST_F(Scanning, OnePageTakenIsOneSheetPulled) {
    Auto("device=test;source=Automatic Document Feeder;mode=Gray;resolution=25;br-x=20;br-y=20");
    Protocol twain;
    ASSERT_TRUE(twain.Loaded());
    ASSERT_EQ(twain.Open(), TWRC_SUCCESS);
    twain.EnableAndWait();
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(twain.TakePages(1, pending), 1);
    EXPECT_EQ(pending.Count, TW_UINT16(-1));
    EXPECT_EQ(twain.Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    EXPECT_EQ(twain.Source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &twain.FUi), TWRC_SUCCESS);
    twain.EnableAndWait();
    EXPECT_EQ(twain.TakePages(20, pending), 9);
    twain.Close();
}

TEST_F(Scanning, ReadErrorsReachTheUserAndTheNextScanWorks) {
    struct Case {
        const char* code;
        const char* text;
    };
    for (const Case& c : {Case{"SANE_STATUS_JAMMED", "Document feeder jammed"},
                          Case{"SANE_STATUS_NO_DOCS", "Document feeder out of documents"},
                          Case{"SANE_STATUS_COVER_OPEN", "Scanner cover is open"},
                          Case{"SANE_STATUS_IO_ERROR", "Error during device I/O"}}) {
        Auto(std::string("device=test;mode=Gray;resolution=25;br-x=20;br-y=20;read-return-value=") + c.code);
        // A failure, not a page nobody scanned: the caller hears of it.
        testing::internal::CaptureStderr();
        EXPECT_THROW(io.AcquireImage(), EInvalidGraphic) << c.code;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.text), std::string::npos) << said;
        Auto("device=test;mode=Gray;resolution=25;br-x=20;br-y=20;read-return-value=Default");
        EXPECT_TRUE(io.AcquireImage()) << c.code;
    }
}

// Runs Step on the GUI thread every few milliseconds while an acquisition
// runs, until it answers true.
void WhileAcquiring(std::function<bool()> step) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (step()) timer->stop();
    });
    timer->start();
    QObject::connect(qApp, &QObject::destroyed, timer, &QObject::deleteLater);
}

QWidget* SourceDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "TSourceDialog" && !w->isHidden()) return w;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "TSourceDialog") return w;
    return nullptr;
}

QPushButton* Button(QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

TEST_F(Scanning, CancelStopsTheScanAndLeavesTheDialogUsable) {
    // A slow page: one read in a second.
    Auto("device=test;mode=Color;resolution=200;read-limit=yes;read-limit-size=64;read-delay=yes;"
         "read-delay-duration=200000");
    int stage = 0;
    qint64 usableAfter = -1;
    QElapsedTimer clock;
    std::string status;
    WhileAcquiring([&] {
        QWidget* dialog = SourceDialog();
        if (!dialog) return false;
        QPushButton* scan = Button(dialog, "&Scan");
        QPushButton* cancel = Button(dialog, "C&ancel");
        if (stage == 0 && cancel->isEnabled()) {
            cancel->click();
            clock.start();
            stage = 1;
        } else if (stage == 1 && scan->isEnabled()) {
            usableAfter = clock.elapsed();
            status = dialog->findChild<QLabel*>()->text().toStdString();
            for (QLabel* l : dialog->findChildren<QLabel*>())
                if (!l->text().isEmpty() && l->text().contains("cancel")) status = l->text().toStdString();
            Button(dialog, "&Close")->click();
            return true;
        }
        return false;
    });
    EXPECT_FALSE(io.AcquireImage());
    EXPECT_EQ(stage, 1);
    EXPECT_GE(usableAfter, 0);
    // Generous for sanitizer builds; the design goal is 200 ms.
    EXPECT_LT(usableAfter, 2000);
    RecordProperty("usable_after_ms", int(usableAfter));
    EXPECT_EQ(status, "Scan cancelled.");
    EXPECT_EQ(TwainState(), 1);
    // And the device scans again.
    Auto("device=test;mode=Gray;resolution=25;br-x=20;br-y=20");
    EXPECT_TRUE(io.AcquireImage());
}

// Scan, then Cancel a few milliseconds later, over and over on a large page:
// the cancel lands in sane_start, in the first reads, or as the page ends.
// The window stays usable through every one and the process lives (a
// backend's reader writing into the pipe a cancel closed must not kill it),
// and afterwards the loader and the allocator are free (a thread cancelled
// while holding their lock would leave dlopen or malloc waiting for good).
TEST_F(Scanning, ScanThenCancelAtOnceNeverFreezesNorKills) {
    // Under ThreadSanitizer the test backend fills its page through the
    // sanitizer's checked memset, many times slower: a 300-dpi page there
    // lasts about as long as the 1200-dpi one without, so a cancel still
    // lands in each phase, and the backend still comes back within the five
    // seconds a cancelled page is given.
    Auto(std::string("device=test;mode=Color;resolution=") + (testutil::kUnderThreadSanitizer ? "300" : "1200") +
         ";paper=A4");
    constexpr int kRounds = 150;
    std::atomic<bool> finished{false};
    // A hang is this test's failure, not the suite's time limit.
    std::thread watchdog([&finished] {
        for (int i = 0; i < 1200 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) {
            std::fprintf(stderr, "the window froze between Scan and Cancel\n");
            std::_Exit(2);
        }
    });
    std::mt19937 random(7);
    int round = 0;
    bool waiting = false;
    WhileAcquiring([&] {
        QWidget* dialog = SourceDialog();
        if (!dialog) return false;
        QPushButton* scan = Button(dialog, "&Scan");
        QPushButton* cancel = Button(dialog, "C&ancel");
        if (waiting) {
            if (!scan->isEnabled()) return false;
            waiting = false;
        }
        if (round == kRounds) {
            Button(dialog, "&Close")->click();
            return true;
        }
        if (round > 0 || !cancel->isEnabled()) scan->click();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        cancel->click();
        ++round;
        waiting = true;
        return false;
    });
    EXPECT_FALSE(io.AcquireImage());
    EXPECT_EQ(round, kRounds);
    void* loaded = dlopen("libm.so.6", RTLD_NOW);
    EXPECT_NE(loaded, nullptr);
    if (loaded) dlclose(loaded);
    std::thread([] { std::unique_ptr<char[]> block(new char[1 << 20]); }).join();
    finished = true;
    watchdog.join();
    // And the device scans again.
    Auto("device=test;mode=Gray;resolution=25;br-x=20;br-y=20");
    EXPECT_TRUE(io.AcquireImage());
}

// A scanner that stops answering in the middle of a page, and ignores the
// cancel too: after a few seconds the source gives it up with a message and
// closes, and the window kept answering all the while. Other scanners go on
// working in the same process.
TEST_F(Scanning, AScannerThatStopsAnsweringIsGivenUpWhileTheWindowAnswers) {
    setenv("SANE_CONFIG_DIR", FDir.Path().c_str(), 1);
    std::ofstream(FDir.File("dll.conf")) << "stuck\n";
    setenv("LD_LIBRARY_PATH", PAGORA_STUCK_BACKEND_DIR, 1);
    Auto("device=stuck:0");
    int stage = 0, ticks = 0;
    bool stopped = false;
    QElapsedTimer clock, scanning;
    WhileAcquiring([&] {
        QWidget* dialog = SourceDialog();
        if (!dialog) return false;
        if (stage == 0 && Button(dialog, "C&ancel")->isEnabled()) {
            scanning.start();
            stage = 1;
        } else if (stage == 1 && scanning.elapsed() > 1000) {
            // Well inside the read that never returns by now.
            Button(dialog, "C&ancel")->click();
            clock.start();
            stage = 2;
        } else if (stage == 2) {
            ++ticks;
            // A page that stopped after all would leave the dialog waiting.
            if (Button(dialog, "&Scan")->isEnabled()) {
                stopped = true;
                Button(dialog, "&Close")->click();
                return true;
            }
        }
        return false;
    });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(io.AcquireImage());
    const qint64 closedAfter = clock.elapsed();
    const std::string said = testing::internal::GetCapturedStderr();
    unsetenv("SANE_CONFIG_DIR");
    unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(stage, 2);
    EXPECT_FALSE(stopped);
    EXPECT_GE(closedAfter, 4500);
    EXPECT_LT(closedAfter, 15000);
    // The window's timer went on firing every 5 ms while the source waited.
    EXPECT_GT(ticks, int(closedAfter / 50)) << closedAfter << " ms";
    EXPECT_NE(said.find("The scanner does not answer."), std::string::npos) << said;
    EXPECT_EQ(TwainState(), 1);
    Auto("device=test;mode=Gray;resolution=25;br-x=20;br-y=20");
    EXPECT_TRUE(io.AcquireImage());
}

// Threads of this process are never cancelled asynchronously: a backend
// asking for it gets deferred cancellation.
TEST(Threads, AsynchronousCancellationIsRefusedForEveryLibrary) {
    using SetType = int (*)(int, int*);
    // Looked up as a backend's call is bound: in the global scope.
    const auto setType = reinterpret_cast<SetType>(dlsym(RTLD_DEFAULT, "pthread_setcanceltype"));
    ASSERT_NE(setType, nullptr);
    int granted = -1;
    std::thread([&] {
        int old = 0;
        ASSERT_EQ(setType(PTHREAD_CANCEL_ASYNCHRONOUS, &old), 0);
        ASSERT_EQ(setType(PTHREAD_CANCEL_DEFERRED, &granted), 0);
    }).join();
    EXPECT_EQ(granted, PTHREAD_CANCEL_DEFERRED);
}

TEST_F(Scanning, ACancelledScanEmptiesTheProgressBar) {
    // A page read in 4 KiB pieces, one every 200 ms: the bar moves, then the
    // scan is cancelled halfway.
    Auto("device=test;mode=Color;resolution=200;br-x=20;br-y=20;read-limit=yes;read-limit-size=4096;"
         "read-delay=yes;read-delay-duration=200000");
    int stage = 0, before = -1, after = -1;
    WhileAcquiring([&] {
        QWidget* dialog = SourceDialog();
        if (!dialog) return false;
        auto* bar = dialog->findChild<QProgressBar*>();
        QPushButton* scan = Button(dialog, "&Scan");
        QPushButton* cancel = Button(dialog, "C&ancel");
        if (stage == 0 && cancel->isEnabled() && bar->value() > 0) {
            before = bar->value();
            cancel->click();
            stage = 1;
        } else if (stage == 1 && scan->isEnabled()) {
            after = bar->value();
            Button(dialog, "&Close")->click();
            return true;
        }
        return false;
    });
    EXPECT_FALSE(io.AcquireImage());
    EXPECT_GT(before, 0);
    EXPECT_LT(before, 1000);
    EXPECT_EQ(after, 0);
}

TEST_F(Scanning, UnknownAutomationKeysAndValuesAreNamed) {
    for (const char* settings : {"device=test;bogus-option=1", "device=test;mode=Sepia", "device=test;paper=A0",
                                 "device=test;resolution=many", "device=test;mode"}) {
        Auto(settings);
        testing::internal::CaptureStderr();
        EXPECT_THROW(io.AcquireImage(), EInvalidGraphic) << settings;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("PAGORA_SCAN_AUTO"), std::string::npos) << settings << ": " << said;
    }
    EXPECT_EQ(TwainState(), 1);
}

TEST_F(Scanning, DefaultSourceIsRememberedAndADamagedMemoryIgnored) {
    const std::string memory = FDir.File("pagora/scanner.json");
    Auto("device=test");
    ASSERT_TRUE(io.SelectSource());
    std::ifstream in(memory);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("frontend-tester"), std::string::npos) << text;
    EXPECT_NE(text.find("Noname"), std::string::npos) << text;

    // Another run, without naming a device: the remembered one scans.
    const std::string imgtool = testutil::Tool("imgtool");
    const std::string env = "XDG_CONFIG_HOME=" + testutil::Quote(FDir.Path()) +
                            " PAGORA_SCAN_AUTO='mode=Gray;resolution=25;br-x=20;br-y=20' ";
    std::string out;
    EXPECT_EQ(testutil::Run(env + imgtool + " acquire", &out), 0);
    EXPECT_NE(out.find("\"Width\":19"), std::string::npos) << out;

    // A damaged file is no obstacle; the default is then found afresh.
    std::ofstream(memory) << "{\"default\": {\"vendor\": 12, [[[";
    EXPECT_EQ(testutil::Run(env + imgtool + " acquire", &out), 0);
    std::ofstream(memory) << std::string("\x00\xff\xfe", 3);
    EXPECT_EQ(testutil::Run(env + imgtool + " acquire", &out), 0);
}

// What the memory's name leads to when a scanner is chosen. A device node is
// never replaced (as root, a link to /dev/sda would have lost the disk); a
// link keeps leading to the file it led to, which holds the memory.
TEST_F(Scanning, TheMemoryIsWrittenThroughLinksAndNeverOverADevice) {
    const std::string memory = FDir.File("pagora/scanner.json");
    struct TCase {
        const char* Name;
        std::function<std::string()> Make; // gives the link's target
        bool Remembered;
    } cases[] = {
        {"link to a device node",
         [&] {
             // A node of our own where we may make one, else the system's,
             // which only root could replace.
             const std::string node = FDir.File("node");
             return ::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? node : std::string("/dev/null");
         },
         false},
        {"link to a regular file",
         [&] {
             std::filesystem::create_directories(FDir.File("elsewhere"));
             std::ofstream(FDir.File("elsewhere/memory.json")) << "{}";
             return std::string("../elsewhere/memory.json");
         },
         true},
        {"link to a file not there yet", [&] { return std::string("../elsewhere/new.json"); }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(FDir.File("pagora"));
        std::filesystem::remove_all(FDir.File("elsewhere"));
        std::filesystem::remove(FDir.File("node"));
        std::filesystem::create_directories(FDir.File("pagora"));
        const std::string target = c.Make();
        std::filesystem::create_symlink(target, memory);
        const std::string resolved = target[0] == '/' ? target : FDir.File("pagora/" + target);
        struct stat before {};
        const bool existed = ::stat(resolved.c_str(), &before) == 0;
        Auto("device=test");
        testing::internal::CaptureStderr();
        EXPECT_TRUE(io.SelectSource());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::filesystem::is_symlink(memory));
        EXPECT_EQ(std::filesystem::read_symlink(memory), target);
        struct stat after {};
        ASSERT_EQ(::stat(resolved.c_str(), &after), 0);
        if (c.Remembered) {
            EXPECT_TRUE(S_ISREG(after.st_mode));
            std::ifstream in(resolved);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NE(text.find("frontend-tester"), std::string::npos) << text;
            EXPECT_EQ(said.find("not remembered"), std::string::npos) << said;
        } else {
            ASSERT_TRUE(existed);
            EXPECT_TRUE(S_ISCHR(after.st_mode));
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_rdev, before.st_rdev);
            EXPECT_NE(said.find("not remembered"), std::string::npos) << said;
            // One line, naming what was there.
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_NE(said.find(resolved), std::string::npos) << said;
        }
    }
}

// Anything but a regular file under the memory's name reads as no memory, at
// once: a pipe there used to block the scan for good.
TEST_F(Scanning, AMemoryThatIsNoRegularFileReadsAsNoneWithoutWaiting) {
    const std::string memory = FDir.File("pagora/scanner.json");
    const std::string fifo = FDir.File("fifo");
    struct TCase {
        const char* Name;
        std::function<void()> Make;
    } cases[] = {
        {"pipe", [&] { ASSERT_EQ(::mkfifo(memory.c_str(), 0600), 0); }},
        {"link to a pipe",
         [&] {
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             std::filesystem::create_symlink(fifo, memory);
         }},
        {"folder", [&] { std::filesystem::create_directories(memory); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(FDir.File("pagora"));
        std::filesystem::remove(fifo);
        std::filesystem::create_directories(FDir.File("pagora"));
        ASSERT_NO_FATAL_FAILURE(c.Make());
        struct stat before {};
        ASSERT_EQ(::stat(memory.c_str(), &before), 0);
        // No device named: the memory is read for the default. The timeout
        // only keeps a blocked run from holding the test up.
        const std::string command = "XDG_CONFIG_HOME=" + testutil::Quote(FDir.Path()) +
                                    " PAGORA_SCAN_AUTO='mode=Gray;resolution=25;br-x=20;br-y=20' timeout -s KILL 60 " +
                                    testutil::Tool("imgtool") + " acquire";
        std::string out;
        EXPECT_EQ(testutil::Run(command, &out), 0) << out;
        EXPECT_NE(out.find("\"Width\":19"), std::string::npos) << out;
        // And it stays what it was.
        struct stat after {};
        ASSERT_EQ(::stat(memory.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

QWidget* Chooser() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "TSourceChooser" && w->isVisible()) return w;
    return nullptr;
}

// Backends initialise in the listing's thread, and some set the locale
// there; only the main thread changes it, so the name the GUI thread reads
// is never freed under it.
TEST(Threads, OnlyTheMainThreadChangesTheLocale) {
    const char* before = setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(before, nullptr);
    const std::string name = before;
    const char* other = name == "C.UTF-8" ? "C" : "C.UTF-8";
    std::string answered;
    std::thread([&] {
        const char* answer = setlocale(LC_CTYPE, other);
        answered = answer ? answer : "(refused)";
    }).join();
    EXPECT_EQ(answered, name);
    EXPECT_EQ(setlocale(LC_CTYPE, nullptr), before);
    // The main thread still sets it.
    ASSERT_NE(setlocale(LC_CTYPE, other), nullptr);
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), other);
    setlocale(LC_CTYPE, name.c_str());
    EXPECT_EQ(setlocale(LC_CTYPE, nullptr), name);
}

void Press(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// The searching notice of the chooser as the chooser is shown.
struct SearchingAtShow : QObject {
    std::string Seen;
    bool eventFilter(QObject* Object, QEvent* Event) override {
        if (Event->type() == QEvent::Show && Object->objectName() == "TSourceChooser")
            for (QLabel* l : static_cast<QWidget*>(Object)->findChildren<QLabel*>())
                if (!l->isHidden() && l->text().startsWith("Searching")) Seen = l->text().toStdString();
        return false;
    }
};

TEST_F(Scanning, ChooserListsTheTestScannerWhileSearchingAndAnswersEnterAndEscape) {
    for (int key : {int(Qt::Key_Escape), int(Qt::Key_Return)}) {
        std::string firstRow, searching;
        WhileAcquiring([&] {
            QWidget* chooser = Chooser();
            if (!chooser) return false;
            auto* list = chooser->findChild<QTreeWidget*>();
            if (list->topLevelItemCount() > 0) firstRow = list->topLevelItem(0)->text(0).toStdString() + "|" +
                                                         list->topLevelItem(0)->text(1).toStdString() + "|" +
                                                         list->topLevelItem(0)->text(2).toStdString();
            Press(list, key);
            return true;
        });
        // What the chooser shows as it appears: the listing's end, which
        // hides the notice, may come at any moment after.
        SearchingAtShow watch;
        qApp->installEventFilter(&watch);
        EXPECT_EQ(io.SelectSource(), key == Qt::Key_Return);
        qApp->removeEventFilter(&watch);
        searching = watch.Seen;
        EXPECT_EQ(firstRow, "Test scanner (no hardware)|Noname|frontend-tester");
        EXPECT_EQ(searching, "Searching for scanners\u2026");
        std::ifstream memory(FDir.File("pagora/scanner.json"));
        EXPECT_EQ(memory.good(), key == Qt::Key_Return);
        EXPECT_EQ(TwainState(), 1);
    }
}

// The chooser fills in the scanners found as soon as their listing, in a
// thread of its own, tells it that it is done: no key, no other event.
TEST_F(Scanning, ChooserFillsInTheListedScannersWhenTheListingEnds) {
    setenv("SANE_CONFIG_DIR", FDir.Path().c_str(), 1);
    std::ofstream(FDir.File("dll.conf")) << "stuck\n";
    setenv("LD_LIBRARY_PATH", PAGORA_STUCK_BACKEND_DIR, 1);
    std::vector<std::string> rows;
    bool searchingShown = true;
    QElapsedTimer clock;
    clock.start();
    WhileAcquiring([&] {
        QWidget* chooser = Chooser();
        if (!chooser) return false;
        auto* list = chooser->findChild<QTreeWidget*>();
        // A list that never fills in is shown as it is after a while.
        if (list->topLevelItemCount() < 2 && clock.elapsed() < 20000) return false;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows.push_back(list->topLevelItem(i)->text(0).toStdString() + "|" + list->topLevelItem(i)->text(2).toStdString());
        searchingShown = false;
        for (QLabel* l : chooser->findChildren<QLabel*>())
            if (l->text().startsWith("Searching") && l->isVisible()) searchingShown = true;
        Press(list, Qt::Key_Escape);
        return true;
    });
    EXPECT_FALSE(io.SelectSource());
    unsetenv("SANE_CONFIG_DIR");
    unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(rows, (std::vector<std::string>{"Test scanner (no hardware)|frontend-tester", "Noname stuck|stuck"}));
    EXPECT_FALSE(searchingShown);
    EXPECT_EQ(TwainState(), 1);
}

TEST_F(Scanning, ImgtoolAcquireWritesThePage) {
    const std::string page = FDir.File("page.pnm");
    const std::string command = "XDG_CONFIG_HOME=" + testutil::Quote(FDir.Path()) +
                                " PAGORA_SCAN_AUTO='device=test;paper=A4;mode=Color;resolution=30;test-picture=Color "
                                "pattern' " +
                                testutil::Tool("imgtool") + " acquire --out " + testutil::Quote(page);
    ASSERT_EQ(testutil::Run(command), 0);
    TBitmap got, expected;
    ReadPnmFile(page, got);
    ASSERT_NO_FATAL_FAILURE(Oracle("--mode Color --depth 8 --resolution 30 --test-picture 'Color pattern' -l 0 -t 0 -x 210 -y 297", expected));
    ExpectSamePixels(got, expected);
}

} // namespace
