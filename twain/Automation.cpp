/*
 * Reads PAGORA_SCAN_AUTO into a TAutomation by splitting it on ';', trimming each entry and
 * sorting each KEY=VALUE into the device, the paper or the ordered option list. Error is cleared
 * first. A malformed entry, or a paper given together with a scan-area option, sets Error but
 * still returns the automation read so far, not null.
 */
#include "Automation.h"

#include <cstdlib>
#include <sstream>

namespace {

// Strips spaces and tabs at both ends; " a b\t" gives "a b", and an all-blank string gives an
// empty one.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

} // namespace

std::optional<TAutomation> ReadAutomation(std::string& Error) {
    Error.clear();
    const char* text = std::getenv("PAGORA_SCAN_AUTO");
    if (!text) return std::nullopt;
    TAutomation automation;
    std::istringstream in(text);
    std::string entry;
    while (std::getline(in, entry, ';')) {
        entry = Trim(entry);
        // Blank entries are skipped, so "device=test;;" is accepted.
        if (entry.empty()) continue;
        const size_t eq = entry.find('=');
        // An entry without '=' gets an empty key, so it fails the check below, just as "=x" or
        // "x=" does.
        const std::string key = eq == std::string::npos ? std::string() : Trim(entry.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : Trim(entry.substr(eq + 1));
        if (key.empty() || value.empty()) {
            Error = "PAGORA_SCAN_AUTO: '" + entry + "' is not KEY=VALUE";
            return automation;
        }
        // A repeated device or paper keeps the last one given; other keys, duplicates included,
        // keep their order in Options.
        if (key == "device") automation.Device = value;
        else if (key == "paper") automation.Paper = value;
        else automation.Options.emplace_back(key, value);
    }
    // The paper sets the whole scan area: with an area of its own as well,
    // one of the two would be silently lost.
    if (!automation.Paper.empty())
        for (const auto& [key, value] : automation.Options)
            if (key == "tl-x" || key == "tl-y" || key == "br-x" || key == "br-y") {
                Error = "PAGORA_SCAN_AUTO: paper=" + automation.Paper + " and " + key + "=" + value +
                        " cannot both be given: the paper sets the scan area (tl-x, tl-y, br-x, br-y)";
                return automation;
            }
    return automation;
}
