#pragma once

namespace quorvanta::app {

// Keeps the heap pages of mid-sized answers (the conversation list and message loads build a
// few megabytes of JSON per call) between calls instead of handing them back to the system and
// faulting them in again on the next call. Large blocks, such as uploads, still get their own
// mappings and go back when freed; at most a bounded amount of free memory is kept.
void tune_allocator();

}  // namespace quorvanta::app
