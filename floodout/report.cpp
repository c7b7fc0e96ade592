// report.cpp: the count line and the time and rate line.
#include "floodout/report.h"

#include "common/addSeparators.h"
#include "common/error.h"
#include "floodout/progress.h"
#include "floodout/timing.h"

#include <cstdio>

// Prints a run's byte count, time and rate to standard error. The wording and start time set by
// reportStart are shared by the later calls, and reportSoFar measures its elapsed time from that
// start.
static const char *doneWord = "written", *doingWord = "write";
static double startTime;

void reportStart(const char *done, const char *doing, double start)
{
    // Only the pointers are kept, so the strings must stay valid while reports are made.
    doneWord = done;
    doingWord = doing;
    startTime = start;
}

void reportCount(int64_t bytes, const char *how, const char *done)
{
    std::fprintf(stderr, "%s: %s character%s %s%s.\n", progName, addSepsInt64(bytes),
                 bytes == 1 ? "" : "s", done != nullptr ? done : doneWord, how);
}

void reportTime(int64_t bytes, double elapsed)
{
    std::fprintf(stderr, "'%s' %s time: %s (%.6f seconds total)", progName, doingWord,
                 prettifyInterval(elapsed), elapsed);
    // Skipped at zero elapsed time, which would divide by zero.
    if (elapsed > 0) {
        double rate;
        const char *prefix = scale(static_cast<double>(bytes) / elapsed, &rate);
        std::fprintf(stderr, "  %.3f %sB/s", rate, prefix);
    }
    std::fputc('\n', stderr);
}

void reportSoFar(int64_t bytes)
{
    progressEnd();
    reportCount(bytes);
    reportTime(bytes, secs() - startTime);
}
