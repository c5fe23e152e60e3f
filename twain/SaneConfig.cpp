#include "SaneConfig.h"

#include "platform/RemoveOnKill.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace {

// Where this system's SANE keeps its configuration.
constexpr const char* kSystemConfigDir = "/etc/sane.d";

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The backend names a dll.conf-style file lists, comments and blanks left out.
void ReadBackends(const std::string& path, std::vector<std::string>& names, std::set<std::string>& seen) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string name;
        if (words >> name && seen.insert(name).second) names.push_back(name);
    }
}

// The folders SANE would search without us, in its order.
std::vector<std::string> SearchFolders(const char* userSetting) {
    std::vector<std::string> folders;
    if (userSetting && *userSetting) {
        folders = Split(userSetting, ':');
        const std::string s = userSetting;
        // A trailing separator asks SANE to search its own folders after.
        if (s.back() == ':') folders.push_back(kSystemConfigDir);
    } else {
        folders.push_back(kSystemConfigDir);
    }
    return folders;
}

std::string RuntimeParent() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && IsDir(runtime) && access(runtime, W_OK) == 0) return runtime;
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

constexpr const char kFolderPrefix[] = "pagora-sane-";
constexpr const char* kFiles[] = {"dll.conf", "test.conf"};

std::string Folder;
// The folder and its files as a kill removes them.
int KillTickets[3] = {-1, -1, -1};

void RemoveFolder() {
    if (Folder.empty()) return;
    for (const char* name : kFiles) unlink((Folder + "/" + name).c_str());
    rmdir(Folder.c_str());
    for (int& ticket : KillTickets) {
        KeepOnKill(ticket);
        ticket = -1;
    }
}

// The process a folder name pagora-sane-PID-XXXXXX was made by, or 0.
pid_t MakerOf(const char* name) {
    if (std::strncmp(name, kFolderPrefix, sizeof kFolderPrefix - 1) != 0) return 0;
    const char* digits = name + sizeof kFolderPrefix - 1;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(digits, &end, 10);
    if (errno != 0 || end == digits || *end != '-' || std::strlen(end + 1) != 6 || pid <= 0 || pid != pid_t(pid))
        return 0;
    return pid_t(pid);
}

// A run that was killed outright (SIGKILL, a crash, a power cut) leaves its
// folder; the next one removes those whose process is gone. Only the user's
// own folders are looked at, and only their plain files removed.
void RemoveStaleFolders(const std::string& parent) {
    DIR* dir = opendir(parent.c_str());
    if (!dir) return;
    const int parentFd = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        const pid_t maker = MakerOf(e->d_name);
        if (maker == 0 || maker == getpid()) continue;
        struct stat st;
        if (fstatat(parentFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
            continue;
        if (kill(maker, 0) == 0 || errno != ESRCH) continue;
        const int fd = openat(parentFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (DIR* stale = fdopendir(fd)) {
            while (dirent* f = readdir(stale)) {
                struct stat fs;
                if (fstatat(fd, f->d_name, &fs, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(fs.st_mode))
                    unlinkat(fd, f->d_name, 0);
            }
            closedir(stale);
        } else {
            close(fd);
        }
        unlinkat(parentFd, e->d_name, AT_REMOVEDIR);
    }
    closedir(dir);
}

// The test device as the manager offers it: one device, an area that holds
// A4 and Letter, a colour picture to look at.
const char* const kTestConf =
    "number_of_devices 1\n"
    "mode Color\n"
    "depth 8\n"
    "hand-scanner false\n"
    "three-pass false\n"
    "three-pass-order RGB\n"
    "resolution_min 1.0\n"
    "resolution_max 1200.0\n"
    "resolution_quant 1.0\n"
    "resolution 100.0\n"
    "test-picture \"Color pattern\"\n"
    "invert-endianess false\n"
    "read-limit false\n"
    "read-limit-size 1\n"
    "read-delay false\n"
    "read-delay-duration 1000\n"
    "read-status-code \"Default\"\n"
    "fuzzy-parameters false\n"
    "ppl-loss 0\n"
    "non-blocking false\n"
    "select-fd false\n"
    "enable-test-options false\n"
    "geometry_min 0.0\n"
    "geometry_max 297.0\n"
    "geometry_quant 1.0\n"
    "tl_x 0.0\n"
    "tl_y 0.0\n"
    "br_x 210.0\n"
    "br_y 297.0\n";

} // namespace

std::string PrepareSaneConfig() {
    if (!Folder.empty()) return Folder;
    const char* user = std::getenv("SANE_CONFIG_DIR");
    const std::string userSetting = user ? user : "";
    const std::vector<std::string> folders = SearchFolders(user);

    // The system's backends: its first dll.conf and first dll.d, as SANE
    // itself would read them, then the test backend.
    std::vector<std::string> backends;
    std::set<std::string> seen;
    for (const std::string& f : folders)
        if (IsFile(f + "/dll.conf")) {
            ReadBackends(f + "/dll.conf", backends, seen);
            break;
        }
    for (const std::string& f : folders) {
        const std::string d = f + "/dll.d";
        DIR* dir = opendir(d.c_str());
        if (!dir) continue;
        std::vector<std::string> files;
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.' && std::string(e->d_name).back() != '~') files.push_back(d + "/" + e->d_name);
        closedir(dir);
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) ReadBackends(file, backends, seen);
        break;
    }
    if (seen.insert("test").second) backends.push_back("test");

    const std::string parent = RuntimeParent();
    RemoveStaleFolders(parent);
    // The maker's pid in the name tells a later run whether it is gone.
    std::string made = parent + "/" + kFolderPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(made.data())) return std::string();
    KillTickets[0] = RemoveOnKill(made.c_str(), true);
    for (int i = 0; i < 2; ++i) KillTickets[i + 1] = RemoveOnKill((made + "/" + kFiles[i]).c_str(), false);
    std::ofstream dll(made + "/dll.conf");
    dll << "# The system's backends and the test device, for Pagora's source manager.\n";
    for (const std::string& b : backends) dll << b << "\n";
    dll.close();
    std::ofstream test(made + "/test.conf");
    test << kTestConf;
    test.close();
    if (!dll || !test) {
        Folder = made;
        RemoveFolder();
        Folder.clear();
        return std::string();
    }
    Folder = made;
    std::atexit(RemoveFolder);

    std::string setting = Folder;
    if (!userSetting.empty()) {
        setting += ":" + userSetting;
    } else {
        setting += std::string(":") + kSystemConfigDir;
    }
    setenv("SANE_CONFIG_DIR", setting.c_str(), 1);
    return Folder;
}
