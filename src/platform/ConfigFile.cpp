#include "ConfigFile.h"

#include "FilePaths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes the folder and any missing parents; true when it is there.
bool MakeFolder(const std::string& Folder) {
    struct stat st {};
    if (::stat(Folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = FolderOf(Folder);
    if (parent != Folder && !MakeFolder(parent)) return false;
    return ::mkdir(Folder.c_str(), 0777) == 0 || errno == EEXIST;
}

bool WriteAll(int Fd, const std::string& Content) {
    for (size_t done = 0; done < Content.size();) {
        const ssize_t n = ::write(Fd, Content.data() + done, Content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

std::optional<std::string> ReadConfigFile(const std::string& Name, size_t Most) {
    // Checked before opening, since opening a device can already act on it,
    // and after, on what was opened: the name may have changed in between.
    struct stat st {};
    if (::stat(Name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > Most) return std::nullopt;
    const int fd = ::open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string content;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= Most) {
        content.resize(Most + 1);
        size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
            if (got == content.size()) break;
        }
        // A file that grew past the limit while it was read is not taken.
        if (got <= Most) {
            content.resize(got);
            ::close(fd);
            return content;
        }
    }
    ::close(fd);
    return std::nullopt;
}

std::string WriteConfigFile(const std::string& Name, const std::string& Content) {
    const std::string path = FollowLinks(Name);
    if (path.empty()) return Name + " is a link that leads nowhere readable";
    struct stat old {};
    const bool exists = ::lstat(path.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) return path + " is not a regular file";
    const std::string folder = FolderOf(path);
    if (!MakeFolder(folder)) return "the folder " + folder + " cannot be made";
    std::string temp = folder + "/.pgXXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return "cannot write in " + folder + ": " + std::strerror(errno);
    // The new file keeps the old one's permissions, or a new file's usual ones.
    mode_t mode = old.st_mode & 07777;
    if (!exists) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    const bool written = WriteAll(fd, Content) && ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(temp.c_str());
        return "cannot write " + path + ": " + std::strerror(written ? errno : error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return "cannot replace " + path + ": " + why;
    }
    return {};
}
