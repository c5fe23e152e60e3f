#pragma once
/* Global memory blocks with the Windows meaning: a handle names a block that
   is locked to reach its bytes. Plain C, so that a source manager written in
   C can hand blocks to the application. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* HGLOBAL;

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE GMEM_SHARE
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

/* Every block is zero-filled. Gives 0 when the block cannot be had. */
HGLOBAL GlobalAlloc(unsigned int uFlags, size_t dwBytes);
/* The block's bytes (0 for no block); each lock counts. */
void* GlobalLock(HGLOBAL hMem);
/* Gives nonzero while locks remain. */
int GlobalUnlock(HGLOBAL hMem);
size_t GlobalSize(HGLOBAL hMem);
/* Gives 0 on success, the handle when it is not a live block. */
HGLOBAL GlobalFree(HGLOBAL hMem);

#ifdef __cplusplus
}
#endif
