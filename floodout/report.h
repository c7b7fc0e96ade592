// floodout's report on standard error: the count line, the time and rate
// line, and both in the middle of a run when SIGUSR1 asks for them.
#pragma once

#include <cstdint>

// What the run does, for its lines: "written" and "write", or "verified"
// and "read"; the clock reading (secs()) at its start, for the line of
// SIGUSR1.
void reportStart(const char *done, const char *doing, double start);

// "floodout: 1,024 characters written.", with how (such as " (O_DIRECT)")
// before the full stop; done replaces the word of reportStart when not null.
void reportCount(int64_t bytes, const char *how = "", const char *done = nullptr);

// "'floodout' write time: 250.00 microseconds (0.000250 seconds total)",
// and the rate when time has passed.
void reportTime(int64_t bytes, double elapsed);

// Both lines, for the bytes so far, the progress line cleared first; the
// progress line is drawn again at its next turn. Called by the loops when
// reportWanted() says so.
void reportSoFar(int64_t bytes);
