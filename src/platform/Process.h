// Starting outside programs, the calling thread's priority, the heap's
// thresholds and resident pages.
#pragma once

#include <cstddef>

namespace platform {

// Opens an address (a web page, a file) with the desktop's handler
// ("xdg-open"), started without a shell and not waited for. False when the
// program could not be started.
bool openWebPage(const char* address);

// Asks the host for the highest priority for the calling thread (a real-time
// class where permitted, else the lowest nice value granted). False when the
// host grants nothing; the thread runs on at its priority.
bool raiseCurrentThreadPriority();

// The heap's thresholds for the rest of the process: the allocator's own.
// Left to itself it raises its mapping threshold to the largest mapped block
// freed so far, so the software rasteriser's blocks of 64 KiB to a few MiB,
// taken and freed each frame, come from the heap after their first round;
// fixed thresholds that map them on their own cost a mapping, its page
// faults and an unmapping each, a third of a tour's frames at 64 KiB.
// (A dynamic vertex buffer given a new store of a few MiB at each discard
// comes from the heap too; over a whole tour the peak stays within a few
// MiB of fixed thresholds'.) ENGINE_HEAP_THRESHOLDS, for the benchmarks
// alone, sets the mapping threshold in bytes (with more than 2 MiB free at
// the heap's top given back), so a tour can be measured against earlier
// settings; any other value ("glibc") leaves the allocator's own.
void fixHeapThresholds();

// Gives the heap's free pages back to the host, wherever they lie: loads and
// the GL driver's shader compiles free blocks between ones still in use,
// whose pages the heap's top trimming never reaches.
void returnFreeHeapPages();

// Makes the pages of a block that is about to be written whole resident in
// one request to the host, where touching them one by one takes a page
// fault each (several microseconds apiece in a virtual machine). Only the
// whole pages inside a block of 64 KiB or more are asked for; a host that
// cannot do it (before Linux 5.14) leaves them to be faulted in as before.
void populatePages(void* block, std::size_t bytes);

}  // namespace platform
