// Which instruction sets of the lane vocabularies this CPU has: the one test
// that every dispatcher (vector pow, vector math, lookup) asks before it calls
// a kernel unit compiled for AVX2 with FMA or for AVX-512.
#ifndef TARVOLIN_SIMD_CPU_H
#define TARVOLIN_SIMD_CPU_H

namespace tarvolin {

// The first call may come from a static initialiser, before libgcc's own
// __builtin_cpu_init has run: each asks for it.
inline bool cpu_has_avx2_fma() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

inline bool cpu_has_avx512f() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}

}  // namespace tarvolin

#endif
