/* A library by the manager's name that lacks its entry point. Written in C
   against the shared headers, which also shows that a manager in plain C can
   use them. */
#include "platform/GlobalMemory.h"
#include "platform/win/TwainTypes.h"
#include "platform/win/WinApi.h"

TW_UINT16 NotTheEntry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                      TW_MEMREF pData);

TW_UINT16 NotTheEntry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                      TW_MEMREF pData) {
    (void)pOrigin, (void)pDest, (void)DG, (void)DAT, (void)MSG, (void)pData;
    return TWRC_FAILURE;
}
