// DERIVATION PLACEHOLDER
#include "vector_pow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#include "vector_pow_isa.h"

namespace {

#include "vector_pow_check_pairs.inc"

std::size_t libm_pow(const double* u, std::size_t n, double p, double* out) {
    for (std::size_t k = 0; k < n; k++) out[k] = std::pow(u[k], p);
    return n;
}

std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

const char* pow_path_name(pow_path path) {
    switch (path) {
        case pow_path::avx2: return "avx2";
        case pow_path::avx512: return "avx512";
        case pow_path::libm: break;
    }
    return "libm";
}

bool pow_path_available(pow_path path) {
#if defined(__x86_64__) && defined(TARVOLIN_VECTOR_POW_X86)
    switch (path) {
        case pow_path::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        case pow_path::avx512: return __builtin_cpu_supports("avx512f");
        case pow_path::libm: return true;
    }
#endif
    return path == pow_path::libm;
}

std::size_t vector_pow_on(pow_path path, const double* u, std::size_t n, double p, double* out) {
#if defined(__x86_64__) && defined(TARVOLIN_VECTOR_POW_X86)
    if (pow_path_available(path)) {
        if (path == pow_path::avx2) return vector_pow_avx2(u, n, p, out);
        if (path == pow_path::avx512) return vector_pow_avx512(u, n, p, out);
    }
#else
    (void)path;
#endif
    return libm_pow(u, n, p, out);
}

const std::vector<pow_pair>& vector_pow_check_pairs() {
    static const std::vector<pow_pair> pairs(std::begin(check_pairs), std::end(check_pairs));
    return pairs;
}

std::size_t vector_pow_mismatches(pow_path path, const std::vector<pow_pair>& pairs) {
    std::size_t differ = 0;
    for (const pow_pair& pair : pairs) {
        double got;
        vector_pow_on(path, &pair.u, 1, pair.p, &got);
        // Eight lanes of one exponent as well, so that the full blocks are checked.
        double lanes[8], outs[8];
        for (double& l : lanes) l = pair.u;
        vector_pow_on(path, lanes, 8, pair.p, outs);
        const std::uint64_t want = bits_of(std::pow(pair.u, pair.p));
        bool same = bits_of(got) == want;
        for (double o : outs) same = same && bits_of(o) == want;
        if (!same) differ++;
    }
    return differ;
}

pow_path select_pow_path(const char* setting, std::string& warning) {
    warning.clear();
    const std::string s = setting ? setting : "";
    pow_path path = pow_path::libm;
    if (s == "libm") return pow_path::libm;
    if (s.empty() || s == "auto") {
        if (pow_path_available(pow_path::avx512)) {
            path = pow_path::avx512;
        } else if (pow_path_available(pow_path::avx2)) {
            path = pow_path::avx2;
        }
    } else if (s == "avx2" || s == "avx512") {
        path = s == "avx2" ? pow_path::avx2 : pow_path::avx512;
        if (!pow_path_available(path)) {
            warning = "tarvolin: TARVOLIN_POW=" + s + ": this CPU cannot run it; using libm pow";
            return pow_path::libm;
        }
    } else {
        warning = "tarvolin: TARVOLIN_POW=" + s + " is not one of libm, avx2, avx512, auto; using libm pow";
        return pow_path::libm;
    }
    if (path == pow_path::libm) return path;
    const std::vector<pow_pair>& pairs = vector_pow_check_pairs();
    const std::size_t differ = vector_pow_mismatches(path, pairs);
    if (differ != 0) {
        warning = std::string("tarvolin: ") + pow_path_name(path) + " pow differs from libm pow on " +
                  std::to_string(differ) + " of " + std::to_string(pairs.size()) +
                  " check pairs; using libm pow";
        return pow_path::libm;
    }
    return path;
}

pow_path vector_pow_path() {
    static const pow_path path = [] {
        std::string warning;
        const pow_path chosen = select_pow_path(std::getenv("TARVOLIN_POW"), warning);
        if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
        return chosen;
    }();
    return path;
}

void vector_pow(const double* u, std::size_t n, double p, double* out) {
    vector_pow_on(vector_pow_path(), u, n, p, out);
}
