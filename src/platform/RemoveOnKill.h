#pragma once
// Temporary files and folders that a kill must not leave behind. SIGTERM,
// SIGINT and SIGHUP remove what is registered and then end the process as
// the signal would have, so that whoever waits for it still sees it killed by
// that signal. A signal the process ignores when a path is registered (a
// background job's SIGINT, nohup's SIGHUP) stays ignored, and one another
// handler took is left to it.
//
// The paths are copied into fixed slots when registered: the handler only
// unlinks files and then removes folders, which needs no allocation and no
// lock. It lives in the shared base library so that the application and the
// source manager fill one table.

// Gives a ticket for KeepOnKill, or -1 when the path is too long or every
// slot is taken (the path is then not removed by a kill).
int RemoveOnKill(const char* Path, bool Folder);
// The path is no longer the process's to remove (renamed into place, or
// removed already). Takes -1 too.
void KeepOnKill(int Ticket);
// Takes the signals again where they were set back to their default action
// while paths are registered: SANE's test backend does so for SIGTERM, for
// the whole process, each time its reader starts. Called where a scan ends.
void RetakeKillSignals();
