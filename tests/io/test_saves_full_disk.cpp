// Saves onto a disk that runs out of room: every format reports the error,
// naming the file and the reason, and the file that was there stays as it was.
#include "TestUtil.h"

#include "io/ImageIO.h"
#include "io/LzwCoders.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testutil;

namespace {

struct FormatSave {
    const char* Name;
    void (*Save)(TImageIO&, const std::string&);
};

const FormatSave kFormats[] = {{"bmp", [](TImageIO& io, const std::string& f) { io.SaveBmpFile(f); }},
                               {"pcx", [](TImageIO& io, const std::string& f) { io.SavePcxFile(f); }},
                               {"gif", [](TImageIO& io, const std::string& f) { io.SaveGifFile(f); }},
                               {"tif", [](TImageIO& io, const std::string& f) { io.SaveTiffFile(f); }},
                               {"jpg", [](TImageIO& io, const std::string& f) { io.SaveJpegFile(f); }},
                               {"pdf", [](TImageIO& io, const std::string& f) { io.SavePdfFile(f); }}};

// Noise does not compress, so every format's file is some tens of kilobytes.
void Noise(TBitmap& b, int size) {
    uint32_t state = 12345;
    Fill24(b, size, size, [&](int, int) {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    });
}

// A 1 MiB tmpfs of our own, so that the disk can be filled without touching anyone else's.
class SmallDisk {
public:
    SmallDisk() {
        if (::geteuid() != 0) {
            FWhy = "mounting a tmpfs needs root";
            return;
        }
        if (::mount("tmpfs", FDir.Path().c_str(), "tmpfs", 0, "size=1m") != 0) {
            FWhy = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
            return;
        }
        FMounted = true;
    }
    ~SmallDisk() {
        if (FMounted) ::umount2(FDir.Path().c_str(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }
    const std::string& Why() const { return FWhy; }
    std::string File(const std::string& name) const { return FDir.File(name); }
    // Fills the disk, then gives back Free bytes.
    void LeaveFree(size_t Free) {
        const std::string filler = File("filler");
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'x');
        off_t size = 0;
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0) break;
            size += n;
        }
        ASSERT_EQ(::ftruncate(fd, size > off_t(Free) ? size - off_t(Free) : 0), 0);
        ::close(fd);
    }
    std::vector<std::string> Listing() const {
        std::string out;
        Run("ls -A " + Quote(FDir.Path()), &out);
        std::vector<std::string> names;
        size_t at = 0;
        for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) names.push_back(out.substr(at, nl - at));
        return names;
    }

private:
    TempDir FDir;
    bool FMounted = false;
    std::string FWhy;
};

std::string SaveError(TImageIO& io, const FormatSave& f, const std::string& path) {
    try {
        f.Save(io, path);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no error)";
}

} // namespace

TEST(SavesOnFullDisk, EveryFormatReportsTheErrorAndKeepsTheOldFile) {
    SmallDisk disk;
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    TBitmap small, large;
    Noise(small, 16);
    Noise(large, 200);
    TImageIO io;
    InstallLzwCoders(io.IOParams());

    // Each format first saves a good small file, then a large one on a disk
    // with a few pages left (the writer fails part-way), then on a full one.
    std::vector<std::string> names;
    for (const FormatSave& f : kFormats) {
        const std::string path = disk.File(std::string("scan.") + f.Name);
        io.SetAttachedBitmap(&small);
        f.Save(io, path);
        names.push_back(std::string("scan.") + f.Name);
    }
    for (size_t free : {size_t(12288), size_t(0)}) {
        disk.LeaveFree(free);
        for (const FormatSave& f : kFormats) {
            SCOPED_TRACE(std::string(f.Name) + " with " + std::to_string(free) + " bytes free");
            const std::string path = disk.File(std::string("scan.") + f.Name);
            const std::vector<uint8_t> before = ReadFileBytes(path);
            ASSERT_FALSE(before.empty());
            io.SetAttachedBitmap(&large);
            EXPECT_EQ(SaveError(io, f, path), "Cannot write " + path + ": No space left on device");
            EXPECT_EQ(ReadFileBytes(path), before) << "the old file must stay as it was";
        }
        std::vector<std::string> expected = names;
        expected.insert(expected.begin(), "filler");
        std::vector<std::string> listing = disk.Listing();
        std::sort(listing.begin(), listing.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listing, expected) << "no temporary file may be left behind";
    }
}

TEST(SavesOnFullDisk, WritingToDevFullFailsForEveryFormat) {
    TBitmap image;
    Noise(image, 16);
    TImageIO io;
    InstallLzwCoders(io.IOParams());
    io.SetAttachedBitmap(&image);
    for (const FormatSave& f : kFormats) {
        SCOPED_TRACE(f.Name);
        EXPECT_EQ(SaveError(io, f, "/dev/full"), "Cannot write /dev/full: No space left on device");
    }
    // The developer tool goes the same way and says so in its exit status.
    TempDir dir;
    const std::string ppm = dir.File("small.ppm");
    std::vector<uint8_t> bytes = {'P', '6', ' ', '4', ' ', '4', ' ', '2', '5', '5', '\n'};
    bytes.resize(bytes.size() + 48, 0x80);
    WriteFileBytes(ppm, bytes);
    for (const char* format : {"bmp", "pcx", "gif", "tiff", "jpeg"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(testutil::Run(Quote(Tool("imgtool")) + " write " + format + " " + Quote(ppm) + " /dev/full >/dev/null 2>&1"), 1);
    }
    // So do its documents of pages, whose names say their format: a link
    // named for the format leads to the full device.
    for (const char* extension : {".pdf", ".tif"}) {
        SCOPED_TRACE(extension);
        const std::string link = dir.File(std::string("full") + extension);
        ASSERT_EQ(::symlink("/dev/full", link.c_str()), 0);
        EXPECT_EQ(testutil::Run(Quote(Tool("imgtool")) + " pages " + Quote(link) + " " + Quote(ppm) + " " + Quote(ppm) + " >/dev/null 2>&1"), 1);
    }
}
