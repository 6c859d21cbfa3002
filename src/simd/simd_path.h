// The instruction set the vector units run on (the rule's vector pow, the
// profile's vector math and panel sums, the lookup), chosen once for the
// process: AVX-512 (foundation instructions), AVX2 with FMA, or portable C++
// (one lane at a time; for the rule's vector pow, every power through libm's
// pow). Every unit gives the same bits on every path, so the choice changes
// speed only.
//
// The setting: TARVOLIN_SIMD=portable|avx2|avx512|auto, unset or empty for
// auto (the widest path this build and CPU can run). TARVOLIN_POW and
// TARVOLIN_MATH, the settings of earlier versions, are aliases with the same
// values (TARVOLIN_POW also takes libm, its name for portable). The first of
// TARVOLIN_SIMD, TARVOLIN_POW, TARVOLIN_MATH that is set and not empty
// decides; a later one that asks for something else is named as ignored. A
// path this build or CPU cannot run, or a value not understood, gives the
// portable path and a note naming the setting.
#ifndef TARVOLIN_SIMD_PATH_H
#define TARVOLIN_SIMD_PATH_H

#include <string>

namespace tarvolin {

enum class simd_path { portable, avx2, avx512 };

// "portable", "avx2" or "avx512".
const char* simd_path_name(simd_path path);

// Whether this build and CPU can run the path (portable always can).
bool simd_path_available(simd_path path);

// `path` if this build and CPU can run it, else portable: the path a unit
// asked for `path` takes.
simd_path simd_runnable(simd_path path);

// The widest path this build and CPU can run.
simd_path simd_widest_path();

// The path for the values of TARVOLIN_SIMD, TARVOLIN_POW and TARVOLIN_MATH
// (each null when unset), by the rule above. `note` receives one line per
// setting that is refused or ignored (lines joined by newlines, no final
// newline), else is cleared.
simd_path choose_simd_path(const char* simd, const char* pow, const char* math, std::string& note);

// The path of this process: choose_simd_path on the environment, done once
// (thread-safe) and kept; its note, if any, goes to standard error once.
simd_path simd_process_path();

}  // namespace tarvolin

#endif
