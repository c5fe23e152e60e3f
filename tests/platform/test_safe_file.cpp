// The safe save: through links, with long names, over files and in folders
// we may not write, keeping the old file's owner and mode; errors name the
// file the user chose and the reason.
#include "TestUtil.h"

#include "platform/ConfigFile.h"
#include "platform/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/SafeFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testutil;

namespace {

void WriteXY(TStream& s) { s.WriteBuffer("xy", 2); }

std::string SaveError(const std::string& path) {
    try {
        SaveFileSafely(path, WriteXY);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no error)";
}

// Runs a save as an ordinary user (nobody), as root may write anything;
// gives its error text.
std::string SaveErrorAsNobody(const std::string& path) {
    if (::geteuid() != 0) return SaveError(path);
    int fds[2];
    if (::pipe(fds) != 0) return "(no pipe)";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string text = "(could not become nobody)";
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) text = SaveError(path);
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

std::string Listing(const std::string& dir) {
    std::string out;
    Run("ls -A " + Quote(dir), &out);
    return out;
}

} // namespace

TEST(SafeFile, DanglingLinkCreatesTheFileItPointsTo) {
    TempDir dir;
    const std::string link = dir.File("link.bin"), target = dir.File("sub/target.bin");
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("sub/target.bin", link.c_str()), 0); // relative, as links usually are
    SaveFileSafely(link, WriteXY);
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(ReadFileBytes(target), std::vector<uint8_t>({'x', 'y'}));
    EXPECT_EQ(Listing(dir.File("sub")), "target.bin\n");
}

// Links are followed hop by hop, relative ones from their own folder, to a
// name that is no link (which need not exist); a loop is reported as one.
TEST(FilePaths, FollowLinksReachesTheFileOrSaysWhyNot) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("sub/second", dir.File("first").c_str()), 0);
    ASSERT_EQ(::symlink("../file", dir.File("sub/second").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("round").c_str(), dir.File("round").c_str()), 0);
    struct TCase {
        std::string Name, Path;
        int Error;
    } cases[] = {
        {dir.File("plain"), dir.File("plain"), 0},
        {"bare", "bare", 0},
        {dir.File("first"), dir.File("sub/../file"), 0},
        {dir.File("round"), "", ELOOP},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int error = 0;
        EXPECT_EQ(FollowLinks(c.Name, &error), c.Path);
        EXPECT_EQ(error, c.Error);
        EXPECT_EQ(FollowLinks(c.Name), c.Path);
    }
    EXPECT_EQ(FolderOf("bare"), ".");
    EXPECT_EQ(FolderOf("/root-file"), "/");
    EXPECT_EQ(FolderOf("a/b/c"), "a/b");

    // Both writers refuse a loop and leave it as it was, each in its own words.
    EXPECT_EQ(SaveError(dir.File("round")), "Cannot write " + dir.File("round") + ": " + std::strerror(ELOOP));
    EXPECT_EQ(WriteConfigFile(dir.File("round"), "x"), dir.File("round") + " is a link that leads nowhere readable");
    struct stat st {};
    ASSERT_EQ(::lstat(dir.File("round").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(SafeFile, NamesAtTheLengthLimitCanBeSaved) {
    TempDir dir;
    const std::string path = dir.File(std::string(255, 'n'));
    WriteFileBytes(path, {1});
    SaveFileSafely(path, WriteXY);
    EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>({'x', 'y'}));
}

TEST(SafeFile, OwnerAndModeOfTheOldFileAreKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    TempDir dir;
    const std::string path = dir.File("scan.bmp");
    WriteFileBytes(path, {1});
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    SaveFileSafely(path, WriteXY);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>({'x', 'y'}));
}

TEST(SafeFile, ReadOnlyFileOrFolderIsRefusedByName) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    // A read-only file in a folder anyone may write.
    const std::string locked = dir.File("locked.bmp");
    WriteFileBytes(locked, {1, 2});
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    EXPECT_EQ(SaveErrorAsNobody(locked), "Cannot write " + locked + ": Permission denied");
    EXPECT_EQ(ReadFileBytes(locked), std::vector<uint8_t>({1, 2}));

    // A file anyone may write in a folder nobody may.
    const std::string folder = dir.File("shelf");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string open = folder + "/open.bmp";
    WriteFileBytes(open, {3});
    ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
    EXPECT_EQ(SaveErrorAsNobody(open),
              "Cannot write " + open + ": the folder " + folder + " is read-only, so the file cannot be replaced safely");
    EXPECT_EQ(ReadFileBytes(open), std::vector<uint8_t>({3}));
    EXPECT_EQ(Listing(folder), "open.bmp\n");
    EXPECT_EQ(Listing(dir.Path()), "locked.bmp\nshelf\n") << "no temporary file may be left behind";

    // A new file in that folder: nothing would be replaced.
    const std::string fresh = folder + "/new.bmp";
    EXPECT_EQ(SaveErrorAsNobody(fresh),
              "Cannot write " + fresh + ": the folder " + folder + " is read-only, so the file cannot be created there");
    EXPECT_EQ(Listing(folder), "open.bmp\n");
}

TEST(SafeFile, MissingFolderIsNamedWithTheReason) {
    EXPECT_EQ(SaveError("/nonexistent-folder/x.bmp"), "Cannot write /nonexistent-folder/x.bmp: No such file or directory");
}

// A save ended by a signal in the middle of writing leaves no hidden file
// beside its target, and the process still ends by that signal; a signal the
// process ignores does not end the save.
TEST(SafeFile, ASaveKilledWhileWritingLeavesNothingBehind) {
    struct Case {
        int Signal;
        bool Ignored;
    };
    for (const Case& c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, false}, Case{SIGHUP, true}}) {
        SCOPED_TRACE(::strsignal(c.Signal) + std::string(c.Ignored ? " (ignored)" : ""));
        TempDir dir;
        const std::string target = dir.File("page.gif");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // As a shell's background job may have them, whatever this test inherited.
            for (int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
            if (c.Ignored) ::signal(c.Signal, SIG_IGN);
            try {
                SaveFileSafely(target, [&c](TStream& s) {
                    s.WriteBuffer("GIF89a", 6);
                    ::raise(c.Signal);
                    s.WriteBuffer("rest", 4);
                });
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.Ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(Listing(dir.Path()), "page.gif\n");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << status;
            EXPECT_EQ(Listing(dir.Path()), "");
        }
    }
}
