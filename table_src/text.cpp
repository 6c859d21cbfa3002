/*
 * Formats text in two passes, one to measure and one to write.
 */
#include "text.h"

#include <cstdarg>

std::string strprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte admits vsnprintf's terminating null.
    if (n > 0) std::vsnprintf(&s[0], s.size() + 1, format, again);
    va_end(again);
    return s;
}
