// Text helpers shared by the library, the tools and the tests.
#ifndef TARVOLIN_TEXT_H
#define TARVOLIN_TEXT_H

#include <string>

namespace tarvolin {

// printf into a string: the one printf-to-string helper of the tree.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The shortest decimal text that reads back as exactly `v` (plain decimals
// from 1e-4 to below 1e16, an exponent beyond; "nan", "inf", "-0").
std::string shortest(double v);

}  // namespace tarvolin

#endif
