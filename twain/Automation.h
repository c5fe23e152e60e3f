#pragma once
// Unattended scanning for tests and benchmarks: PAGORA_SCAN_AUTO, a list like
// "device=test;paper=A4;mode=Color;resolution=600;test-picture=Color pattern",
// names the device, the paper and any SANE option by its own name; the
// source then presses Scan itself and closes after the transfer. Never on
// unless the variable is set.

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TAutomation {
    std::string Device; // SANE's name; empty: the default source
    std::string Paper;  // empty: as the device has it
    std::vector<std::pair<std::string, std::string>> Options;
};

// Null when the variable is not set. Error names what is wrong with it.
std::optional<TAutomation> ReadAutomation(std::string& Error);
