// Small text and file helpers shared by the library, the tools and the tests.
#ifndef TARVOLIN_TEXT_H
#define TARVOLIN_TEXT_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// printf into a string: the one printf-to-string helper of the tree.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The shortest decimal text that reads back as exactly `v` (plain decimals
// from 1e-4 to below 1e16, an exponent beyond; "nan", "inf", "-0").
std::string shortest(double v);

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

#endif
