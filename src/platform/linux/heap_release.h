// What the C library's allocator keeps of freed memory, and when it gives it back to the system.
#pragma once

namespace velmora::platform::linux_os {

// From now on every block of at least largeBlockBytes is mapped on its own and unmapped when it
// is freed. glibc's default raises that threshold each time such a block is freed (up to 32 MiB)
// and its trim threshold to twice as much, so after the first capture every frame (8 MiB at
// 1920x1080), band stream and file came from a thread's heap and stayed there: an idle helper
// kept a frame or more in each heap a capture thread had used. A fixed threshold also keeps the
// trim threshold at its default.
void keepLargeBlocksMapped();

// Gives back the free pages of every heap (malloc_trim), for the moment nothing is in flight.
// Costs a walk over the free lists; the pages come back by fault when they are used again.
void releaseFreeHeap();

inline constexpr unsigned long largeBlockBytes = 1024 * 1024;

}  // namespace velmora::platform::linux_os
