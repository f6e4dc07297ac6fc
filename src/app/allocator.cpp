#include "app/allocator.h"

#include <malloc.h>

namespace quorvanta::app {

namespace {
constexpr int kMmapThreshold = 16 * 1024 * 1024;  // blocks this large get their own mapping
constexpr int kTrimThreshold = 32 * 1024 * 1024;  // free memory kept at the top of the heap
}  // namespace

void tune_allocator() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

}  // namespace quorvanta::app
