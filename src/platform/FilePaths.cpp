/*
 * Resolves file names: FolderOf cuts a path at its last slash, and FollowLinks uses it to join a
 * relative link target onto the folder of the link that held it, stepping one link at a time.
 */
#include "FilePaths.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

std::string FolderOf(const std::string& Path) {
    const size_t slash = Path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return Path.substr(0, slash);
}

std::string FollowLinks(const std::string& Name, int* Error) {
    auto fail = [Error](int error) {
        if (Error) *Error = error;
        return std::string();
    };
    std::string path = Name;
    // As many links as the kernel follows before it calls them a loop.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        // A failed lstat also ends the walk with the path as it stands, so a dangling last link
        // yields the name it points to.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(size_t(PATH_MAX), '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return fail(errno);
        if (n == 0) return fail(ENOENT);
        // readlink silently truncates, so a target that fills the whole buffer cannot be told from
        // a cut one.
        if (size_t(n) >= target.size()) return fail(ENAMETOOLONG);
        target.resize(size_t(n));
        path = target.front() == '/' ? target : FolderOf(path) + "/" + target;
    }
    return fail(ELOOP);
}
