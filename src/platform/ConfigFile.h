#pragma once
// The small files a user's settings are kept in. Reading never blocks and never
// takes more than the caller allows: only a regular file is read. Writing goes
// through symbolic links into the file they lead to, by a temporary beside that
// file renamed over it, so a crash leaves the old settings; anything but a
// regular file (a device, a pipe, a folder) is never replaced.

#include <cstddef>
#include <optional>
#include <string>

// The content, or nothing when the file is missing, unreadable, not a
// regular file or larger than Most bytes.
std::optional<std::string> ReadConfigFile(const std::string& Name, size_t Most);

// Empty when written, else why not (in words for a person).
std::string WriteConfigFile(const std::string& Name, const std::string& Content);
