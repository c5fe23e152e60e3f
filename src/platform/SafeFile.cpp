#include "SafeFile.h"

#include "Exceptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void SaveFileSafely(const std::string& Name, const std::function<void(TStream&)>& Write) {
    // A link stays a link: the file it points to is the one replaced.
    std::string FileName = Name;
    struct stat link {};
    if (::lstat(Name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = ::realpath(Name.c_str(), nullptr)) {
            FileName = real;
            std::free(real);
        }
    }
    // Devices, pipes and the like cannot be replaced, only written to.
    struct stat existing {};
    if (::stat(FileName.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode)) throw EFCreateError("Cannot create file \"" + Name + "\". " + std::strerror(EISDIR));
        TFileStream stream(FileName, fmCreate);
        Write(stream);
        stream.Flush();
        return;
    }

    const std::string folder = FolderOf(FileName);
    std::string temp = folder + "/." + NameOf(FileName) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(errno));

    // The new file gets the old one's permissions, or the usual ones for a new file.
    struct stat old {};
    if (::stat(FileName.c_str(), &old) == 0) {
        ::fchmod(fd, old.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    ::close(fd);

    try {
        {
            TFileStream stream(temp, fmOpenReadWrite);
            Write(stream);
            stream.Flush();
        }
        const int sync = ::open(temp.c_str(), O_RDONLY);
        if (sync < 0 || ::fsync(sync) != 0) {
            if (sync >= 0) ::close(sync);
            throw EWriteError("Stream write error");
        }
        ::close(sync);
        if (::rename(temp.c_str(), FileName.c_str()) != 0)
            throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(errno));
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    SyncFolder(folder);
}
