/*
 * Builds strings from printf formats, measuring before writing, and from doubles, trying more
 * digits until the text reads back unchanged.
 */
#include "text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace tarvolin {

std::string strprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra 1 is for the terminator, which lands on the string's own final null.
    if (n > 0) std::vsnprintf(&s[0], s.size() + 1, format, again);
    va_end(again);
    return s;
}

std::string shortest(double v) {
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0.0) return std::signbit(v) ? "-0" : "0";
    // The fewest significant digits that read back as v, then plain decimals
    // for magnitudes from 1e-4 to below 1e16 and an exponent beyond.
    char buf[48];
    int digits = 1;
    for (; digits < 17; digits++) {
        std::snprintf(buf, sizeof buf, "%.*e", digits - 1, v);
        const double back = std::strtod(buf, nullptr);
        if (std::memcmp(&back, &v, sizeof v) == 0) break;
    }
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, v);
    const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
    if (exponent >= -4 && exponent < 16) {
        // 1234.5 needs 5 digits and has exponent 3, so 5 - 1 - 3 = 1 decimal; 1e15 gives -15,
        // raised to 0.
        std::snprintf(buf, sizeof buf, "%.*f", std::max(digits - 1 - exponent, 0), v);
    }
    return buf;
}

}  // namespace tarvolin
