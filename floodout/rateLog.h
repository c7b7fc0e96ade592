// Rates region by region: a run is cut into regions of a fixed size, and
// the time each took is written to a log as it ends and kept for a summary
// line, so that a device that slows down in one area, or after some amount
// of data, shows where.
//
// The log has one line per region, tab-separated for awk and spreadsheets,
// after one header line that starts with '#' (awk '!/^#/' skips it):
//
//   # offset	bytes	seconds	MB/s
//   0	67108864	0.512000	131.1
//
// the region's first offset and its bytes (plain integers), the seconds it
// took and its rate in MB/s (10^6 bytes a second; "inf" when no time
// passed). Regions lie on multiples of the region size counted from offset
// 0 of the data, so that a run resumed from an offset logs the same regions
// as an unbroken one: only its first region is short, as the last may be.
#pragma once

#include <cstdint>
#include <cstdio>

// The region size for a run of total bytes: a hundredth of it, rounded up
// to a whole MiB (so that a run has at most 100 regions), at least 64 MiB,
// and never more than the run; 64 MiB when total is 0 or less.
int64_t defaultRegionSize(int64_t total);

// Starts a run whose data begins at startOffset, at the clock reading now
// (seconds, as secs() counts them), and writes the header to log; with a
// null log the rates are kept for rateLogSummary only. Returns 0, or -1
// with errno EINVAL when startOffset is negative or regionSize is not
// positive, and then logs nothing.
int rateLogStart(FILE *log, int64_t startOffset, int64_t regionSize, double now);

// Takes the bytes done so far (counted from the start of the data, so at
// least startOffset) at the clock reading now, after each chunk. Each region
// the chunk ends is logged at once; a chunk that ends several gives each the
// share of its time that its bytes are of the chunk. A position before the
// last one is ignored.
void rateLogUpdate(int64_t position, double now);

// rateLogUpdate for the loops, which count the bytes done from where the
// run began; nothing when no run was started.
void rateLogDone(int64_t done, double now);

// Takes the last position and logs the region it cuts short, if any. The
// log is flushed, not closed.
void rateLogEnd(int64_t position, double now);

// The first error number of a write to the log (the log takes no more lines
// after it), or 0.
int rateLogError();

// The line for the report, such as "regions of 64 MiB: slowest 12.300 MB/s
// at offset 1,207,959,552, fastest 45.600 MB/s, median 40.100 MB/s", or
// "one region of 10,000,000 bytes: 45.600 MB/s". It takes the whole regions
// only when there are any, since a short region may be a single small write
// whose time says more about the call than about the device. Empty when no
// region has ended. The text is static and overwritten by the next call.
const char *rateLogSummary();
