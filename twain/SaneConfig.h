#pragma once
// The manager's private SANE configuration: the system's backends plus the
// test device, whose area is widened to fit A4 and Letter. Built once per
// process in a runtime folder and put first in SANE_CONFIG_DIR before SANE
// starts; a folder the user set stays after it, so every backend still finds
// its own configuration.

#include <string>

// Builds the folder (once) and sets SANE_CONFIG_DIR. Gives the folder, or
// empty when it could not be made (SANE then runs on the system's own).
std::string PrepareSaneConfig();
