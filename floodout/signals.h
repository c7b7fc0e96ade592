// Signals during a long write or check: SIGINT and SIGTERM stop it between
// chunks, or interrupt a read or write that waits on a pipe, so that the
// count so far can be reported before the program ends by the signal;
// SIGUSR1 asks for the count so far and the run goes on.
#pragma once

// Catches SIGINT, SIGTERM and SIGUSR1 from now on. Until it is called the
// signals keep their usual actions and the two questions below answer 0.
void catchSignals();

// The stop signal that came, or 0.
int stopSignal();

// Whether SIGUSR1 came since the last call.
bool reportWanted();

// Ends the program by sig, with its usual action.
[[noreturn]] void endBySignal(int sig);
