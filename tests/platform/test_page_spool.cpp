// The spool a feeder's pages wait in: every depth comes back as it went in,
// in any order, a page stored again replaces the earlier one, the file has
// no name in the cache folder, and a folder that cannot be made is said.

#include "TestUtil.h"

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/PageSpool.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// A page of Format whose every byte depends on its number, so pages that
// came back in the wrong order or with a neighbour's rows do not match.
void MakePage(TBitmap& Page, TPixelFormat Format, int Width, int Height, int Number) {
    Page.Allocate(Format, Width, Height);
    // Only the bytes that hold pixels are written, (Width * StorageBits + 7) / 8 of each row: 1001
    // one-bit pixels give 126 bytes, 77 pixels of 24 bits give 231 and three 4-bit pixels give 2.
    // Each byte wraps to x * 7 + y * 3 + Number * 31 modulo 256.
    const int used = (Width * Page.StorageBits() + 7) / 8;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < used; ++x) Page.ScanLine(y)[x] = uint8_t(x * 7 + y * 3 + Number * 31);
    // Only an 8-bit page has its palette numbered here, each entry offset by Number so that two
    // pages' palettes differ too.
    if (Format == pf8bit)
        for (size_t i = 0; i < Page.Palette().size(); ++i) Page.Palette()[i] = uint32_t(i * 0x010203 + Number);
}

// Counts the entries other than . and .., and gives -1 when the folder cannot be opened, so a
// missing folder is told apart from an empty one.
int EntriesIn(const std::string& Folder) {
    DIR* dir = opendir(Folder.c_str());
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
    closedir(dir);
    return count;
}

// Each test sees XDG_CACHE_HOME pointed at a cache folder inside its own temporary folder, and
// TearDown puts back the earlier value, or unsets the variable when there was none.
class PageSpoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into FOld at once, since the pointer getenv returns may not stay
        // valid after the setenv below.
        const char* old = std::getenv("XDG_CACHE_HOME");
        FOld = old ? old : "";
        // Kept apart from FOld so that a variable set to an empty string is restored as set rather
        // than removed.
        FHadOld = old != nullptr;
        setenv("XDG_CACHE_HOME", Dir.File("cache").c_str(), 1);
    }
    void TearDown() override {
        if (FHadOld)
            setenv("XDG_CACHE_HOME", FOld.c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
    }
    testutil::TempDir Dir;

private:
    std::string FOld;
    bool FHadOld = false;
};

} // namespace

TEST_F(PageSpoolTest, EveryDepthComesBackAsItWentInInAnyOrder) {
    struct Case {
        TPixelFormat format;
        int width, height, dpi;
    };
    // Odd widths: rows padded to four bytes must not shift.
    const Case cases[] = {{pf1bit, 1001, 17, 600}, {pf8bit, 333, 5, 300}, {pf24bit, 77, 41, 150}, {pf4bit, 3, 2, 75}};
    TPageSpool spool;
    for (int i = 0; i < 4; ++i) {
        TBitmap page;
        MakePage(page, cases[i].format, cases[i].width, cases[i].height, i);
        // The vertical resolution is a third of the horizontal, 600 and 200 for the first page, so
        // resolutions read back swapped would fail.
        spool.Store(i + 1, page, cases[i].dpi, cases[i].dpi / 3);
    }
    EXPECT_FALSE(spool.Holds(0));
    // Pages are read back as 4, 1, 3, 2, which is neither the order they went in nor its reverse.
    for (int i : {3, 0, 2, 1}) {
        ASSERT_TRUE(spool.Holds(i + 1));
        TBitmap expected, got;
        MakePage(expected, cases[i].format, cases[i].width, cases[i].height, i);
        int dpiX = 0, dpiY = 0;
        spool.Load(i + 1, got, dpiX, dpiY);
        EXPECT_EQ(got.PixelFormat(), cases[i].format) << i;
        EXPECT_EQ(got.Palette(), expected.Palette()) << i;
        ASSERT_EQ(got.Width(), expected.Width());
        ASSERT_EQ(got.Height(), expected.Height());
        ASSERT_EQ(got.Stride(), expected.Stride());
        for (int y = 0; y < got.Height(); ++y)
            ASSERT_EQ(std::memcmp(got.ScanLine(y), expected.ScanLine(y), size_t(got.Stride())), 0) << i << " row " << y;
        EXPECT_EQ(dpiX, cases[i].dpi);
        EXPECT_EQ(dpiY, cases[i].dpi / 3);
    }
    TBitmap none;
    int x = 0, y = 0;
    // Number 0 was never stored, so loading it must throw rather than give an empty page.
    EXPECT_THROW(spool.Load(0, none, x, y), Exception);
}

TEST_F(PageSpoolTest, APageStoredAgainReplacesTheEarlierOneWhateverItsSize) {
    TPageSpool spool;
    TBitmap first, second, third, got;
    MakePage(first, pf24bit, 40, 30, 1);
    MakePage(second, pf24bit, 40, 30, 2);
    MakePage(third, pf1bit, 90, 10, 3);
    int x = 0, y = 0;
    spool.Store(2, first, 100, 100);
    spool.Store(2, second, 200, 200);
    spool.Load(2, got, x, y);
    EXPECT_TRUE(testutil::SamePixels(got, second));
    EXPECT_EQ(x, 200);
    // The third page changes both depth and size, from 24-bit 40 x 30 to 1-bit 90 x 10.
    spool.Store(2, third, 300, 300);
    spool.Load(2, got, x, y);
    EXPECT_TRUE(testutil::SamePixels(got, third));
    EXPECT_EQ(got.PixelFormat(), pf1bit);
    spool.Clear();
    EXPECT_FALSE(spool.Holds(2));
}

TEST_F(PageSpoolTest, TheFileHasNoNameAndLivesInTheUsersCacheFolder) {
    EXPECT_EQ(TPageSpool::Folder(), Dir.File("cache") + "/pagora");
    {
        TPageSpool spool;
        TBitmap page;
        MakePage(page, pf24bit, 10, 10, 0);
        spool.Store(1, page, 0, 0);
        // The folder is made private, and it has no entries while the spool holds a page; after
        // the spool is gone it is still empty.
        struct stat info{};
        ASSERT_EQ(stat(TPageSpool::Folder().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(EntriesIn(TPageSpool::Folder()), 0);
    }
    EXPECT_EQ(EntriesIn(TPageSpool::Folder()), 0);
}

TEST_F(PageSpoolTest, AFolderThatCannotBeMadeIsNamedInTheError) {
    // A file where the folder should be.
    { std::ofstream(Dir.File("cache")) << "x"; }
    TPageSpool spool;
    TBitmap page;
    MakePage(page, pf24bit, 4, 4, 0);
    try {
        // The regular file named cache blocks the making of cache/pagora beneath it, so Store must
        // throw an error naming that path, and the failed Store leaves nothing held.
        spool.Store(1, page, 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(Dir.File("cache") + "/pagora"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(spool.Holds(1));
}
