// A progress line on a terminal, rewritten in place about twice a second
// while floodout writes: bytes written, percent done, current rate and time
// left. The write loops call progressUpdate between chunks only when the
// line is wanted, so that a run without it costs nothing extra.
#pragma once

#include <cstdint>
#include <cstdio>

// Starts the line for a run of total bytes, drawn on terminal; with
// plainLines, for a log rather than a terminal, a whole line of its own
// ("floodout: " and the fields) about every ten seconds instead.
void progressStart(FILE *terminal, double total, bool plainLines = false);

// Takes the bytes written so far and redraws the line when half a second
// has passed since the start or the last redraw; a short run draws nothing.
// The line is cut to the terminal's width, one column short of it, so that
// it never wraps: fields are dropped from the right.
void progressUpdate(int64_t written);

// During the flush to the device that ends a run with -s: replaces the
// line at once, when one was drawn, and then about twice a second, with
// "flushing... 1,234 bytes to go  0:00:03", the bytes still to reach the
// device and the time the flush has taken so far.
void progressFlushing(int64_t toGo);

// Clears the line, when one was drawn, so that what follows starts on a
// clean line and the terminal keeps only what it would show without it.
void progressEnd();

// progressStart and progressUpdate at a given reading of the clock (seconds,
// as secs() counts them), for tests that play a run out in time.
void progressStartAt(FILE *terminal, double total, double now, bool plainLines = false);
void progressUpdateAt(int64_t written, double now);
void progressFlushingAt(int64_t toGo, double now);

// The text of the line, such as "1,500,000,000 bytes  50.0%  1.500 GB/s
// 0:00:01 left", from the bytes written, the total, the rate in bytes per
// second and the seconds left (unknown when not finite). With a width of 0
// or more, the fields that do not fit in that many columns are left off
// from the right; the line is empty when not even the first fits (-1: no
// limit). The text is static and overwritten by the next call.
const char *progressLine(int64_t written, double total, double rate, double left, int width = -1);
