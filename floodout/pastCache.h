// Reading and writing what a device holds rather than what the page cache
// holds: O_DIRECT where the file system takes it, otherwise the file's
// cached pages dropped.
#pragma once

#include <cstddef>
#include <sys/types.h>

// How a descriptor gets past the page cache.
enum class CachePath {
    none,    // not a regular file or block device: a pipe, a terminal, /dev/null
    direct,  // O_DIRECT is on
    dropped, // the file system refuses O_DIRECT: cached pages are dropped instead
};

// The alignment of O_DIRECT buffers, offsets and sizes: a whole number of
// logical blocks on every device this is meant for.
constexpr size_t directAlignment = 4096;

// For a regular file or block device, turns O_DIRECT on for fd when the file
// system takes it and the file offset is aligned; otherwise (direct refused)
// says that its pages are to be dropped. Anything else: none.
CachePath pastCache(int fd);

// The words the count line ends in: " (O_DIRECT)", " (cache dropped)" or
// nothing.
const char *cachePathText(CachePath path);

// Turns O_DIRECT off again, for an unaligned tail. Returns 0 or -1.
int directOff(int fd);

// Sends fd's dirty pages in the range to the device and drops its cached
// pages there (length 0: to the end), so that the next read comes from the
// device. Returns 0, or -1 with errno set.
int dropCache(int fd, off_t from, off_t length);
