/*
 * Runs a benchmark side as a child process and measures its peak resident memory, and makes a SANE
 * configuration folder whose dll.conf lists only the test backend, with one device.
 */
#include "Bench.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>

// A failed exec exits 127 and, like any nonzero exit or death by signal, gives -1; otherwise the
// result is ru_maxrss from wait4, in kilobytes on Linux.
long RunProcess(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, const std::string& ErrFile) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : Env) putenv(const_cast<char*>(e.c_str()));
        const int null = open("/dev/null", O_WRONLY);
        const int err = ErrFile.empty() ? null : open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (const std::string& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", Argv[0].c_str());
        return -1;
    }
    return usage.ru_maxrss;
}

std::string TestScannerFolder(const std::string& Prefix) {
    std::string folder = "/tmp/" + Prefix + "-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    std::ofstream(folder + "/dll.conf") << "test\n";
    // geometry_max 297.0 lets the scans ask for the full A4 length with -y 297.
    std::ofstream(folder + "/test.conf") << "number_of_devices 1\ngeometry_max 297.0\n";
    return folder;
}
