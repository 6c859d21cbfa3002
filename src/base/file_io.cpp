/*
 * Sends bytes out through a raw descriptor and turns a path into a checked input stream. Opening
 * gets a non-blocking descriptor first, checks its type, restores blocking mode and only then
 * wraps it in a stream.
 */
#include "file_io.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text.h"

namespace tarvolin {

int write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that returns 0 sets no errno, so EIO stands in and the caller cannot mistake
            // a stale 0 for success.
            return n < 0 ? errno : EIO;
        }
    }
    return 0;
}

const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

unique_file open_regular_file(const char* path, std::string& why) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. O_NOCTTY: a terminal opened here must not become the process's.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    // Asking the descriptor, not the path, keeps the file checked and the file read the same even
    // if the path is replaced.
    if (fstat(fd, &st) != 0 || flags == -1) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = strprintf("it is %s, not a regular file", file_kind(st.st_mode));
    } else if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
    } else if (std::FILE* f = fdopen(fd, "rb")) {
        // The stream now owns fd, so this path must not reach the close below.
        return unique_file(f);
    } else {
        why = std::strerror(errno);
    }
    close(fd);
    return nullptr;
}

}  // namespace tarvolin
