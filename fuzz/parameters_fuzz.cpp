// libFuzzer target for the parameter-file reader.
//
// Each input is read as six doubles (48 bytes, their bit patterns), a count k
// (one byte), six separator choices (one byte each) and the rest as junk text.
// Two properties are checked, each of which a faulty reader can break:
//   - six numbers written with "%.17g" on a line of their own read back bit for
//     bit, whatever junk stands on the lines before them, and whatever stands
//     on the lines after them as long as that converts no number;
//   - appending a line whose first k fields are numbers changes exactly the
//     first k parameters of whatever the junk before it had set.
// A NUL byte anywhere in the file must instead be reported, with its line.
// The grid is sized from the parameters too, so that any undefined conversion
// in size_grid shows under UndefinedBehaviorSanitizer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parameters.h"

using namespace tarvolin;

namespace {

constexpr size_t head_bytes = 48 + 1 + 6;

[[noreturn]] void fail(const char* what, int i, double expected, double got) {
    std::fprintf(stderr, "property broken: %s at parameter %d: expected %a, got %a\n", what, i, expected, got);
    std::abort();
}

[[noreturn]] void fail_count(const char* what, long expected, long got) {
    std::fprintf(stderr, "property broken: %s: expected %ld, got %ld\n", what, expected, got);
    std::abort();
}

double field(const grid_parameters& p, int i) {
    const double all[6] = {p.alpha_min, p.alpha_max, p.alpha_step, p.x_min, p.x_max, p.x_factor};
    return all[i];
}

uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The value a "%.17g" text of `v` must read back as: v itself, except that a
// NaN's payload is not written out (its sign is).
bool reads_back(double expected, double got) {
    if (std::isnan(expected)) return std::isnan(got) && std::signbit(expected) == std::signbit(got);
    return bits(expected) == bits(got);
}

// A run of one to four blanks or tabs.
std::string separator(uint8_t choice) {
    std::string s;
    for (int i = 0; i <= (choice & 3); i++) s += (choice >> (2 + i)) & 1 ? '\t' : ' ';
    return s;
}

struct scan_result {
    int supplied;
    grid_parameters p;
    parameter_scan_notes notes;
};

scan_result scan(const std::string& text) {
    // Parameters start from values no junk is likely to produce, so that a
    // parameter changed by mistake shows.
    scan_result r{0, {-0x1.5p-3, 0x1.3p7, -0x1.1p-9, 0x1.7p-20, -0x1.9p30, 0x1.bp2}, {}};
    std::string buffer = text;  // never empty here
    std::FILE* in = fmemopen(&buffer[0], buffer.size(), "r");
    if (!in) std::abort();
    r.supplied = scan_parameters(in, r.p, &r.notes);
    std::fclose(in);
    return r;
}

// Line (from 1) of the first NUL byte of `text`, or 0.
int64_t nul_line(const std::string& text) {
    const size_t at = text.find('\0');
    if (at == std::string::npos) return 0;
    int64_t line = 1;
    for (size_t i = 0; i < at; i++) line += text[i] == '\n';
    return line;
}

void check_not_text(const scan_result& r, const std::string& text) {
    if (r.supplied != scan_not_text) fail_count("a file with a NUL byte is not refused", scan_not_text, r.supplied);
    if (r.notes.nul_line != nul_line(text)) fail_count("line of the NUL byte", nul_line(text), r.notes.nul_line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < head_bytes) return 0;
    double values[6];
    std::memcpy(values, data, sizeof values);
    const int k = data[48] % 7;
    const uint8_t* seps = data + 49;
    const std::string junk(reinterpret_cast<const char*>(data + head_bytes), size - head_bytes);

    std::string numbers[6];
    for (int i = 0; i < 6; i++) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", values[i]);
        numbers[i] = text;
    }

    // Property 1: the junk is split at its first 0xFF byte into what stands
    // before the line of numbers and what stands after it; the lines after it
    // are kept from converting a number by turning every character that can
    // start one into 'x'.
    {
        const size_t cut = junk.find('\xff');
        const std::string before = junk.substr(0, cut);
        std::string after = cut == std::string::npos ? std::string() : junk.substr(cut + 1);
        for (char& c : after) {
            if ((c >= '0' && c <= '9') || std::strchr("iInN", c) != nullptr) c = 'x';
        }
        std::string line = separator(seps[0]).substr(1);
        for (int i = 0; i < 6; i++) line += (i ? separator(seps[i]) : std::string()) + numbers[i];
        const std::string text = before + "\n" + line + "\n" + after;
        const scan_result r = scan(text);
        if (nul_line(text) != 0) {
            check_not_text(r, text);
        } else {
            if (r.supplied != 6) fail_count("parameters supplied by a line of six numbers", 6, r.supplied);
            for (int i = 0; i < 6; i++) {
                if (!reads_back(values[i], field(r.p, i))) fail("a number did not read back", i, values[i], field(r.p, i));
            }
            grid_size g{};
            (void)size_grid(r.p, g);
        }
    }

    // Property 2: the whole junk first, then a line of k numbers followed by a
    // word that is no number (and more junk, which must not be read).
    {
        const std::string first = junk + "\n";
        std::string line = separator(seps[0]).substr(1);
        for (int i = 0; i < k; i++) line += (i ? separator(seps[i]) : std::string()) + numbers[i];
        // The whole line, newline included, stays within one piece of 199 characters.
        std::string tail = junk.substr(0, 196 - line.size());
        for (char& c : tail) {
            if (c == '\n' || c == '\0') c = ' ';
        }
        line += " x" + tail;
        const std::string text = first + line + "\n";
        const scan_result before = scan(first);
        const scan_result after = scan(text);
        if (nul_line(first) != 0) {
            check_not_text(before, first);
            check_not_text(after, text);
            return 0;
        }
        if (before.supplied < 0 || before.supplied > 6) fail_count("parameters supplied", 6, before.supplied);
        const int expected = before.supplied > k ? before.supplied : k;
        if (after.supplied != expected) fail_count("parameters supplied after a line of k numbers", expected, after.supplied);
        for (int i = 0; i < 6; i++) {
            const double was = field(before.p, i), now = field(after.p, i);
            if (i < k && !reads_back(values[i], now)) {
                fail("a leading number of the last line did not read back", i, values[i], now);
            }
            if (i >= k && bits(was) != bits(now)) fail("a parameter beyond the last line's numbers changed", i, was, now);
        }
        grid_size g{};
        (void)size_grid(after.p, g);
    }
    return 0;
}
