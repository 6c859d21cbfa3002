// The process's instruction set: the setting and its old names (which one
// decides, what each takes, the note for a value refused or ignored), and the
// pick of a unit's version for a path, portable for one this CPU cannot run.
// Whole programs under each setting are tested with their units
// (accurate_test, vector_pow_test, python/tests/test_table.py).
#include "simd_path.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "simd_versions.h"

using namespace tarvolin;

namespace {

// The path a setting that asks for `path` gets on this CPU, and its note.
simd_path or_portable(simd_path path) { return simd_path_available(path) ? path : simd_path::portable; }
std::string cannot(const std::string& setting, simd_path path) {
    return simd_path_available(path) ? "" : "tarvolin: " + setting + ": this CPU cannot run it; using portable";
}

TEST(SimdPath, SettingAndItsAliases) {
    const simd_path widest = simd_widest_path();
    const std::string simd_values = "portable, avx2, avx512, auto; using portable";
    const struct {
        const char* simd;
        const char* pow;
        const char* math;
        simd_path want;
        std::string note;
    } cases[] = {
        // One setting: unset, empty or auto give the widest path.
        {nullptr, nullptr, nullptr, widest, ""},
        {"", "", "", widest, ""},
        {"auto", nullptr, nullptr, widest, ""},
        {"portable", nullptr, nullptr, simd_path::portable, ""},
        {"avx2", nullptr, nullptr, or_portable(simd_path::avx2), cannot("TARVOLIN_SIMD=avx2", simd_path::avx2)},
        {"avx512", nullptr, nullptr, or_portable(simd_path::avx512),
         cannot("TARVOLIN_SIMD=avx512", simd_path::avx512)},
        {"fast", nullptr, nullptr, simd_path::portable, "tarvolin: TARVOLIN_SIMD=fast is not one of " + simd_values},
        {"AVX2", nullptr, nullptr, simd_path::portable, "tarvolin: TARVOLIN_SIMD=AVX2 is not one of " + simd_values},
        {"libm", nullptr, nullptr, simd_path::portable, "tarvolin: TARVOLIN_SIMD=libm is not one of " + simd_values},
        // The old names: the vector pow's libm is portable, for it alone.
        {nullptr, "libm", nullptr, simd_path::portable, ""},
        {nullptr, "portable", nullptr, simd_path::portable, ""},
        {nullptr, "avx512", nullptr, or_portable(simd_path::avx512),
         cannot("TARVOLIN_POW=avx512", simd_path::avx512)},
        {nullptr, "sse", nullptr, simd_path::portable,
         "tarvolin: TARVOLIN_POW=sse is not one of libm, " + simd_values},
        {nullptr, nullptr, "avx2", or_portable(simd_path::avx2), cannot("TARVOLIN_MATH=avx2", simd_path::avx2)},
        {nullptr, nullptr, "auto", widest, ""},
        {nullptr, nullptr, "libm", simd_path::portable, "tarvolin: TARVOLIN_MATH=libm is not one of " + simd_values},
        // Precedence: TARVOLIN_SIMD, then TARVOLIN_POW, then TARVOLIN_MATH;
        // a later one that asks for the same is not named.
        {"portable", "avx2", nullptr, simd_path::portable,
         "tarvolin: TARVOLIN_POW=avx2 is ignored: TARVOLIN_SIMD=portable decides"},
        {"auto", nullptr, "portable", widest,
         "tarvolin: TARVOLIN_MATH=portable is ignored: TARVOLIN_SIMD=auto decides"},
        {"", "libm", "avx2", simd_path::portable,
         "tarvolin: TARVOLIN_MATH=avx2 is ignored: TARVOLIN_POW=libm decides"},
        {nullptr, "libm", "portable", simd_path::portable, ""},
        {"portable", "libm", "portable", simd_path::portable, ""},
        {"avx2", nullptr, "fast", or_portable(simd_path::avx2),
         cannot("TARVOLIN_SIMD=avx2", simd_path::avx2) + (simd_path_available(simd_path::avx2) ? "" : "\n") +
             "tarvolin: TARVOLIN_MATH=fast is ignored: TARVOLIN_SIMD=avx2 decides"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("TARVOLIN_SIMD=") + (c.simd ? c.simd : "(unset)") +
                     " TARVOLIN_POW=" + (c.pow ? c.pow : "(unset)") + " TARVOLIN_MATH=" + (c.math ? c.math : "(unset)"));
        std::string note = "left from before";
        EXPECT_EQ(std::string(simd_path_name(choose_simd_path(c.simd, c.pow, c.math, note))), simd_path_name(c.want));
        EXPECT_EQ(note, c.note);
    }
}

// The widest path is one this CPU runs, and AVX-512 implies the AVX2 path.
TEST(SimdPath, AvailablePaths) {
    EXPECT_TRUE(simd_path_available(simd_path::portable));
    EXPECT_TRUE(simd_path_available(simd_widest_path()));
    if (simd_path_available(simd_path::avx512)) {
        EXPECT_EQ(simd_widest_path(), simd_path::avx512);
    }
    for (simd_path p : {simd_path::portable, simd_path::avx2, simd_path::avx512}) {
        std::printf("[ NOTE     ] %s: %s on this CPU\n", simd_path_name(p),
                    simd_path_available(p) ? "runs" : "does not run");
        EXPECT_EQ(simd_runnable(p), simd_path_available(p) ? p : simd_path::portable);
    }
}

int on_portable() { return 0; }
int on_avx2() { return 1; }
int on_avx512() { return 2; }

// A unit's versions: each path its own, a path this CPU cannot run (or a
// build without the unit, a null entry) the portable one.
TEST(SimdPath, VersionForEachPath) {
    const simd_versions<int (*)()> all{on_portable, on_avx2, on_avx512};
    EXPECT_EQ(all.on(simd_path::portable)(), 0);
    EXPECT_EQ(all.on(simd_path::avx2)(), simd_path_available(simd_path::avx2) ? 1 : 0);
    EXPECT_EQ(all.on(simd_path::avx512)(), simd_path_available(simd_path::avx512) ? 2 : 0);
    const simd_versions<int (*)()> none{on_portable, nullptr, nullptr};
    for (simd_path p : {simd_path::portable, simd_path::avx2, simd_path::avx512}) EXPECT_EQ(none.on(p)(), 0);
    EXPECT_EQ(simd_lanes(simd_path::portable), 1);
    EXPECT_EQ(simd_lanes(simd_path::avx2), 4);
    EXPECT_EQ(simd_lanes(simd_path::avx512), 8);
}

}  // namespace
