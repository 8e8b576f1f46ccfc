#pragma once
// The C library's heap set up for a program that draws point clouds frame after frame.
#include <malloc.h>

namespace utility {

// Each frame of a large cloud frees and takes back tens of megabytes: the cloud's arrays, the renderer's vertex
// and binning memory. By default the C library hands such memory back to the system as soon as it is free, and
// the next frame faults it in again page by page; once that starts, a frame of 131k points took five times as
// long (125 ms instead of 25). Blocks below 32 MiB come from the heap, and up to 512 MiB of free heap stays with
// the program for the next frame. Call it first thing in main(), before any thread starts.
inline void keepFrameMemory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

}  // namespace utility
