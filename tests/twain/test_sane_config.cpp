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
#include <sys/wait.h>
#include <unistd.h>

// Folders of runs that were killed outright are removed by the next run when
// their process is gone and they are the user's; others stay as they are.
// The run itself is a child process, as the configuration is made once a
// process; this test comes first, so that the child is the first to make it.
TEST(SaneConfig, FoldersOfProcessesThatAreGoneAreRemoved) {
    testutil::TempDir runtime, elsewhere;
    // A pid that is certainly gone: a child that ended and was reaped.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string dead = "pagora-sane-" + std::to_string(gone) + "-";
    const std::string alive = "pagora-sane-" + std::to_string(::getpid()) + "-";
    struct Case {
        std::string Name;
        enum { Folder, Link, File } Kind;
        bool Stays;
    };
    const Case cases[] = {
        {dead + "a1b2c3", Case::Folder, false},
        {dead + "d4e5f6", Case::Folder, false},
        {alive + "a1b2c3", Case::Folder, true},
        {dead + "link00", Case::Link, true},
        {dead + "file00", Case::File, true},
        {"pagora-sane-abc-a1b2c3", Case::Folder, true},
        {dead + "long", Case::Folder, true},
    };
    std::ofstream(elsewhere.File("dll.conf")) << "net\n";
    for (const Case& c : cases) {
        const std::string path = runtime.File(c.Name);
        if (c.Kind == Case::Folder) {
            ASSERT_TRUE(std::filesystem::create_directory(path));
            std::ofstream(path + "/dll.conf") << "test\n";
            std::ofstream(path + "/test.conf") << "number_of_devices 1\n";
        } else if (c.Kind == Case::Link) {
            std::filesystem::create_directory_symlink(elsewhere.Path(), path);
        } else {
            std::ofstream(path) << "x";
        }
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        const std::string made = PrepareSaneConfig();
        const std::string own = "pagora-sane-" + std::to_string(::getpid()) + "-";
        ::_exit(made.rfind(runtime.Path() + "/" + own, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the folder is named after its maker's pid";
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::symlink_status(runtime.File(c.Name)).type() != std::filesystem::file_type::not_found,
                  c.Stays)
            << c.Name;
    EXPECT_TRUE(std::filesystem::exists(elsewhere.File("dll.conf")));
}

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

