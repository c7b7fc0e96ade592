// signalsBlocked.h: starting helper threads that signals do not reach.
#pragma once

#include <csignal>
#include <pthread.h>

// Runs start, which starts threads, with every signal blocked: the threads
// keep that mask, so that a signal reaches the calling thread alone, as it
// would without them. The caller's mask is back when it returns. start
// must not throw (a failed start is caught inside it).
template <typename Start>
void withSignalsBlocked(const Start &start)
{
    sigset_t all, callers;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &callers);
    start();
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
}
