// The acquisition client against the scripted source manager: the order of
// the protocol's steps, the failure texts, and that every call leaves the
// manager unloaded and no proxy window behind.

#include "ScanTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/win/QtWindows.h"
#include "scan/Twain.h"

#include <QCoreApplication>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

using scantest::Joined;
using scantest::Scripted;

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testutil::QtApplication("scan_tests"));

void Touch(const std::string& path) { std::ofstream(path) << "go\n"; }

// What every call must leave behind, whatever happened.
void ExpectClosed(const Scripted& s) {
    EXPECT_EQ(TwainState(), 1);
    EXPECT_FALSE(Scripted::ManagerLoaded());
    EXPECT_EQ(scantest::ProxyWindows(), 0);
    EXPECT_EQ(Joined(s.Problems()), "");
}

// The bit count of a packed DIB, and its size.
struct DibFacts {
    int bits = 0, width = 0, height = 0;
};
DibFacts Facts(HGLOBAL dib) {
    DibFacts f;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(dib));
    if (!p) return f;
    f.width = int(p[4] | p[5] << 8 | p[6] << 16 | p[7] << 24);
    f.height = int(p[8] | p[9] << 8 | p[10] << 16 | p[11] << 24);
    f.bits = p[14] | p[15] << 8;
    GlobalUnlock(dib);
    return f;
}

// ---------------------------------------------------------------- failures

struct FailureCase {
    const char* name;
    bool choose;          // ChooseSource instead of AcquireDib
    const char* where;    // "scripted", "noentry" or "empty"
    const char* failing;  // a call the manager fails, or null
    const char* text;
    const char* calls;
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, RaiseTheirTextAndLeaveNothingOpen) {
    const FailureCase& c = GetParam();
    testutil::TempDir empty;
    const std::string dir = std::string(c.where) == "noentry" ? scantest::NoEntryDir()
                            : std::string(c.where) == "empty" ? empty.Path()
                                                              : scantest::ScriptedDir();
    std::vector<std::string> script = {"action close"};
    if (c.failing) script.push_back(std::string("fail ") + c.failing);
    Scripted s(script, dir);
    try {
        if (c.choose)
            ChooseSource(nullptr);
        else
            AcquireDib(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_EQ(Joined(s.Calls()), c.calls);
    ExpectClosed(s);
    EXPECT_FALSE(scantest::Loaded(scantest::NoEntryDir() + "/TWAIN_32.DLL"));
}

const FailureCase kFailures[] = {
    {"AcquireNoLibrary", false, "empty", nullptr, "TWAIN:Unable to load Source Manager (TWAIN_32.DLL)", ""},
    {"AcquireNoEntry", false, "noentry", nullptr, "TWAIN:Unable to load Source Manager (TWAIN_32.DLL)", ""},
    {"AcquireOpenManager", false, "scripted", "OPENDSM", "TWAIN:Unable to open Source Manager (TWAIN_32.DLL)",
     "OPENDSM"},
    {"AcquireOpenSource", false, "scripted", "OPENDS", "TWAIN:Unable to open default Data Source.",
     "OPENDSM OPENDS CLOSEDSM"},
    {"AcquireEnableSource", false, "scripted", "ENABLEDS", "TWAIN:Failed to enable Data Source.",
     "OPENDSM OPENDS ENABLEDS CLOSEDS CLOSEDSM"},
    {"ChooseNoLibrary", true, "empty", nullptr, "TWAIN:Unable to load Source Manager (TWAIN_32.DLL)", ""},
    {"ChooseNoEntry", true, "noentry", nullptr, "TWAIN:Unable to load Source Manager (TWAIN_32.DLL)", ""},
    {"ChooseOpenManager", true, "scripted", "OPENDSM", "TWAIN: Unable to open Source Manager (TWAIN_32.DLL)",
     "OPENDSM"},
};
INSTANTIATE_TEST_SUITE_P(Twain, Failures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChooseSource, RefusesAHandleThatIsNoWindowBeforeLoadingAnything) {
    Scripted s({"select success"});
    try {
        ChooseSource(reinterpret_cast<HWND>(uintptr_t(0xDEAD0)));
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "TWAIN: window handle is invalid");
    }
    EXPECT_EQ(Joined(s.Calls()), "");
    ExpectClosed(s);
}

// --------------------------------------------------------------- sessions

struct SessionCase {
    const char* name;
    std::vector<std::string> script;
    bool image;
    const char* calls; // without the event offers
};

class Sessions : public ::testing::TestWithParam<SessionCase> {};

TEST_P(Sessions, FollowTheStepsAndEndUnloaded) {
    const SessionCase& c = GetParam();
    Scripted s(c.script);
    HGLOBAL dib = AcquireDib(nullptr);
    EXPECT_EQ(dib != nullptr, c.image);
    if (dib) {
        const DibFacts f = Facts(dib);
        EXPECT_EQ(f.bits, 24);
        EXPECT_EQ(f.width, 5);
        EXPECT_EQ(f.height, 3);
    }
    ReleaseDib(dib);
    EXPECT_EQ(Joined(s.Calls()), c.calls);
    ExpectClosed(s);
}

const char* const kOpen = "OPENDSM OPENDS ENABLEDS";
const SessionCase kSessions[] = {
    {"ClosedWithoutScanning", {"action close"}, false, "OPENDSM OPENDS ENABLEDS DISABLEDS CLOSEDS CLOSEDSM"},
    {"OneImage",
     {"action scan"},
     true,
     "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER ENDXFER DISABLEDS CLOSEDS CLOSEDSM"},
    // Only the first of two pending images is taken; the other is discarded.
    {"TwoPending",
     {"pending 2", "action scan"},
     true,
     "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER ENDXFER RESET DISABLEDS CLOSEDS CLOSEDSM"},
    // A cancelled transfer keeps the dialog open: the user scans again.
    {"CancelThenScan",
     {"xfer cancel", "action scan", "action scan"},
     true,
     "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER ENDXFER IMAGEINFO NATIVEXFER ENDXFER DISABLEDS CLOSEDS CLOSEDSM"},
    {"CancelThenClose",
     {"xfer cancel", "action scan", "action close"},
     false,
     "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER ENDXFER DISABLEDS CLOSEDS CLOSEDSM"},
    // A failed transfer is reset, and the dialog stays open too.
    {"FailThenScan",
     {"xfer fail", "action scan", "action scan"},
     true,
     "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER RESET IMAGEINFO NATIVEXFER ENDXFER DISABLEDS CLOSEDS CLOSEDSM"},
    {"QuitWhileOpen", {"action quit"}, false, "OPENDSM OPENDS ENABLEDS DISABLEDS CLOSEDS CLOSEDSM"},
    {"CheckStatusCountsAsEnabled",
     {"enable checkstatus", "action scan"},
     true,
     "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER ENDXFER DISABLEDS CLOSEDS CLOSEDSM"},
    {"OtherMessagesPassThrough",
     {"action other", "action other", "action scan"},
     true,
     "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER ENDXFER DISABLEDS CLOSEDS CLOSEDSM"},
};
INSTANTIATE_TEST_SUITE_P(Twain, Sessions, ::testing::ValuesIn(kSessions),
                         [](const auto& info) { return std::string(info.param.name); });

// A transfer the source fails is the scanner's error: without a page scanned
// after it, the acquisition fails instead of reporting that nobody scanned.
TEST(AcquireDib, AFailedTransferNotFollowedByAPageIsAFailure) {
    Scripted s({"xfer fail", "action scan", "action close"});
    try {
        ReleaseDib(AcquireDib(nullptr));
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "TWAIN: the scanner failed to scan the page");
    }
    EXPECT_EQ(Joined(s.Calls()), "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER RESET DISABLEDS CLOSEDS CLOSEDSM");
    ExpectClosed(s);
}

TEST(AcquireDib, HandsTheManagerAndSourceWhatTheProtocolAsks) {
    Scripted s({"action other", "action scan"});
    HGLOBAL dib = AcquireDib(nullptr);
    ASSERT_NE(dib, nullptr);
    ReleaseDib(dib);
    // Our identity as origin. Its Id is the manager's to write: 0 in the
    // first session of a process, the Id the manager gave before in later
    // ones; every later call must carry the Id given (the manager logs a
    // wrong one as a problem).
    const std::string open = s.Line("OPENDSM");
    const std::string prefix = "OPENDSM parent=window origin=";
    ASSERT_EQ(open.rfind(prefix, 0), 0u) << open;
    const std::string identity = open.substr(prefix.size());
    EXPECT_TRUE(identity.rfind("0/", 0) == 0 || identity.rfind("17/", 0) == 0) << identity;
    EXPECT_EQ(identity.substr(identity.find('/')), "/1.0/13/1/<?>/1.6/3/<?>/<?>/<?>");
    EXPECT_EQ(s.Line("OPENDS"), "OPENDS id=0 name=''");
    EXPECT_EQ(s.Line("ENABLEDS"), "ENABLEDS show=65535 modal=0 parent=same");
    EXPECT_EQ(s.Line("CLOSEDS"), "CLOSEDS id=42");
    EXPECT_EQ(s.Line("CLOSEDSM"), "CLOSEDSM parent=same");
    // Every message is offered to the source first; the window is disabled
    // while the dialog is open.
    std::vector<std::string> offers;
    for (const std::string& line : s.Lines())
        if (line.rfind("PROCESSEVENT", 0) == 0) offers.push_back(line);
    EXPECT_EQ(Joined(offers), "PROCESSEVENT other parent-enabled=0 PROCESSEVENT source parent-enabled=0");
    ExpectClosed(s);
}

TEST(AcquireDib, ReportsTheWholeDotsOfTheSourcesResolution) {
    Scripted s({"resolution 300.5 150.99", "action scan"});
    ReleaseDib(AcquireDib(nullptr));
    EXPECT_EQ(AcquiredDpiX(), 300);
    EXPECT_EQ(AcquiredDpiY(), 150);
    // Kept until the next transfer, not reset by one that never happens.
    Scripted closing({"resolution 72 72", "action close"});
    EXPECT_EQ(AcquireDib(nullptr), nullptr);
    EXPECT_EQ(AcquiredDpiX(), 300);
    EXPECT_EQ(AcquiredDpiY(), 150);
}

TEST(AcquireDib, TwoInARowBothSucceed) {
    Scripted s({"action scan"});
    for (int i = 0; i < 2; ++i) {
        HGLOBAL dib = AcquireDib(nullptr);
        EXPECT_NE(dib, nullptr) << "acquisition " << i;
        ReleaseDib(dib);
        EXPECT_EQ(TwainState(), 1);
    }
    int opened = 0;
    for (const std::string& call : s.Calls()) opened += call == "OPENDSM";
    EXPECT_EQ(opened, 2);
    ExpectClosed(s);
}

TEST(AcquireDib, ReplacesAHandleThatIsNoWindowSilently) {
    Scripted s({"action scan"});
    HGLOBAL dib = AcquireDib(reinterpret_cast<HWND>(uintptr_t(0xDEAD0)));
    EXPECT_NE(dib, nullptr);
    ReleaseDib(dib);
    EXPECT_EQ(s.Line("ENABLEDS"), "ENABLEDS show=65535 modal=0 parent=same");
    ExpectClosed(s);
}

TEST(AcquireDib, FindsTheManagerBehindADirectoryEndingInAColon) {
    testutil::TempDir dir;
    const std::string link = dir.File("drive:TWAIN_32.DLL");
    ASSERT_EQ(symlink((scantest::ScriptedDir() + "/TWAIN_32.DLL").c_str(), link.c_str()), 0);
    Scripted s({"action close"}, dir.File("drive:"));
    EXPECT_EQ(AcquireDib(nullptr), nullptr);
    EXPECT_EQ(Joined(s.Calls()), "OPENDSM OPENDS ENABLEDS DISABLEDS CLOSEDS CLOSEDSM");
    EXPECT_EQ(TwainState(), 1);
    EXPECT_FALSE(scantest::Loaded(link));
}

// The manager's folder may be longer than the 127 characters a fixed
// buffer would have held.
TEST(AcquireDib, FindsTheManagerInAFolderWithALongPath) {
    testutil::TempDir dir;
    const std::string folder = dir.File(std::string(150, 'd'));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(symlink((scantest::ScriptedDir() + "/TWAIN_32.DLL").c_str(), (folder + "/TWAIN_32.DLL").c_str()), 0);
    Scripted s({"action scan"}, folder);
    HGLOBAL dib = AcquireDib(nullptr);
    EXPECT_NE(dib, nullptr);
    ReleaseDib(dib);
    EXPECT_EQ(TwainState(), 1);
}

// The caller's own window is used as it is, disabled only while the dialog
// is open, and no proxy is made.
TEST(AcquireDib, UsesAndDisablesTheCallersWindowOnlyWhileTheDialogIsOpen) {
    testutil::TempDir gate;
    Scripted s({"action await " + gate.File("go"), "action scan"});
    QWidget window;
    window.show();
    const HWND handle = WindowHandleOf(&window);
    bool enabledDuring = true;
    int proxiesDuring = -1;
    QTimer::singleShot(0, [&] {
        enabledDuring = window.isEnabled();
        proxiesDuring = scantest::ProxyWindows();
        Touch(gate.File("go"));
    });
    HGLOBAL dib = AcquireDib(handle);
    EXPECT_NE(dib, nullptr);
    ReleaseDib(dib);
    EXPECT_FALSE(enabledDuring);
    EXPECT_EQ(proxiesDuring, 0);
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(s.Line("OPENDSM").rfind("OPENDSM parent=window", 0), 0u);
    ExpectClosed(s);
}

// --------------------------------------------------- the application lives

TEST(AcquireDib, KeepsQtRunningWhileTheDialogIsOpen) {
    testutil::TempDir gate;
    Scripted s({"action await " + gate.File("go"), "action scan"});
    bool fired = false;
    int stateSeen = 0;
    int proxiesSeen = 0;
    bool proxyEnabled = true;
    bool loadedSeen = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        fired = true;
        stateSeen = TwainState();
        loadedSeen = Scripted::ManagerLoaded();
        proxiesSeen = scantest::ProxyWindows();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == "Acquire Proxy") proxyEnabled = w->isEnabled();
        // Only now does the user press Scan.
        Touch(gate.File("go"));
    });
    timer.start(20);
    HGLOBAL dib = AcquireDib(nullptr);
    EXPECT_TRUE(fired);
    EXPECT_NE(dib, nullptr);
    ReleaseDib(dib);
    EXPECT_EQ(stateSeen, 5);
    EXPECT_TRUE(loadedSeen);
    EXPECT_EQ(proxiesSeen, 1);
    EXPECT_FALSE(proxyEnabled);
    ExpectClosed(s);
}

TEST(AcquireDib, EndsWhenTheApplicationQuitsAndTheApplicationStillQuits) {
    testutil::TempDir gate;
    Scripted s({"action await " + gate.File("never"), "action scan"});
    bool acquired = false, returned = false;
    HGLOBAL dib = reinterpret_cast<HGLOBAL>(1);
    int stateAfter = 0;
    // As in the application: the scan runs inside a handler of the main loop.
    QTimer::singleShot(0, [&] {
        dib = AcquireDib(nullptr);
        stateAfter = TwainState();
        acquired = true;
    });
    QTimer::singleShot(50, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    returned = true;
    EXPECT_TRUE(acquired);
    EXPECT_TRUE(returned);
    EXPECT_EQ(dib, nullptr);
    EXPECT_EQ(stateAfter, 1);
    EXPECT_EQ(Joined(s.Calls()), "OPENDSM OPENDS ENABLEDS DISABLEDS CLOSEDS CLOSEDSM");
    ExpectClosed(s);
}

// Closing the application's last window during a scan quits it as usual:
// the proxy window does not count as one.
TEST(AcquireDib, EndsWhenTheLastWindowIsClosed) {
    testutil::TempDir gate;
    Scripted s({"action await " + gate.File("never"), "action scan"});
    QWidget main;
    main.show();
    bool acquired = false;
    HGLOBAL dib = reinterpret_cast<HGLOBAL>(1);
    QTimer::singleShot(0, [&] {
        dib = AcquireDib(nullptr);
        acquired = true;
    });
    QTimer::singleShot(50, [&] { main.close(); });
    QCoreApplication::exec();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(dib, nullptr);
    ExpectClosed(s);
}

// A selection started from a handler while a scan runs shares the one
// connection and closes it on its way out: the scan then ends without image.
TEST(AcquireDib, EndsWithoutImageWhenAHandlerChoosesASourceMeanwhile) {
    testutil::TempDir gate;
    Scripted s({"select success", "action await " + gate.File("never"), "action scan"});
    bool chosen = false;
    QTimer::singleShot(20, [&] { chosen = ChooseSource(nullptr); });
    HGLOBAL dib = AcquireDib(nullptr);
    EXPECT_EQ(dib, nullptr);
    ReleaseDib(dib);
    EXPECT_TRUE(chosen);
    EXPECT_EQ(Joined(s.Calls()), "OPENDSM OPENDS ENABLEDS USERSELECT DISABLEDS CLOSEDS CLOSEDSM");
    ExpectClosed(s);
}

// ------------------------------------------------------------ selection

struct SelectCase {
    const char* name;
    const char* script;
    bool result;
};

class Selections : public ::testing::TestWithParam<SelectCase> {};

TEST_P(Selections, AnswerWhetherASourceWasChosen) {
    const SelectCase& c = GetParam();
    Scripted s({c.script});
    EXPECT_EQ(ChooseSource(nullptr), c.result);
    EXPECT_EQ(Joined(s.Calls()), "OPENDSM USERSELECT CLOSEDSM");
    EXPECT_EQ(s.Line("USERSELECT"), "USERSELECT zeroed=1");
    ExpectClosed(s);
}

const SelectCase kSelections[] = {
    {"Chosen", "select success", true},
    {"Cancelled", "select cancel", false},
    {"ManagerFails", "fail USERSELECT", false},
};
INSTANTIATE_TEST_SUITE_P(Twain, Selections, ::testing::ValuesIn(kSelections),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// ------------------------------------------------------------ every page

struct PagesCase {
    const char* name;
    std::vector<std::string> script;
    int pages;          // handed over and counted
    int throwAt;        // the page whose handling raises (from 1), or 0
    const char* failure; // the text raised, or null
    const char* calls;
};

class Pages : public ::testing::TestWithParam<PagesCase> {};

TEST_P(Pages, TakesEveryPendingPageAndEndsClosed) {
    const PagesCase& c = GetParam();
    Scripted s(c.script);
    int handed = 0;
    std::string failure;
    int result = -1;
    try {
        result = AcquirePages(nullptr, [&](HGLOBAL dib) {
            ++handed;
            const DibFacts f = Facts(dib);
            ReleaseDib(dib);
            EXPECT_EQ(f.width, 5);
            EXPECT_EQ(f.height, 3);
            if (handed == c.throwAt) throw Exception("no room for page " + std::to_string(handed));
        });
    } catch (const std::exception& e) {
        failure = e.what();
    }
    EXPECT_EQ(handed, c.pages);
    if (c.failure) {
        EXPECT_EQ(failure, c.failure);
    } else {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(result, c.pages);
    }
    EXPECT_EQ(Joined(s.Calls()), c.calls);
    ExpectClosed(s);
}

const PagesCase kPages[] = {
    {"Flatbed", {"action scan"}, 1, 0, nullptr,
     "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER ENDXFER DISABLEDS CLOSEDS CLOSEDSM"},
    {"ThreeFromTheFeeder", {"pending 3", "action scan"}, 3, 0, nullptr,
     "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER ENDXFER IMAGEINFO NATIVEXFER ENDXFER IMAGEINFO NATIVEXFER ENDXFER "
     "DISABLEDS CLOSEDS CLOSEDSM"},
    {"ClosedWithoutScanning", {"action close"}, 0, 0, nullptr, "OPENDSM OPENDS ENABLEDS DISABLEDS CLOSEDS CLOSEDSM"},
    // A jam after the first page: the batch ends with the page taken, the
    // rest is dropped, and the scan is no failure.
    {"FailsAtTheSecond", {"pending 3", "xfer done", "xfer fail", "action scan"}, 1, 0, nullptr,
     "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER ENDXFER IMAGEINFO NATIVEXFER RESET DISABLEDS CLOSEDS CLOSEDSM"},
    // A failure before any page is the scanner's error, as for one image.
    {"FailsAtTheFirst", {"pending 3", "xfer fail", "action scan", "action close"}, 0, 0,
     "TWAIN: the scanner failed to scan the page",
     "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER RESET DISABLEDS CLOSEDS CLOSEDSM"},
    // What the caller raises stops the feeder and comes back once all is closed.
    {"CallerFailsAtTheSecond", {"pending 4", "action scan"}, 2, 2, "no room for page 2",
     "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER ENDXFER IMAGEINFO NATIVEXFER ENDXFER RESET DISABLEDS CLOSEDS "
     "CLOSEDSM"},
};
INSTANTIATE_TEST_SUITE_P(Twain, Pages, ::testing::ValuesIn(kPages),
                         [](const auto& info) { return std::string(info.param.name); });

// AcquireDib after a batch is one image again: the sink is gone.
TEST(AcquirePages, LeavesAcquireDibTakingOneImage) {
    {
        Scripted s({"pending 2", "action scan"});
        EXPECT_EQ(AcquirePages(nullptr, [](HGLOBAL dib) { ReleaseDib(dib); }), 2);
    }
    Scripted s({"pending 2", "action scan"});
    HGLOBAL dib = AcquireDib(nullptr);
    EXPECT_NE(dib, nullptr);
    ReleaseDib(dib);
    EXPECT_EQ(Joined(s.Calls()), "OPENDSM OPENDS ENABLEDS IMAGEINFO NATIVEXFER ENDXFER RESET DISABLEDS CLOSEDS CLOSEDSM");
    ExpectClosed(s);
}
