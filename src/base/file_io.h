// File helpers shared by the library, the tools and the tests: complete
// writes to a descriptor, and the one owner type of a C stream.
#ifndef TARVOLIN_FILE_IO_H
#define TARVOLIN_FILE_IO_H

#include <cstddef>
#include <cstdio>
#include <memory>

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

}  // namespace tarvolin

#endif
