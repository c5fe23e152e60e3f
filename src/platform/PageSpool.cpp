/*
 * Keeps scanned pages in one nameless temporary file, made by Open on the first Store. Each Store
 * appends a page's row block at FEnd and records its offset, format, size, resolution and palette
 * under its index. Load reads those rows back into a bitmap allocated to match the record. Clear
 * drops every record and closes the file, so the next Store opens a fresh one.
 */
#include "PageSpool.h"

#include "Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes Path and its missing parents, private to the user where made.
bool MakeFolders(const std::string& Path) {
    // Makes each prefix that ends before a slash, then the whole path: "/a/b" makes "/a", then
    // "/a/b". Starting at 1 skips the root.
    for (size_t at = 1; at <= Path.size(); ++at) {
        if (at != Path.size() && Path[at] != '/') continue;
        const std::string part = Path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // mkdir also gives EEXIST for an existing file, so the final path is checked to be a folder.
    struct stat info{};
    return stat(Path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

[[noreturn]] void Fail(const std::string& What, int Error) {
    throw Exception(What + ": " + std::strerror(Error));
}

} // namespace

TPageSpool::~TPageSpool() {
    if (FFile >= 0) close(FFile);
}

std::string TPageSpool::Folder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/') return std::string(cache) + "/pagora";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.cache/pagora";
}

void TPageSpool::Open() {
    if (FFile >= 0) return;
    const std::string folder = Folder();
    if (!MakeFolders(folder)) Fail("Cannot make the folder for the scanned pages " + folder, errno);
    // A file without a name cannot be left behind by a crash or a kill.
    FFile = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Without O_TMPFILE support the open fails with one of these; a named file is made instead and
    // its name removed at once, leaving a nameless file all the same.
    if (FFile < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = folder + "/pages-XXXXXX";
        FFile = mkostemp(name.data(), O_CLOEXEC);
        if (FFile >= 0) unlink(name.c_str());
    }
    if (FFile < 0) Fail("Cannot keep the scanned pages in " + folder, errno);
    FEnd = 0;
}

void TPageSpool::Store(int32_t Index, const TBitmap& Page, int DpiX, int DpiY) {
    if (Index < 0) throw Exception("page number out of range");
    Open();
    const size_t size = Page.RowBlockSize();
    const uint8_t* rows = Page.RowBlock();
    size_t done = 0;
    while (done < size) {
        // pwrite may write less than asked, so it loops; a write of zero bytes is taken as a full
        // disk.
        const ssize_t wrote = pwrite(FFile, rows + done, size - done, FEnd + int64_t(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) Fail("Cannot keep a scanned page in " + Folder(), wrote < 0 ? errno : ENOSPC);
        done += size_t(wrote);
    }
    // A page stored again takes a new offset; FEnd only grows, so its earlier rows stay in the
    // file until Clear.
    if (size_t(Index) >= FRecords.size()) FRecords.resize(size_t(Index) + 1);
    TRecord& record = FRecords[size_t(Index)];
    record = TRecord{true, FEnd, Page.PixelFormat(), Page.Width(), Page.Height(), DpiX, DpiY, Page.Palette()};
    FEnd += int64_t(size);
}

bool TPageSpool::Holds(int32_t Index) const {
    return Index >= 0 && size_t(Index) < FRecords.size() && FRecords[size_t(Index)].Stored;
}

void TPageSpool::Load(int32_t Index, TBitmap& Into, int& DpiX, int& DpiY) const {
    if (!Holds(Index)) throw Exception("page " + std::to_string(Index + 1) + " was not kept");
    const TRecord& record = FRecords[size_t(Index)];
    Into.Allocate(record.Format, record.Width, record.Height);
    Into.Palette() = record.Palette;
    uint8_t* rows = Into.RowBlock();
    const size_t size = Into.RowBlockSize();
    size_t done = 0;
    while (done < size) {
        // Reads exactly the row block that Into now holds, from the record's offset; hitting the
        // end of the file early is reported as EIO.
        const ssize_t got = pread(FFile, rows + done, size - done, record.Offset + int64_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) Fail("Cannot read a scanned page back from " + Folder(), got < 0 ? errno : EIO);
        done += size_t(got);
    }
    DpiX = record.DpiX;
    DpiY = record.DpiY;
    Into.Modified();
}

void TPageSpool::Clear() {
    FRecords.clear();
    // Closing the nameless file gives its space back; FEnd restarts at 0 for the file the next
    // Open makes.
    if (FFile >= 0) close(FFile);
    FFile = -1;
    FEnd = 0;
}
