#pragma once
// The application's side of the scanner exchange: the user chooses a source,
// and one image, or every page a feeder holds, is taken from the default
// source, by native transfer, with the source's own dialog shown. Every call
// loads the source manager, does its work and unloads it again; the state is
// process-wide (one connection).

#include "platform/GlobalMemory.h"
#include "platform/win/WinApi.h"

#include <cstdint>
#include <functional>

// Scans one image as a packed DIB in global memory; 0 when the user closed the
// source without a completed transfer. A window handle that is not a window
// (0 included) is replaced by a proxy window made for this call. Raises
// EInvalidGraphic ("TWAIN:...") when the manager or the source cannot be
// brought up, with everything this call opened closed again.
HGLOBAL AcquireDib(HWND Window);
// Scans every page of one acquisition: the page the source announces and each
// one it has pending after it (a feeder's stack), handing each DIB to OnPage
// as it arrives, so the pages are never all held at once. OnPage owns the DIB
// and frees it with ReleaseDib; AcquiredDpiX/Y give that page's resolution
// while it runs. Gives the number of pages taken, 0 when the user closed the
// source without one. What OnPage raises stops the batch (the source's other
// pages are dropped) and is raised again once everything is closed. A
// transfer failing after some pages ends the batch with the pages taken;
// failures otherwise as AcquireDib.
int AcquirePages(HWND Window, const std::function<void(HGLOBAL Dib)>& OnPage);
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
