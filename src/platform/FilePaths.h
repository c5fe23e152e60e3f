#pragma once
// Names of files on the way to them: the folder a name is in, and the file a
// name stands for through symbolic links. Both the settings files and the
// safe save write through a link into the file it leads to.

#include <string>

// The folder part of a path: "." for a bare name, "/" for one in the root.
std::string FolderOf(const std::string& Path);

// The file a name stands for, following symbolic links even when the last one
// leads nowhere yet: writing through a dangling link creates the file it
// names. Empty when a link cannot be followed; Error, when given, then has
// the reason as an errno value (ELOOP for a loop of links, ENAMETOOLONG for a
// target too long to read).
std::string FollowLinks(const std::string& Name, int* Error = nullptr);
