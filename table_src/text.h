// Small text and file helpers shared by the library, the tools and the tests.
#ifndef TARVOLIN_TEXT_H
#define TARVOLIN_TEXT_H

#include <cstdio>
#include <memory>
#include <string>

// printf into a string: the one printf-to-string helper of the tree.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The shortest decimal text that reads back as exactly `v` (plain decimals
// from 1e-4 to below 1e16, an exponent beyond; "nan", "inf", "-0").
std::string shortest(double v);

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
