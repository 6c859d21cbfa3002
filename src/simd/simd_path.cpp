// The process's instruction set: which paths this build and CPU can run, the
// setting that restricts them, and the one cached choice.
#include "simd_path.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace tarvolin {

namespace {

// The per-instruction-set units are built on x86-64 only
// (tarvolin_simd_units in CMakeLists.txt defines TARVOLIN_SIMD_UNITS then).
// The first call may come from a static initialiser, before libgcc's own
// __builtin_cpu_init has run: each asks for it.
bool cpu_runs(simd_path path) {
#if defined(__x86_64__) && defined(TARVOLIN_SIMD_UNITS)
    __builtin_cpu_init();
    if (path == simd_path::avx2) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (path == simd_path::avx512) return __builtin_cpu_supports("avx512f");
#endif
    return path == simd_path::portable;
}

// A path a setting asks for, or nullopt for auto.
struct request {
    bool understood = true;
    std::optional<simd_path> path;
};

request parse(const std::string& value, bool libm_is_portable) {
    if (value == "auto") return {};
    if (value == "portable" || (libm_is_portable && value == "libm")) return {true, simd_path::portable};
    if (value == "avx2") return {true, simd_path::avx2};
    if (value == "avx512") return {true, simd_path::avx512};
    return {false, std::nullopt};
}

void add_line(std::string& note, const std::string& line) {
    if (!note.empty()) note += '\n';
    note += line;
}

}  // namespace

const char* simd_path_name(simd_path path) {
    switch (path) {
        case simd_path::avx2: return "avx2";
        case simd_path::avx512: return "avx512";
        case simd_path::portable: break;
    }
    return "portable";
}

bool simd_path_available(simd_path path) {
    static const bool avx2 = cpu_runs(simd_path::avx2), avx512 = cpu_runs(simd_path::avx512);
    return path == simd_path::avx2 ? avx2 : path == simd_path::avx512 ? avx512 : true;
}

simd_path simd_runnable(simd_path path) { return simd_path_available(path) ? path : simd_path::portable; }

simd_path simd_widest_path() {
    if (simd_path_available(simd_path::avx512)) return simd_path::avx512;
    if (simd_path_available(simd_path::avx2)) return simd_path::avx2;
    return simd_path::portable;
}

simd_path choose_simd_path(const char* simd, const char* pow, const char* math, std::string& note) {
    note.clear();
    struct setting {
        const char* name;
        const char* value;
        bool takes_libm;     // the vector pow's old name for portable
        const char* values;  // what it takes, for the message
    };
    const setting settings[] = {
        {"TARVOLIN_SIMD", simd, false, "portable, avx2, avx512, auto"},
        {"TARVOLIN_POW", pow, true, "libm, portable, avx2, avx512, auto"},
        {"TARVOLIN_MATH", math, false, "portable, avx2, avx512, auto"},
    };
    const setting* decides = nullptr;
    request asked;
    simd_path chosen = simd_widest_path();
    for (const setting& s : settings) {
        if (!s.value || !*s.value) continue;
        const std::string value = s.value;
        const std::string named = std::string(s.name) + "=" + value;
        const request r = parse(value, s.takes_libm);
        if (decides) {
            if (!r.understood || r.path != asked.path) {
                add_line(note, "tarvolin: " + named + " is ignored: " + decides->name + "=" + decides->value +
                                   " decides");
            }
            continue;
        }
        decides = &s;
        asked = r;
        if (!r.understood) {
            add_line(note, "tarvolin: " + named + " is not one of " + s.values + "; using portable");
            chosen = simd_path::portable;
        } else if (r.path && !simd_path_available(*r.path)) {
            add_line(note, "tarvolin: " + named + ": this CPU cannot run it; using portable");
            chosen = simd_path::portable;
        } else if (r.path) {
            chosen = *r.path;
        }
    }
    return chosen;
}

simd_path simd_process_path() {
    static const simd_path path = [] {
        std::string note;
        const simd_path chosen = choose_simd_path(std::getenv("TARVOLIN_SIMD"), std::getenv("TARVOLIN_POW"),
                                                  std::getenv("TARVOLIN_MATH"), note);
        if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
        return chosen;
    }();
    return path;
}

}  // namespace tarvolin
