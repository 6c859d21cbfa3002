// Fatal error report and offset vectors.
//
// Heap requests are observed, not assumed: under AddressSanitizer the
// allocator's hooks list every request (address and exact size) and release in
// order, and its ownership query tells whether an address starts a live block;
// the plain allocator only tells how much a block can hold, at least the size
// asked for. Element reads and writes across whole ranges show, under the
// sanitizer, that every block is large enough.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nrutil.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
// Refused requests must come back as null, not abort the test program.
const char* __asan_default_options() { return "allocator_may_return_null=1"; }
int __sanitizer_get_ownership(const volatile void* p);
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}
#else
#include <malloc.h>
#endif

namespace {

// Far more than any heap grants, yet small enough that every byte count fits.
constexpr int64_t huge = int64_t{1} << 58;

const std::string report_head = "Numerical Recipes run-time error...\n";
const std::string report_tail = "...now exiting to system...\n";

std::string report(const std::string& text) { return report_head + text + "\n" + report_tail; }

// ---- observing the heap ----

struct heap_event {
    bool taken;        // a request (true) or a release (false)
    const void* p;     // start of the block
    size_t bytes;      // size asked for, for a request
};

struct traffic {
    bool observed = false;  // false where the allocator offers no hooks
    std::vector<heap_event> events;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t max_events = 64;
heap_event events[max_events];
size_t event_count = 0;
thread_local bool recording = false;

void note(bool taken, const volatile void* p, size_t bytes) {
    if (!recording) return;
    if (event_count < max_events) events[event_count] = {taken, const_cast<const void*>(p), bytes};
    event_count++;
}
void on_malloc(const volatile void* p, size_t bytes) { note(true, p, bytes); }
void on_free(const volatile void* p) { note(false, p, 0); }
const bool hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
#endif

// The heap requests and releases that `body` makes on this thread, in order.
traffic heap_traffic(const std::function<void()>& body) {
    traffic t;
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(hooks_installed);
    event_count = 0;
    recording = true;
    body();
    recording = false;
    EXPECT_LE(event_count, max_events) << "more heap traffic than recorded";
    t.observed = hooks_installed;
    t.events.assign(events, events + std::min(event_count, max_events));
#else
    body();
#endif
    return t;
}

void expect_traffic(const traffic& t, const std::vector<heap_event>& want, const std::string& what) {
    if (!t.observed) return;
    ASSERT_EQ(t.events.size(), want.size()) << what << ": number of heap requests and releases";
    for (size_t n = 0; n < want.size(); n++) {
        EXPECT_EQ(t.events[n].taken, want[n].taken) << what << ": kind of heap event " << n;
        EXPECT_EQ(t.events[n].p, want[n].p) << what << ": block of heap event " << n;
        if (want[n].taken) {
            EXPECT_EQ(t.events[n].bytes, want[n].bytes) << what << ": size of request " << n;
        }
    }
}

// Checks that `start` begins a live heap block of `bytes` bytes: exactly, where
// the allocator records the size asked for; at least, where it does not.
void expect_block(const void* start, size_t bytes, const std::string& what) {
#if defined(__SANITIZE_ADDRESS__)
    ASSERT_TRUE(__sanitizer_get_ownership(start)) << what << ": not the start of a live heap block";
    EXPECT_EQ(__sanitizer_get_allocated_size(start), bytes) << what;
#else
    EXPECT_GE(malloc_usable_size(const_cast<void*>(start)), bytes) << what;
#endif
}

std::string call_text(const char* name, std::initializer_list<int64_t> args) {
    std::string s = std::string(name) + "(";
    for (auto it = args.begin(); it != args.end(); ++it) s += (it == args.begin() ? "" : ", ") + std::to_string(*it);
    return s + ")";
}

// ---- running the helper program ----

// Every request the sanitizer's allocator refuses is announced on standard
// error by the sanitizer itself; that line is not the program's output.
std::string program_stderr(const std::string& err) {
#if defined(__SANITIZE_ADDRESS__)
    static const std::regex note("==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n");
    return std::regex_replace(err, note, "");
#else
    return err;
#endif
}

run_result run_child(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv = {NRUTIL_CHILD_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result r = run_program(argv, cwd);
    r.err = program_stderr(r.err);
    return r;
}

}  // namespace

// ---- nrerror ----

TEST(Nrerror, WritesThreeLinesFlushesStreamsAndExitsWithStatus1) {
    const std::string dir = make_temp_dir();
    // The text is written as data: conversions in it are not expanded.
    for (const std::string text : {"allocation failure in vector()", "", "100% of %s and %d"}) {
        const std::string file = dir + "/record.bin";
        const run_result r = run_child({"report", text, file}, dir);
        EXPECT_EQ(r.status, 1) << "text \"" << text << "\"";
        EXPECT_EQ(r.err, report(text)) << "text \"" << text << "\"";
        EXPECT_EQ(r.out, "partial") << "standard output is flushed on the way out";
        EXPECT_EQ(read_file(file), "record") << "open files are flushed and closed on the way out";
    }
    remove_tree(dir);
}

TEST(Nrerror, DeferringThrowsTheTextInsteadOfEnding) {
    EXPECT_FALSE(nrerror_defer(true)) << "fatal errors end the process unless deferred";
    for (const std::string text : {"Error in routine polint", ""}) {
        try {
            nrerror(text.c_str());
            ADD_FAILURE() << "nrerror returned";
        } catch (const nr_fatal_error& e) {
            EXPECT_EQ(e.text, text);
        }
    }
    EXPECT_TRUE(nrerror_defer(false));
    EXPECT_FALSE(nrerror_defer(false));
}

TEST(Nrerror, DeferringBelongsToTheCallingThread) {
    nrerror_defer(true);
    bool seen_on_new_thread = true;
    std::thread([&] { seen_on_new_thread = nrerror_defer(true); }).join();
    EXPECT_FALSE(seen_on_new_thread) << "a new thread starts undeferred";
    EXPECT_TRUE(nrerror_defer(false)) << "another thread's setting leaves this thread's alone";

    const std::string dir = make_temp_dir();
    const run_result r = run_child({"worker"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report("failure on a worker thread"));
    EXPECT_EQ(r.out, "");
    remove_tree(dir);
}

TEST(Nrerror, DeferredRefusalWritesNothingAndLetsTheCallerGoOn) {
    const std::string dir = make_temp_dir();
    const run_result r = run_child({"deferred"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "allocation failure in vector()\n");
    EXPECT_EQ(r.err, "");
    remove_tree(dir);
}

// ---- refusals and range faults ----

TEST(Refusals, EveryRequestTheHeapRefusesEndsTheProcessWithItsOwnReport) {
    const struct { const char* name; const char* text; } cases[] = {
        {"vector", "allocation failure in vector()"},
        {"ivector", "allocation failure in ivector()"},
        {"cvector", "allocation failure in cvector()"},
        {"lvector", "allocation failure in lvector()"},
        {"dvector", "allocation failure in dvector()"},
    };
    const std::string dir = make_temp_dir();
    for (const auto& c : cases) {
        const run_result r = run_child({"refuse", c.name}, dir);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, report(c.text)) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
    remove_tree(dir);
}

// Deferred, each fault shows its text, and every block obtained before it has
// been given back.
TEST(Refusals, SizesThatDoNotFitAndRangesBelowEmptyAreReported) {
    const struct { const char* call; std::function<void()> run; const char* text; } cases[] = {
        // Refused by the heap.
        {"vector(1, 2^58)", [] { vector(1, huge); }, "allocation failure in vector()"},
        {"cvector(1, 2^58)", [] { cvector(1, huge); }, "allocation failure in cvector()"},
        // Counts or byte counts beyond 64 bits, reported as refusals of their request.
        {"vector(min, max)", [] { vector(INT64_MIN, INT64_MAX); }, "allocation failure in vector()"},
        {"vector(min, min + 1)", [] { vector(INT64_MIN, INT64_MIN + 1); }, "allocation failure in vector()"},
        {"dvector(1, max / 8)", [] { dvector(1, INT64_MAX / 8); }, "allocation failure in dvector()"},
        {"ivector(1, max / 4)", [] { ivector(1, INT64_MAX / 4); }, "allocation failure in ivector()"},
        {"cvector(max - 1, max)", [] { cvector(INT64_MAX - 1, INT64_MAX); }, "allocation failure in cvector()"},
        {"lvector(min + 2, -3)", [] { lvector(INT64_MIN + 2, -3); }, "allocation failure in lvector()"},
        // Ranges more than one index below empty.
        {"vector(5, 3)", [] { vector(5, 3); }, "negative element count in vector()"},
        {"ivector(0, -2)", [] { ivector(0, -2); }, "negative element count in ivector()"},
        {"cvector(max, min)", [] { cvector(INT64_MAX, INT64_MIN); }, "negative element count in cvector()"},
        {"lvector(1, -1)", [] { lvector(1, -1); }, "negative element count in lvector()"},
        {"dvector(2, 0)", [] { dvector(2, 0); }, "negative element count in dvector()"},
    };
    const bool was = nrerror_defer(true);
    for (const auto& c : cases) {
        std::string caught;
        caught.reserve(100);  // so that taking the text is no heap request of the call's
        bool threw = false;
        const traffic t = heap_traffic([&] {
            try {
                c.run();
            } catch (const nr_fatal_error& e) {
                threw = true;
                caught = e.text;
            }
        });
        EXPECT_TRUE(threw) << c.call << " returned";
        EXPECT_EQ(caught, c.text) << c.call;
        for (const heap_event& taken : t.events) {
            if (!taken.taken) continue;
            const bool released = std::any_of(t.events.begin(), t.events.end(), [&](const heap_event& e) {
                return !e.taken && e.p == taken.p;
            });
            EXPECT_TRUE(released) << c.call << ": a block of " << taken.bytes << " bytes was kept";
        }
    }
    nrerror_defer(was);
}

// ---- vectors ----

namespace {

struct vector_case {
    int64_t lo, hi;
    int64_t start;     // index, through the handle, of the first element of the heap request
    int64_t elements;  // length of the request in elements
};

const vector_case vector_cases[] = {
    // The request is the spare element followed by the range.
    {1, 5, 0, 6},
    {0, 0, -1, 2},
    {-2, 2, -3, 6},
    {1, 10, 0, 11},
    {-1, -1, -2, 2},  // the handle lies just past the request's end
    // Empty ranges: the spare element alone.
    {1, 0, 0, 1},
    {0, -1, -1, 1},
    // Lower bound above 1: the request starts at the handle, lo - 1 elements
    // ahead of the block.
    {4, 3, 0, 4},
    {3, 7, 0, 8},
    {1000, 1001, 0, 1002},
    // Whole range below 0: the request runs on from the block up to the handle.
    {-5, -3, -6, 6},
    {-4, -5, -5, 5},
};

template <typename T>
void check_vectors(T* (*allocate)(int64_t, int64_t), void (*release)(T*, int64_t, int64_t), const char* name) {
    for (const vector_case& c : vector_cases) {
        const std::string what = call_text(name, {c.lo, c.hi});
        T* v = nullptr;
        const traffic taken = heap_traffic([&] { v = allocate(c.lo, c.hi); });
        ASSERT_NE(v, nullptr) << what;
        const T* start = &v[c.start];
        const size_t bytes = static_cast<size_t>(c.elements) * sizeof(T);
        expect_traffic(taken, {{true, start, bytes}}, what);
        expect_block(start, bytes, what);
        // The spare element and the whole range lie inside the request.
        EXPECT_TRUE(&v[c.lo - 1] >= start && &v[c.hi] < start + c.elements) << what;
        for (int64_t k = c.lo - 1; k <= c.hi; k++) v[k] = static_cast<T>(7 * k + 3);
        for (int64_t k = c.lo - 1; k <= c.hi; k++) {
            EXPECT_EQ(v[k], static_cast<T>(7 * k + 3)) << what << " index " << k;
        }
        // The upper bound plays no part in the release.
        const traffic released = heap_traffic([&] { release(v, c.lo, c.hi + 17); });
        expect_traffic(released, {{false, start, 0}}, what + " released");
    }
}

}  // namespace

TEST(Vectors, EveryAllocatorPlacesItsBlockAndRangeAndReleasesIt) {
    check_vectors<double>(vector, free_vector, "vector");
    check_vectors<int32_t>(ivector, free_ivector, "ivector");
    check_vectors<unsigned char>(cvector, free_cvector, "cvector");
    check_vectors<int64_t>(lvector, free_lvector, "lvector");
    check_vectors<double>(dvector, free_dvector, "dvector");
}
