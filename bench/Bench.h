#pragma once
// pagora-bench: named comparisons, each timing our code against a reference
// on the same data in one process. Each file registers its comparisons with
// PAGORA_COMPARISON; the runner prints one line per comparison:
//   NAME ours_ms=X ref_ms=Y ratio=X/Y
// (medians of several alternating runs).

#include "platform/Bitmap.h"

#include <functional>
#include <string>
#include <vector>

struct TComparison {
    std::string Name;
    // Called once before the runs; may prepare data shared by both sides.
    std::function<void()> Setup;
    std::function<void()> Ours;
    std::function<void()> Reference;
    int Runs = 7;
};

bool RegisterComparison(TComparison Comparison);

#define PAGORA_BENCH_CONCAT2(a, b) a##b
#define PAGORA_BENCH_CONCAT(a, b) PAGORA_BENCH_CONCAT2(a, b)
#define PAGORA_COMPARISON(...) \
    static const bool PAGORA_BENCH_CONCAT(registered_, __LINE__) = RegisterComparison(TComparison{__VA_ARGS__})

// A 600-dpi A4 page (4960 x 7016, 24-bit) with photo-like content: smooth
// gradients, soft shapes and grain, made the same way every time.
const TBitmap& PhotoPage();
// The same page reduced to two colours (dark ink on paper).
const TBitmap& TwoColorPage();
// The page as 1 bit.
const TBitmap& BilevelPage();

// Keeps the optimiser from dropping work whose result is unused.
void KeepAlive(const void* p);

// Runs a program with Env added to its environment, its standard output to
// /dev/null and its standard error into ErrFile (/dev/null when empty); gives
// its peak resident memory in KiB, or -1 when it failed (said on standard
// error).
long RunProcess(const std::vector<std::string>& Argv, const std::vector<std::string>& Env,
                const std::string& ErrFile = "");
// A fresh folder /tmp/Prefix-XXXXXX holding a SANE configuration of one test
// scanner whose area fits A4 and Letter, for SANE_CONFIG_DIR.
std::string TestScannerFolder(const std::string& Prefix);
