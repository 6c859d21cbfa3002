#include "console.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "stop_signals.h"
#include "file_io.h"

namespace tarvolin {

namespace {

// How long one wait for a console that does not read lasts before the stop
// flag is looked at again; a stop signal normally ends the wait at once.
constexpr int stop_poll_ms = 100;

}  // namespace

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free descriptor, which is fd itself.
        const int got = open("/dev/null", O_RDWR);
        if (got >= 0 && got != fd) close(got);
    }
}

bool console::usable() {
    if (!checked_) {
        checked_ = true;
        // A descriptor open for reading only would never poll as writable.
        const int flags = fcntl(fd_, F_GETFL);
        if (flags == -1) error_ = errno;
        else if ((flags & O_ACCMODE) == O_RDONLY) error_ = EBADF;
    }
    return error_ == 0;
}

bool console::print(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        if (!usable()) return true;
        // Wait until the stream takes data, looking at the stop flag now and
        // then: a signal that comes just before a write could not interrupt
        // it. Once a stop signal has come, a stream that does not take data
        // at once is given up.
        pollfd pfd{fd_, POLLOUT, 0};
        const int ready = poll(&pfd, 1, stop_signal() != 0 ? 0 : stop_poll_ms);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            if (stop_signal() != 0) return false;
            continue;
        }
        const ssize_t n = write(fd_, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (stop_signal() != 0) return false;
        } else {
            // EPIPE comes with SIGPIPE, a stop signal, unless SIGPIPE is ignored.
            if (stop_signal() != 0) return false;
            error_ = n < 0 ? errno : EIO;
        }
    }
    return true;
}

void console::report(const std::string& text) {
    if (text.empty() || !usable()) return;
    error_ = write_all(fd_, text.data(), text.size());
}

void console::print_if_ready(const std::string& text) {
    if (!usable() || text.empty()) return;
    pollfd pfd{fd_, POLLOUT, 0};
    if (poll(&pfd, 1, 0) != 1 || !(pfd.revents & POLLOUT)) return;
    const ssize_t n = write(fd_, text.data(), text.size());
    if (n < 0 && errno != EINTR && errno != EAGAIN) error_ = errno;
}

}  // namespace tarvolin
