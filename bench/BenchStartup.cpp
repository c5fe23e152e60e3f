// startup: from fork and exec of pagora to its main window standing painted
// on a private Xvfb, against a bare Qt window of the same size
// (pagora-bare-window) on the same server. Both report the moment with the
// PAGORA_FIRST_PAINT_EXIT probe (platform/qt/FirstPaint.h) and end there, so
// what each does after its window appears is not counted, nor its exit.
// The benchmark starts its own Xvfb and says so when it cannot.

#include "Bench.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QProcess>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

struct TStartup {
    QProcess* Server = nullptr;
    std::string Display, Folder;
    int Width = 0, Height = 0;

    void Setup() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "pagora-bench";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        Server = new QProcess;
        std::string problem;
        Display = testutil::StartXvfb(*Server, QStringLiteral("1280x800x24"), 10000, &problem).toStdString();
        if (Display.empty()) {
            std::fprintf(stderr, "startup: cannot measure: %s (is Xvfb installed?)\n", problem.c_str());
            std::exit(1);
        }
        Folder = TestScannerFolder("pagora-bench-startup");
        // The bare window takes the size the main window reports.
        Ours();
        if (Width <= 0 || Height <= 0) {
            std::fprintf(stderr, "startup: cannot measure: pagora reported no painted window\n");
            std::exit(1);
        }
    }

    // Runs Argv with the probe on and gives the milliseconds from the fork
    // to the first paint it reports, or -1.
    double Run(const std::vector<std::string>& Argv) {
        int out[2];
        if (pipe(out) != 0) return -1;
        const std::vector<std::string> env = {"DISPLAY=" + Display, "QT_QPA_PLATFORM=xcb", "PAGORA_FIRST_PAINT_EXIT=1",
                                              "XDG_CONFIG_HOME=" + Folder, "XDG_RUNTIME_DIR=" + Folder,
                                              "XDG_CACHE_HOME=" + Folder, "SANE_CONFIG_DIR=" + Folder};
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        const pid_t pid = fork();
        if (pid == 0) {
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            dup2(out[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(out[0]);
            std::vector<char*> args;
            for (const std::string& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char buffer[256];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) line.append(buffer, size_t(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        long long seconds = 0;
        long nanoseconds = 0;
        int width = 0, height = 0;
        if (std::sscanf(line.c_str(), "first-paint %lld.%ld %dx%d", &seconds, &nanoseconds, &width, &height) != 4) {
            std::fprintf(stderr, "startup: %s reported no first paint\n", Argv[0].c_str());
            return -1;
        }
        Width = width;
        Height = height;
        return (seconds - start.tv_sec) * 1e3 + (nanoseconds - start.tv_nsec) / 1e6;
    }

    std::vector<double> OursMs, RefMs;
    void Ours() { OursMs.push_back(Run({std::string(PAGORA_BIN_DIR) + "/pagora"})); }
    void Reference() {
        RefMs.push_back(Run({std::string(PAGORA_BIN_DIR) + "/pagora-bare-window", std::to_string(Width),
                             std::to_string(Height)}));
    }

    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

    // The runner's line times each side's whole run, its exit included; this
    // one is the time to the painted window alone (setup and warm-up runs
    // left out).
    void Report() {
        if (OursMs.size() > 2 && RefMs.size() > 1) {
            const std::vector<double> ours(OursMs.begin() + 2, OursMs.end()), ref(RefMs.begin() + 1, RefMs.end());
            std::printf("startup first_paint ours_ms=%.1f ref_ms=%.1f ratio=%.2f window=%dx%d\n", Median(ours),
                        Median(ref), Median(ref) > 0 ? Median(ours) / Median(ref) : 0.0, Width, Height);
        }
        std::system(("rm -rf '" + Folder + "'").c_str());
        if (Server) {
            Server->kill();
            Server->waitForFinished(5000);
        }
    }
};

TStartup gStartup;

} // namespace

PAGORA_COMPARISON(
    "startup",
    [] {
        gStartup.Setup();
        std::atexit([] { gStartup.Report(); });
    },
    [] { gStartup.Ours(); }, [] { gStartup.Reference(); }, 9);
