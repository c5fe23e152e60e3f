// The private SANE configuration the source manager starts SANE with: the
// backends SANE itself would load (its dll.conf, then every file of dll.d,
// where packages such as the network scanners' backend register), then the
// test device, with the user's own folders searched after ours.

#include "SaneConfig.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TEST(SaneConfig, ListsTheBackendsOfDllConfAndDllDThenTheTestDevice) {
    testutil::TempDir user, runtime;
    std::ofstream(user.File("dll.conf")) << "# the system's list\nnet\nepson2 # a comment\n\nnet\n";
    std::filesystem::create_directories(user.File("dll.d"));
    std::ofstream(user.File("dll.d/airscan")) << "# eSCL and WSD scanners\nairscan\n";
    std::ofstream(user.File("dll.d/zz-test")) << "test\n";
    std::ofstream(user.File("dll.d/old~")) << "stale\n";
    setenv("SANE_CONFIG_DIR", user.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);

    const std::string folder = PrepareSaneConfig();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.rfind(runtime.Path() + "/pagora-sane-", 0), 0u) << folder;
    std::ifstream in(folder + "/dll.conf");
    std::stringstream listed;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') listed << line << ' ';
    // Each backend once, in SANE's order; backup files of dll.d are not read.
    EXPECT_EQ(listed.str(), "net epson2 airscan test ");
    EXPECT_EQ(std::string(std::getenv("SANE_CONFIG_DIR")), folder + ":" + user.Path());
    // One configuration a process.
    EXPECT_EQ(PrepareSaneConfig(), folder);
}
