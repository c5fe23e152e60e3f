#include "SafeFile.h"

#include "Exceptions.h"
#include "FilePaths.h"
#include "RemoveOnKill.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void CannotWrite(const std::string& name, int error) {
    throw EFCreateError("Cannot write " + name + ": " + std::strerror(error));
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes straight into something that cannot be replaced (a device, a pipe).
void WriteInPlace(const std::string& Name, const std::string& FileName, const std::function<void(TStream&)>& Write) {
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) CannotWrite(Name, errno);
    TFileStream stream(fd, Name);
    Write(stream);
    stream.Close();
}

} // namespace

namespace {

// Blocks SIGTERM, SIGINT and SIGHUP on this thread for its life; one that
// arrives meanwhile is delivered when it ends.
class HeldKillSignals {
public:
    HeldKillSignals() {
        sigset_t kills;
        sigemptyset(&kills);
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&kills, signal);
        pthread_sigmask(SIG_BLOCK, &kills, &FOld);
    }
    ~HeldKillSignals() { pthread_sigmask(SIG_SETMASK, &FOld, nullptr); }
    HeldKillSignals(const HeldKillSignals&) = delete;
    HeldKillSignals& operator=(const HeldKillSignals&) = delete;

private:
    sigset_t FOld;
};

} // namespace

void SaveFileSafely(const std::string& Name, const std::function<void(TStream&)>& Write) {
    // A link stays a link: the file it points to is the one replaced (or created).
    int error = 0;
    const std::string FileName = FollowLinks(Name, &error);
    if (FileName.empty()) CannotWrite(Name, error);
    struct stat old {};
    const bool exists = ::stat(FileName.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) CannotWrite(Name, EISDIR);
    // Devices, pipes and the like cannot be replaced, only written to.
    if (exists && !S_ISREG(old.st_mode)) {
        WriteInPlace(Name, FileName, Write);
        return;
    }
    // A file we may not write stays as it is, though its folder would let us replace it.
    if (exists && ::access(FileName.c_str(), W_OK) != 0) CannotWrite(Name, errno);

    const std::string folder = FolderOf(FileName);
    // A short name, so that a target name near the length limit still has a temporary beside it.
    std::string temp = folder + "/.pgXXXXXX";
    // A kill between the making of the file and its registration would
    // leave it: the kill signals wait until it is registered.
    std::optional<HeldKillSignals> held(std::in_place);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        held.reset();
        const int error = errno;
        struct stat dir {};
        if ((error == EACCES || error == EROFS || error == EPERM) && ::stat(folder.c_str(), &dir) == 0)
            throw EFCreateError("Cannot write " + Name + ": the folder " + folder + " is read-only, so the file " +
                                (exists ? "cannot be replaced safely" : "cannot be created there"));
        CannotWrite(Name, error);
    }
    // A kill while it is written must not leave the hidden file behind.
    const int ticket = RemoveOnKill(temp.c_str(), false);
    held.reset();

    try {
        // The new file gets the old one's owner (where we may give it) and
        // permissions, or the usual permissions of a new file.
        if (exists) {
            if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, uid_t(-1), old.st_gid);
            ::fchmod(fd, old.st_mode & 07777);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
        }
        // The descriptor mkostemp gave is the one written: the name is never
        // opened again, so nobody can slip another file in under it.
        TFileStream stream(fd, Name);
        Write(stream);
        stream.Close();
        if (::rename(temp.c_str(), FileName.c_str()) != 0) CannotWrite(Name, errno);
        KeepOnKill(ticket);
    } catch (...) {
        ::unlink(temp.c_str());
        KeepOnKill(ticket);
        throw;
    }
    SyncFolder(folder);
}
