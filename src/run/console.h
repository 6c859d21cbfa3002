// The console of a generator: standard output and standard error written with
// write(2), so that a stop signal can interrupt a write that blocks (a
// terminal on hold, a pipe nobody reads) and a write error is seen where it
// happens.
#ifndef TARVOLIN_CONSOLE_H
#define TARVOLIN_CONSOLE_H

#include <string>

namespace tarvolin {

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, so that no file opened later becomes one of them (a table opened as
// descriptor 1 would receive every console line). Called first of all.
void open_standard_descriptors();

// One standard stream. Nothing is buffered: each call is one or more whole
// write(2) calls, so console order is call order.
class console {
public:
    explicit console(int fd) : fd_(fd) {}

    // Writes all of `text`. Returns false if a stop signal (stop_signal())
    // interrupted the write or has come and the stream does not take the text
    // at once; the rest of the text is then dropped. A stream that cannot be written (a full device, an output
    // nobody reads when SIGPIPE is ignored) is no reason to stop: its first
    // error is remembered, nothing more is written to it, and true is
    // returned.
    bool print(const std::string& text);

    // The same, only if the stream can take it at once; for the last words
    // after a stop, which must not wait for a console that does not read.
    void print_if_ready(const std::string& text);

    // Writes all of `text` whatever the stop flag says: the report of a run
    // that has ended, written once the stop signals have their default
    // actions back (so a second one ends a report that blocks).
    void report(const std::string& text);

    // errno of the first failed write, 0 while none has failed.
    int error() const { return error_; }

private:
    bool usable();  // whether writes may be tried

    int fd_;
    int error_ = 0;
    bool checked_ = false;
};

}  // namespace tarvolin

#endif
