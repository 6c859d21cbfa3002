// The stop signals of a run: SIGINT, SIGTERM, SIGHUP and SIGPIPE. Once
// caught, a stop signal only raises a flag; the writer ends the table on a
// whole record and the program then ends with the signal's own status.
#ifndef TARVOLIN_STOP_SIGNALS_H
#define TARVOLIN_STOP_SIGNALS_H

#include <atomic>

namespace tarvolin {

// Catches the stop signals (a signal the process was started with set to be
// ignored stays ignored). The handlers do not restart an interrupted system
// call, so a write to a console that nobody reads returns EINTR when a stop
// signal arrives instead of holding the run. SIGXFSZ is ignored from here on:
// a write beyond the file-size limit then fails with EFBIG like any other
// failed write instead of killing the process with a torn record.
void catch_stop_signals();

// Gives the stop signals their default actions back.
void release_stop_signals();

// The first stop signal caught since catch_stop_signals, 0 while none has been.
int stop_signal();

// The flag that stop_signal() reads, for code that must watch it without
// depending on this unit (the integrators, through nrerror_stop_when).
const std::atomic<int>& stop_flag();

// "SIGINT" and so on, for messages.
const char* signal_name(int sig);

// Ends the process by `sig` at its default action (status 128 + sig as a
// shell shows it).
[[noreturn]] void end_by_signal(int sig);

// Blocks (true) or unblocks the stop signals on the calling thread. Threads
// that never write to the console block them, so that a stop signal is taken
// by the thread that writes and can interrupt its write.
void block_stop_signals(bool block);

}  // namespace tarvolin

#endif
