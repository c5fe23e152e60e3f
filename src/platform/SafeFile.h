#pragma once
// Saving a file without ever losing the one it replaces: the content goes to a
// temporary file in the target's folder, which takes the target's name only
// once it has been written completely; on any failure it is removed and the
// old file stays as it was. Through a symbolic link the file it points to is
// replaced; a device or pipe is written to directly, never replaced.

#include "Streams.h"

#include <functional>
#include <string>

void SaveFileSafely(const std::string& FileName, const std::function<void(TStream&)>& Write);
