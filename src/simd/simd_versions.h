// How a vector unit exports its per-instruction-set versions and is called
// through the process's choice: a simd_versions of function pointers, its
// AVX2 and AVX-512 entries named through TARVOLIN_SIMD_UNIT (null in a build
// without those units, so that nothing refers to them), and on(path) to pick
// one. Internal to the library's dispatchers.
#ifndef TARVOLIN_SIMD_VERSIONS_H
#define TARVOLIN_SIMD_VERSIONS_H

#include "simd_path.h"

#if defined(__x86_64__) && defined(TARVOLIN_SIMD_UNITS)
#define TARVOLIN_SIMD_UNIT(function) (&function)
#else
#define TARVOLIN_SIMD_UNIT(function) nullptr
#endif

namespace tarvolin {

template <class F>
struct simd_versions {
    F portable;
    F avx2;
    F avx512;

    // The version for `path`: portable for a path this build or CPU cannot run.
    F on(simd_path path) const {
        const F f = simd_runnable(path) == simd_path::avx512 ? avx512
                    : simd_runnable(path) == simd_path::avx2 ? avx2
                                                              : portable;
        return f ? f : portable;
    }
};

// Doubles to a register on the path.
constexpr int simd_lanes(simd_path path) {
    return path == simd_path::avx512 ? 8 : path == simd_path::avx2 ? 4 : 1;
}

}  // namespace tarvolin

#endif
