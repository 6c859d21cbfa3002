// libFuzzer target for the table loader.
//
// Each input is a table file. The loader must either refuse it with -1 and an
// empty array, or hand over exactly the records its headers announce: as many
// as the headers say, each an exact copy of the file's bytes, none from beyond
// the file's end. Which of the two it must do is worked out here from the
// format alone: two headers whose counts (plus the slack 0.01, truncated) fit
// 32 bits, a product of them that is not negative, at most read_bin_max_records
// records, and a file at least as long as those records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "read_bin.h"

namespace {

[[noreturn]] void fail(const char* what, long long expected, long long got) {
    std::fprintf(stderr, "property broken: %s: expected %lld, got %lld\n", what, expected, got);
    std::abort();
}

// The record count a correct loader hands over for this file, or -1.
long long expected_records(const uint8_t* data, size_t size) {
    if (size < 2 * sizeof(table_record)) return -1;
    table_record headers[2];
    std::memcpy(headers, data, sizeof headers);
    const double slacked[2] = {headers[0].x + 0.01, 0.01 + headers[1].x};
    long long counts[2];
    for (int i = 0; i < 2; i++) {
        // A double at or beyond these bounds truncates to no 32-bit integer.
        if (!(slacked[i] > -2147483649.0 && slacked[i] < 2147483648.0)) return -1;
        counts[i] = static_cast<long long>(slacked[i]);
    }
    const long long nodes = counts[0] * counts[1];
    if (nodes < 0) return -1;
    if (nodes + 2 > read_bin_max_records) return -1;
    if (size / sizeof(table_record) < static_cast<size_t>(nodes + 2)) return -1;
    return nodes + 2;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader's console lines would only slow the run down.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy on the heap: a read past its end shows under AddressSanitizer.
    std::vector<uint8_t> file(data, data + size);
    std::FILE* in = size == 0 ? std::fopen("/dev/null", "rb") : fmemopen(file.data(), file.size(), "rb");
    if (!in) std::abort();
    std::vector<table_record> table(3);  // whatever it held before must go
    const int got = read_bin_stream(in, "fuzz input", table);
    std::fclose(in);

    const long long expected = expected_records(data, size);
    if (got != expected) fail("record count", expected, got);
    if (got == -1) {
        if (!table.empty()) fail("records left after a refusal", 0, static_cast<long long>(table.size()));
        return 0;
    }
    if (table.size() != static_cast<size_t>(got)) fail("array size", got, static_cast<long long>(table.size()));
    if (std::memcmp(table.data(), data, table.size() * sizeof(table_record)) != 0) {
        fail("records differ from the file's bytes", 0, 1);
    }
    return 0;
}
