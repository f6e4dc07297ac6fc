#include "app/allocator.h"

#include <malloc.h>

namespace quorvanta::app {

namespace {
constexpr int kMmapThreshold = 16 * 1024 * 1024;  // blocks this large get their own mapping
constexpr int kTrimThreshold = 32 * 1024 * 1024;  // free memory kept at the top of the heap
}  // namespace

void tune_allocator() {
#if defined(__GLIBC__)
    // Called first in main, before any other thread starts.
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);  // NOLINT(concurrency-mt-unsafe)
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);  // NOLINT(concurrency-mt-unsafe)
#endif
}

}  // namespace quorvanta::app
