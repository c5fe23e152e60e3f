#pragma once
// A global memory block locked for as long as the guard is in scope.

#include "platform/GlobalMemory.h"

#include <cstdint>

class TLockedBlock {
public:
    explicit TLockedBlock(HGLOBAL Block) : FBlock(Block), FBytes(static_cast<uint8_t*>(GlobalLock(Block))) {}
    ~TLockedBlock() {
        if (FBytes) GlobalUnlock(FBlock);
    }
    TLockedBlock(const TLockedBlock&) = delete;
    TLockedBlock& operator=(const TLockedBlock&) = delete;

    // The block's bytes; null when the handle names no block, and then
    // nothing is unlocked.
    uint8_t* Bytes() const { return FBytes; }

private:
    HGLOBAL FBlock;
    uint8_t* FBytes;
};
