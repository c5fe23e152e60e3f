// Buffer operations against plain memory copies of the same bytes.

#include "Bench.h"

#include "image/BufferOps.h"
#include "platform/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Destination bitmap for the "ours" side of several comparisons here, left allocated between runs.
TBitmap gDest;
// Destination of the reference copies, sized by EnsureScratch before timing.
std::vector<uint8_t> gScratch;
// Made once in the dib-import setup and reused by every run of that comparison.
HGLOBAL gDib = nullptr;

// Reallocates only when the size changes, and fills every byte with 1, so the reference's memcpy
// writes to memory that has already been touched rather than to fresh pages during a timed run.
void EnsureScratch(size_t bytes) {
    if (gScratch.size() != bytes) gScratch.assign(bytes, 1);
}

} // namespace

// The reference copies exactly the photo page's row block, the same bytes CopyBuffer duplicates.
PAGORA_COMPARISON("buffer-copy", [] { EnsureScratch(PhotoPage().RowBlockSize()); },
                  [] { CopyBuffer(PhotoPage(), gDest); },
                  [] {
                      std::memcpy(gScratch.data(), PhotoPage().RowBlock(), PhotoPage().RowBlockSize());
                      KeepAlive(gScratch.data());
                  });

// BilevelPage has the photo page's width and height, so a 24-bit page of those dimensions is the
// size the expansion produces; the scratch is sized from the photo page for that reason.
PAGORA_COMPARISON("buffer-expand", [] { EnsureScratch(size_t(PhotoPage().Stride()) * PhotoPage().Height()); },
                  [] { ExpandTo24Bit(BilevelPage(), gDest); },
                  [] {
                      // The expansion's output size, copied from the photo page.
                      std::memcpy(gScratch.data(), PhotoPage().RowBlock(), gScratch.size());
                      KeepAlive(gScratch.data());
                  });

PAGORA_COMPARISON("buffer-reduce", [] { EnsureScratch(TwoColorPage().RowBlockSize()); },
                  [] {
                      // Outputs of the reduction; the benchmark does not use them.
                      TColorTriple dark, light;
                      // The returned bitmap is released when this lambda ends, so that freeing is
                      // part of each timed run.
                      auto reduced = ReduceToTwoColors(TwoColorPage(), dark, light);
                      KeepAlive(reduced.get());
                  },
                  [] {
                      std::memcpy(gScratch.data(), TwoColorPage().RowBlock(), TwoColorPage().RowBlockSize());
                      KeepAlive(gScratch.data());
                  });

// A new block is made for every export, so the reference copies into fresh memory too.
PAGORA_COMPARISON("dib-export", nullptr,
                  [] {
                      const TBitmap& page = PhotoPage();
                      // The corner arguments are inclusive, so Width() - 1 and Height() - 1 export
                      // the whole page.
                      HGLOBAL dib = BufferToDib(page, 0, 0, page.Width() - 1, page.Height() - 1);
                      KeepAlive(dib);
                      // Freeing the block is timed too, matching the std::free on the reference
                      // side.
                      GlobalFree(dib);
                  },
                  [] {
                      const size_t n = PhotoPage().RowBlockSize();
                      auto* fresh = static_cast<uint8_t*>(std::calloc(1, n + 44));
                      std::memcpy(fresh + 40, PhotoPage().RowBlock(), n);
                      KeepAlive(fresh);
                      std::free(fresh);
                  });

PAGORA_COMPARISON("dib-import",
                  [] {
                      // Built only on the first setup call; later runs import the same block.
                      if (!gDib) gDib = BufferToDib(PhotoPage(), 0, 0, PhotoPage().Width() - 1, PhotoPage().Height() - 1);
                      EnsureScratch(PhotoPage().RowBlockSize());
                  },
                  [] { DibToBuffer(gDib, gDest); },
                  [] {
                      // The reference reads the same block through a lock and copies one row
                      // block's worth of bytes, the amount DibToBuffer must deliver.
                      const auto* dib = static_cast<const uint8_t*>(GlobalLock(gDib));
                      std::memcpy(gScratch.data(), dib + 40, gScratch.size());
                      GlobalUnlock(gDib);
                      KeepAlive(gScratch.data());
                  });
