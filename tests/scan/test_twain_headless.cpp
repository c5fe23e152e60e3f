// Without a Qt application no window can be made: both operations fail with
// their own spelling before the manager is loaded.

#include "ScanTestSupport.h"
#include "platform/Exceptions.h"
#include "scan/Twain.h"

#include <functional>

namespace {

// Each case names the suffix for the test name, the operation to run and the exact message its
// EInvalidGraphic must carry.
struct Case {
    const char* name;
    std::function<void()> call;
    const char* text;
};

class Headless : public ::testing::TestWithParam<Case> {};

TEST_P(Headless, FailsBeforeLoadingTheManager) {
    scantest::Scripted s({"action scan", "select success"});
    try {
        GetParam().call();
        // Reached only when the call returns normally; an exception of any other type leaves this
        // test and fails it.
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), GetParam().text);
    }
    // An empty call log shows that the failure came before anything reached the scripted manager,
    // although a script was loaded for it.
    EXPECT_EQ(scantest::Joined(s.Calls()), "");
    EXPECT_EQ(TwainState(), 1);
    EXPECT_FALSE(scantest::Scripted::ManagerLoaded());
}

// The name generator makes each case a test of its own, for example
// Twain/Headless.FailsBeforeLoadingTheManager/ChooseSource. The third case passes a non-null
// handle that is no window, and it is rejected with a message of its own.
INSTANTIATE_TEST_SUITE_P(
    Twain, Headless,
    ::testing::Values(Case{"AcquireDib", [] { AcquireDib(nullptr); }, "TWAIN:Unable to create proxy window"},
                      Case{"ChooseSource", [] { ChooseSource(nullptr); }, "TWAIN: Unable to create proxy window"},
                      Case{"ChooseSourceInvalidHandle",
                           [] { ChooseSource(reinterpret_cast<HWND>(uintptr_t(0xDEAD0))); },
                           "TWAIN: window handle is invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
