// signals.cpp: flags set by the handlers, read by the loops between chunks.
#include "floodout/signals.h"

#include <csignal>
#include <cstdlib>

static volatile sig_atomic_t stopping, reporting;

static void onStop(int sig)
{
    stopping = sig;
}

static void onReport(int)
{
    reporting = 1;
}

void catchSignals()
{
    struct sigaction action {
    };
    sigemptyset(&action.sa_mask);
    // A stop interrupts a read or write that waits on a pipe, so that
    // Ctrl-C works on an input or output that has gone quiet; the loops
    // look at the flag between chunks and when a call is interrupted.
    action.sa_handler = onStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A report only asks: the call it meets goes on.
    action.sa_flags = SA_RESTART;
    action.sa_handler = onReport;
    sigaction(SIGUSR1, &action, nullptr);
}

int stopSignal()
{
    return stopping;
}

bool reportWanted()
{
    if (reporting == 0)
        return false;
    reporting = 0;
    return true;
}

void endBySignal(int sig)
{
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(128 + sig);
}
