/*
 * Runs the registered comparisons. Each file's static initialisers fill the registry before main
 * starts. main either lists the names or sorts the registry and keeps the comparisons whose names
 * contain the pattern. For each one it runs Setup, one untimed warm-up per side, then Runs
 * alternating timed pairs, and prints the medians.
 */
#include "Bench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A function-local static, so registrations made by other files' static initialisers find the list
// constructed whatever order those initialisers run in.
std::vector<TComparison>& Registry() {
    static std::vector<TComparison> list;
    return list;
}

double Milliseconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // With an even count the two middle values are averaged: {1, 2, 3, 4} gives 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

bool RegisterComparison(TComparison Comparison) {
    Registry().push_back(std::move(Comparison));
    return true;
}

// An empty asm that takes the pointer as input and clobbers memory, so the compiler must keep the
// writes behind it.
void KeepAlive(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

int main(int argc, char** argv) {
    // An empty pattern matches every name, because find("") returns 0.
    const char* pattern = argc > 1 ? argv[1] : "";
    if (argc > 1 && (std::strcmp(pattern, "--list") == 0)) {
        for (const TComparison& c : Registry()) std::printf("%s\n", c.Name.c_str());
        return 0;
    }
    // Sorting by name makes the output order independent of link order.
    std::sort(Registry().begin(), Registry().end(), [](const TComparison& a, const TComparison& b) { return a.Name < b.Name; });
    int ran = 0;
    for (const TComparison& c : Registry()) {
        if (c.Name.find(pattern) == std::string::npos) continue;
        if (c.Setup) c.Setup();
        // One warm-up run of each side, then alternating timed runs.
        c.Ours();
        c.Reference();
        std::vector<double> ours, ref;
        // Alternating the two sides exposes both to the same drift in machine load.
        for (int i = 0; i < c.Runs; ++i) {
            ours.push_back(Milliseconds(c.Ours));
            ref.push_back(Milliseconds(c.Reference));
        }
        const double o = Median(ours), r = Median(ref);
        // For example, o = 12 and r = 8 print ratio=1.50; a zero reference median prints 0.
        std::printf("%s ours_ms=%.2f ref_ms=%.2f ratio=%.2f\n", c.Name.c_str(), o, r, r > 0 ? o / r : 0.0);
        std::fflush(stdout);
        ++ran;
    }
    // Exits with status 1 when no name matched, so a mistyped pattern fails the run.
    if (!ran) {
        std::fprintf(stderr, "no comparison matches \"%s\" (try --list)\n", pattern);
        return 1;
    }
    return 0;
}
