#pragma once
// The application's side of the scanner exchange: the user chooses a source,
// and one image is taken from the default source, by native transfer, with
// the source's own dialog shown. Every call loads the source manager, does its
// work and unloads it again; the state is process-wide (one connection).

#include "platform/GlobalMemory.h"
#include "platform/win/WinApi.h"

#include <cstdint>

// Scans one image as a packed DIB in global memory; 0 when the user closed the
// source without a completed transfer. A window handle that is not a window
// (0 included) is replaced by a proxy window made for this call. Raises
// EInvalidGraphic ("TWAIN:...") when the manager or the source cannot be
// brought up, with everything this call opened closed again.
HGLOBAL AcquireDib(HWND Window);
// Shows the manager's selection dialog; true when a source was chosen.
// A non-zero handle that is not a window is refused.
bool ChooseSource(HWND Window);
// Frees a DIB from AcquireDib; 0 is ignored.
void ReleaseDib(HGLOBAL Handle);
// The resolution the source reported for the last transfer, whole dots per
// inch (the fraction dropped); 0 before any transfer.
int AcquiredDpiX();
int AcquiredDpiY();
// 1 manager not loaded, 2 loaded, 3 open, 4 source open, 5 source enabled,
// 6 transfer ready, 7 transferring.
int32_t TwainState();
