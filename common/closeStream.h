// Closing an output stream and checking that everything written arrived.
#pragma once

#include <cstdio>

// Flushes and closes stream. Returns 0 when every write to it succeeded,
// else -1 with errno set: the error of the failed flush or close, or EIO when
// only the stream's error indicator tells of an earlier failed write (whose
// error number is gone by now). The stream is closed in every case.
int closeStream(FILE *stream);
