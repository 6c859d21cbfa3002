// File helpers shared by the library, the tools and the tests: complete
// writes to a descriptor, the one owner type of a C stream, and the one way
// a reader opens a file.
#ifndef TARVOLIN_FILE_IO_H
#define TARVOLIN_FILE_IO_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include <sys/types.h>

namespace tarvolin {

// Writes all `size` bytes at `data` to descriptor `fd` with write(2), again
// after a write interrupted before it wrote anything (EINTR) and on from where
// a short write stopped. Returns 0, or the errno of the write that failed (EIO
// for a write that wrote nothing and reported no error).
int write_all(int fd, const void* data, size_t size);

// Closes a stream when its owner goes; the one file-closing type of the tree.
// A caller that must know whether the close succeeded (a file it wrote)
// releases the pointer and calls fclose itself.
struct file_closer {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// What a file of `mode` is, for messages: "a directory", "a FIFO", "a
// character device", "a block device", "a socket" or "not a regular file".
const char* file_kind(mode_t mode);

// Opens the regular file `path` for reading, as a stream in binary mode. The
// open itself does not wait (a FIFO nobody writes to would hold it forever) and
// anything but a regular file is refused before a byte is read. Returns null
// with `why` set to the reason: the open's error text, or "it is a FIFO, not a
// regular file" and the like.
unique_file open_regular_file(const char* path, std::string& why);

}  // namespace tarvolin

#endif
