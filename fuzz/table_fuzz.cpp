// libFuzzer target for the table loader.
//
// Each input is a table file. The loader must either refuse it with -1 and an
// empty array, or hand over exactly the records its headers announce: as many
// as the headers say, each an exact copy of the file's bytes, none from beyond
// the file's end. Which of the two it must do is worked out here from the
// format alone: two headers whose counts (plus the slack 0.01, truncated) fit
// 32 bits, a product of them that is not negative, at most read_bin_max_records
// records, and a file at least as long as those records.
//
// A loaded table then goes to table_lookup, which must refuse it with a reason
// or give back every probed node's stored value bit for bit where it is finite
// (and refuse it as not finite where it is not), take the points between the
// first and last nodes as inside, never give a value that is not finite with
// an ok status, and give the same bits on every vector path as scalar.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "read_bin.h"
#include "table_lookup.h"

using namespace tarvolin;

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

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_lookup(const std::vector<table_record>& table) {
    std::string error;
    const std::optional<table_lookup> t = table_lookup::over(table.data(), table.size(), error);
    if (!t) {
        if (error.empty()) fail("a refusal without a reason", 1, 0);
        return;
    }
    if (!error.empty()) fail("a reason for an accepted table", 0, 1);
    const int64_t n_a = t->alpha_count(), n_x = t->x_count();
    const table_record* node = t->records() + 2;
    // The corner nodes, and the points halfway between the first two and the
    // last two nodes of each axis (in alpha and in log x).
    const int64_t rows[2] = {0, n_a - 1}, columns[2] = {0, n_x - 1};
    std::vector<double> xs, alphas;
    for (int64_t i : rows) {
        for (int64_t j : columns) {
            const table_record& r = node[i * n_x + j];
            double k = 0.0, m = 0.0;
            const lookup_status sk = t->kappa(r.x, r.alpha, k), sm = t->mass(r.x, r.alpha, m);
            const lookup_status want_k = std::isfinite(r.kappa) ? lookup_status::ok : lookup_status::kappa_not_finite;
            const lookup_status want_m = std::isfinite(r.mass) ? lookup_status::ok : lookup_status::mass_not_finite;
            if (sk != want_k || sm != want_m) fail("a node's status", 0, 1);
            if ((sk == lookup_status::ok && !same_bits(k, r.kappa)) || (sm == lookup_status::ok && !same_bits(m, r.mass))) {
                fail("a node's value changed", 0, 1);
            }
            xs.push_back(r.x);
            alphas.push_back(r.alpha);
        }
    }
    if (n_a >= 2 && n_x >= 2) {
        for (int end = 0; end < 2; end++) {
            const int64_t i = end == 0 ? 0 : n_a - 2, j = end == 0 ? 0 : n_x - 2;
            const double alpha = node[i * n_x].alpha + 0.5 * (node[(i + 1) * n_x].alpha - node[i * n_x].alpha);
            const double x = std::exp(0.5 * (std::log(node[j].x) + std::log(node[j + 1].x)));
            double v = 0.0;
            const lookup_status s = t->kappa(x, alpha, v);
            // exp and log may round the point by an ulp out of a cell of
            // neighbouring doubles; anything else must be inside.
            const bool outside = s == lookup_status::outside_alpha || s == lookup_status::outside_x ||
                                 s == lookup_status::not_a_number;
            if (outside && std::fabs(std::log(node[j + 1].x / node[j].x)) > 1e-12) {
                fail("a point between two nodes refused", 0, static_cast<long long>(s));
            }
            xs.push_back(x);
            alphas.push_back(alpha);
        }
    }
    xs.push_back(std::nan(""));
    alphas.push_back(0.0);
    const size_t n = xs.size();
    std::vector<double> want(n), out(n);
    for (size_t i = 0; i < n; i++) {
        const lookup_status s = t->mass(xs[i], alphas[i], want[i]);
        if ((s == lookup_status::ok) != std::isfinite(want[i])) fail("a status that does not fit its value", 0, i);
        if (s != lookup_status::ok && !std::isnan(want[i])) fail("a refused point's value is not NaN", 0, i);
    }
    for (simd_path path : {simd_path::portable, simd_path::avx2, simd_path::avx512}) {
        const size_t first = t->evaluate(path, lookup_quantity::mass, {xs.data(), 1, alphas.data(), 1, n, out.data()});
        if (first > n - 1) fail("the NaN point taken in", static_cast<long long>(n - 1), first);
        for (size_t i = 0; i < n; i++) {
            if (!same_bits(out[i], want[i])) fail("vectorised differs from scalar", 0, i);
        }
    }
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
    check_lookup(table);
    return 0;
}
