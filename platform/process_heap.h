// The process's memory allocator, set for a program that downloads.
//
// Threads: main thread, before the program starts any other thread.
#pragma once

namespace zemvo::platform {

// First thing in main of a program that downloads: the allocator keeps one heap for all the
// program's threads. Linux: glibc would give each thread that allocates while another holds
// the heap an arena of its own, and a connection's thread over TLS grows its arena to some
// 300 KiB, most of it blocks freed after the handshake that no other thread may reuse; in one
// heap they are reused. Windows: nothing (the process heap is one heap already).
void shareOneHeapAmongThreads();

}  // namespace zemvo::platform
