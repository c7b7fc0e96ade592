// Elapsed time on the monotonic clock and human-readable intervals and rates.
#pragma once

// Seconds since the first call (which takes the base time), or -1.0 when
// the clock cannot be read.
double secs();

// The interval as "1 day 01:01:01.500000", "250.00 microseconds" or
// "500 nanoseconds", with "negative " in front when below zero. The text is
// static and overwritten by the next call.
char *prettifyInterval(double seconds);

// Picks the metric prefix letter for value ("k", "M", "u", ...; empty for
// none) and, unless scaled is null, stores value divided by that prefix's
// power of ten there. The returned text is static.
char *scale(double value, double *scaled);
