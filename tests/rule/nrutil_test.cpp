// Fatal error report and offset vectors, matrices and tensors.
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

using namespace tarvolin;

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
    // glibc rounds a small request up by less than 32 bytes, so a block
    // widened by padding would show here too.
    const size_t usable = malloc_usable_size(const_cast<void*>(start));
    EXPECT_GE(usable, bytes) << what;
    EXPECT_LT(usable, bytes + 32) << what << ": more than the request";
#endif
}

// The start of the block behind a handle with lower bound lo, found from the
// handle as an address (the handle may lie anywhere relative to its block).
template <typename T>
const void* block_behind(const T* handle, int64_t lo) {
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(handle) +
                                         (static_cast<uint64_t>(lo) - 1u) * sizeof(T));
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

// The heap traffic that the tests below expect is seen only through the
// sanitizer's allocator hooks; in a build without them those expectations see
// nothing, and this test shows as skipped to say so.
TEST(HeapTraffic, ObservedThroughTheAllocatorHooks) {
    double* v = nullptr;
    const traffic t = heap_traffic([&] {
        v = vector(1, 3);
        free_vector(v, 1, 3);
    });
    if (!t.observed) {
        GTEST_SKIP() << "this build's allocator has no hooks: the order and sizes of heap requests and releases "
                        "are checked in the sanitizer build";
    }
    ASSERT_EQ(t.events.size(), 2u);
    EXPECT_TRUE(t.events[0].taken);
    EXPECT_EQ(t.events[0].bytes, 4 * sizeof(double));
    EXPECT_FALSE(t.events[1].taken);
    EXPECT_EQ(t.events[1].p, t.events[0].p);
}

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
        {"matrix1", "allocation failure 1 in matrix()"},
        {"matrix2", "allocation failure 2 in matrix()"},
        {"dmatrix1", "allocation failure 1 in matrix()"},
        {"dmatrix2", "allocation failure 2 in matrix()"},
        {"imatrix1", "allocation failure 1 in matrix()"},
        {"imatrix2", "allocation failure 2 in matrix()"},
        {"submatrix", "allocation failure in submatrix()"},
        {"convert_matrix", "allocation failure in convert_matrix()"},
        {"f3tensor1", "allocation failure 1 in f3tensor()"},
        {"f3tensor2", "allocation failure 2 in f3tensor()"},
        {"f3tensor3", "allocation failure 3 in f3tensor()"},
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
        {"matrix(1, 1, 1, 2^58)", [] { matrix(1, 1, 1, huge); }, "allocation failure 2 in matrix()"},
        {"f3tensor(1, 1, 1, 1, 1, 2^58)", [] { f3tensor(1, 1, 1, 1, 1, huge); }, "allocation failure 3 in f3tensor()"},
        // Counts or byte counts beyond 64 bits, reported as refusals of their request.
        {"vector(min, max)", [] { vector(INT64_MIN, INT64_MAX); }, "allocation failure in vector()"},
        {"dvector(1, max / 8)", [] { dvector(1, INT64_MAX / 8); }, "allocation failure in dvector()"},
        {"ivector(1, max / 4)", [] { ivector(1, INT64_MAX / 4); }, "allocation failure in ivector()"},
        {"lvector(min + 2, -3)", [] { lvector(INT64_MIN + 2, -3); }, "allocation failure in lvector()"},
        {"matrix(min, max, 1, 1)", [] { matrix(INT64_MIN, INT64_MAX, 1, 1); }, "allocation failure 1 in matrix()"},
        {"matrix(1, 4, 1, max / 2)", [] { matrix(1, 4, 1, INT64_MAX / 2); }, "allocation failure 2 in matrix()"},
        {"dmatrix(1, 1, min, max)", [] { dmatrix(1, 1, INT64_MIN, INT64_MAX); }, "allocation failure 2 in matrix()"},
        {"imatrix(1, 2, 1, max / 4)", [] { imatrix(1, 2, 1, INT64_MAX / 4); }, "allocation failure 2 in matrix()"},
        {"submatrix(rows min..max)", [] { submatrix(nullptr, INT64_MIN, INT64_MAX, 1, 1, 1, 1); },
         "allocation failure in submatrix()"},
        {"f3tensor(1, 4, 1, max / 2, 1, 1)", [] { f3tensor(1, 4, 1, INT64_MAX / 2, 1, 1); },
         "allocation failure 2 in f3tensor()"},
        {"f3tensor(1, 1, 1, 4, 1, max / 2)", [] { f3tensor(1, 1, 1, 4, 1, INT64_MAX / 2); },
         "allocation failure 3 in f3tensor()"},
        // Ranges more than one index below empty.
        {"vector(5, 3)", [] { vector(5, 3); }, "negative element count in vector()"},
        {"ivector(0, -2)", [] { ivector(0, -2); }, "negative element count in ivector()"},
        {"cvector(max, min)", [] { cvector(INT64_MAX, INT64_MIN); }, "negative element count in cvector()"},
        {"lvector(1, -1)", [] { lvector(1, -1); }, "negative element count in lvector()"},
        {"dvector(2, 0)", [] { dvector(2, 0); }, "negative element count in dvector()"},
        {"matrix(1, -1, 1, 3)", [] { matrix(1, -1, 1, 3); }, "negative row count in matrix()"},
        {"matrix(1, 3, 1, -1)", [] { matrix(1, 3, 1, -1); }, "negative column count in matrix()"},
        {"dmatrix(0, -5, 1, 1)", [] { dmatrix(0, -5, 1, 1); }, "negative row count in dmatrix()"},
        {"imatrix(1, 1, max, min)", [] { imatrix(1, 1, INT64_MAX, INT64_MIN); }, "negative column count in imatrix()"},
        {"submatrix(rows 3..1)", [] { submatrix(nullptr, 3, 1, 1, 1, 1, 1); }, "negative row count in submatrix()"},
        {"convert_matrix(2, 0, 1, 1)", [] { convert_matrix(nullptr, 2, 0, 1, 1); },
         "negative row count in convert_matrix()"},
        {"convert_matrix(1, 1, 1, -1)", [] { convert_matrix(nullptr, 1, 1, 1, -1); },
         "negative column count in convert_matrix()"},
        {"f3tensor(1, -1, 1, 1, 1, 1)", [] { f3tensor(1, -1, 1, 1, 1, 1); }, "negative row count in f3tensor()"},
        {"f3tensor(1, 1, 1, -1, 1, 1)", [] { f3tensor(1, 1, 1, -1, 1, 1); }, "negative column count in f3tensor()"},
        {"f3tensor(1, 1, 1, 1, 1, -1)", [] { f3tensor(1, 1, 1, 1, 1, -1); }, "negative depth count in f3tensor()"},
        // Empty ranges that leave no room for the first pointer that is always set.
        {"matrix(1, 0, 1, 3)", [] { matrix(1, 0, 1, 3); }, "empty row range in matrix()"},
        {"dmatrix(-3, -4, 1, 3)", [] { dmatrix(-3, -4, 1, 3); }, "empty row range in dmatrix()"},
        {"imatrix(5, 4, 1, 1)", [] { imatrix(5, 4, 1, 1); }, "empty row range in imatrix()"},
        {"convert_matrix(1, 0, 1, 3)", [] { convert_matrix(nullptr, 1, 0, 1, 3); },
         "empty row range in convert_matrix()"},
        {"f3tensor(1, 0, 1, 1, 1, 1)", [] { f3tensor(1, 0, 1, 1, 1, 1); }, "empty row range in f3tensor()"},
        {"f3tensor(1, 1, 1, 0, 1, 1)", [] { f3tensor(1, 1, 1, 0, 1, 1); }, "empty column range in f3tensor()"},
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

// Far from 0 either way, yet every index times every element width fits.
constexpr int64_t far = int64_t{1} << 40;

// The request is the spare element followed by the range, hi - lo + 2
// elements, whatever the bounds: it starts at index lo - 1.
const vector_case vector_cases[] = {
    {1, 5, 0, 6},
    {0, 0, -1, 2},
    {-2, 2, -3, 6},
    {1, 10, 0, 11},
    {-1, -1, -2, 2},  // the handle lies just past the request's end
    // Empty ranges: the spare element alone.
    {1, 0, 0, 1},
    {0, -1, -1, 1},
    {4, 3, 3, 1},
    // Lower bound above 1: the handle lies ahead of the block.
    {3, 7, 2, 6},
    {1000, 1001, 999, 3},
    {1000, 1005, 999, 7},
    {far, far + 5, far - 1, 7},
    // Whole range below 0: the handle lies beyond the block's end.
    {-5, -3, -6, 4},
    {-4, -5, -5, 1},
    {-far, -far + 5, -far - 1, 7},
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

namespace {

// One vector far out: the request is hi - lo + 2 elements exactly, and the
// release routine gives back that very block.
template <typename T>
void check_far_vector(T* (*allocate)(int64_t, int64_t), void (*release)(T*, int64_t, int64_t), const char* name,
                      int64_t lo, int64_t hi) {
    const std::string what = call_text(name, {lo, hi});
    T* v = nullptr;
    const traffic taken = heap_traffic([&] { v = allocate(lo, hi); });
    const void* block = block_behind(v, lo);
    const size_t bytes = static_cast<size_t>(hi - lo + 2) * sizeof(T);
    expect_traffic(taken, {{true, block, bytes}}, what);
    expect_block(block, bytes, what);
    const traffic released = heap_traffic([&] { release(v, lo, hi); });
    expect_traffic(released, {{false, block, 0}}, what + " released");
}

// The sizes of the heap requests `body` made, in order.
std::vector<size_t> request_sizes(const traffic& t) {
    std::vector<size_t> sizes;
    for (const heap_event& e : t.events) {
        if (e.taken) sizes.push_back(e.bytes);
    }
    return sizes;
}

}  // namespace

// Bounds at the ends of the 64-bit range: the request is still hi - lo + 2
// elements (rows + 1 pointers, rows * cols + 1 elements, ...), and the release
// finds it. Such handles cannot be indexed by the caller's bounds within the
// language (lo * sizeof(T) overflows), so only the blocks are checked.
TEST(Vectors, RequestIsTheRangeAndTheSpareElementWhateverTheBounds) {
    const int64_t top = int64_t{1} << 62;
    check_far_vector<double>(vector, free_vector, "vector", INT64_MIN, INT64_MIN + 1);
    check_far_vector<double>(vector, free_vector, "vector", INT64_MAX - 1, INT64_MAX);
    check_far_vector<double>(dvector, free_dvector, "dvector", top, top + 5);
    check_far_vector<unsigned char>(cvector, free_cvector, "cvector", INT64_MAX - 1, INT64_MAX);
    check_far_vector<int64_t>(lvector, free_lvector, "lvector", top, top + 5);
    check_far_vector<int32_t>(ivector, free_ivector, "ivector", -top, -top + 5);

    double** m = nullptr;
    const traffic matrix_taken = heap_traffic([&] { m = matrix(INT64_MIN, INT64_MIN + 1, INT64_MAX - 2, INT64_MAX); });
    expect_block(block_behind(m, INT64_MIN), 3 * sizeof(double*), "matrix(min, min + 1, max - 2, max) row pointers");
    if (matrix_taken.observed) {
        EXPECT_EQ(request_sizes(matrix_taken), (std::vector<size_t>{3 * sizeof(double*), 7 * sizeof(double)}));
        EXPECT_EQ(matrix_taken.events[0].p, block_behind(m, INT64_MIN));
    }
    const traffic matrix_released =
        heap_traffic([&] { free_matrix(m, INT64_MIN, INT64_MIN + 1, INT64_MAX - 2, INT64_MAX); });
    if (matrix_taken.observed) {
        expect_traffic(matrix_released, {{false, matrix_taken.events[1].p, 0}, {false, matrix_taken.events[0].p, 0}},
                       "matrix(min, min + 1, max - 2, max) released");
    }

    double*** t = nullptr;
    const traffic tensor_taken =
        heap_traffic([&] { t = f3tensor(INT64_MAX - 1, INT64_MAX, INT64_MIN, INT64_MIN + 2, -top, -top + 1); });
    expect_block(block_behind(t, INT64_MAX - 1), 3 * sizeof(double**), "f3tensor far out, row pointers");
    if (tensor_taken.observed) {
        EXPECT_EQ(request_sizes(tensor_taken),
                  (std::vector<size_t>{3 * sizeof(double**), 7 * sizeof(double*), 13 * sizeof(double)}));
    }
    const traffic tensor_released = heap_traffic(
        [&] { free_f3tensor(t, INT64_MAX - 1, INT64_MAX, INT64_MIN, INT64_MIN + 2, -top, -top + 1); });
    if (tensor_taken.observed) {
        expect_traffic(tensor_released, {{false, tensor_taken.events[2].p, 0}, {false, tensor_taken.events[1].p, 0},
                                         {false, tensor_taken.events[0].p, 0}}, "f3tensor far out, released");
    }
}

TEST(Vectors, EveryAllocatorPlacesItsBlockAndRangeAndReleasesIt) {
    check_vectors<double>(vector, free_vector, "vector");
    check_vectors<int32_t>(ivector, free_ivector, "ivector");
    check_vectors<unsigned char>(cvector, free_cvector, "cvector");
    check_vectors<int64_t>(lvector, free_lvector, "lvector");
    check_vectors<double>(dvector, free_dvector, "dvector");
}

// ---- matrices ----

namespace {

struct matrix_case {
    int64_t row_lo, row_hi, col_lo, col_hi;
    int64_t row_start;     // row index, through the handle, where the row-pointer request starts
    int64_t row_pointers;  // its length in pointers
    int64_t col_start;     // column index, through the first row, where the data request starts
    int64_t elements;      // its length in elements
    int64_t last;          // element of the data request that the last corner reaches
};

const matrix_case matrix_cases[] = {
    {1, 3, 1, 4, 0, 4, 0, 13, 12},
    {1, 2, 1, 3, 0, 3, 0, 7, 6},
    {-1, 1, -2, 2, -2, 4, -3, 16, 15},
    // A single row above 1: the row-pointer request starts at the handle.
    {5, 5, 0, 2, 4, 2, -1, 4, 3},
    // Both lower bounds above 1, and far from 0.
    {3, 4, 2, 3, 2, 3, 1, 5, 4},
    {far, far + 1, far, far + 2, far - 1, 3, far - 1, 7, 6},
    // Columns below 0, and far below.
    {1, 2, -5, -3, 0, 3, -6, 7, 6},
    {-far, -far + 2, -far, -far + 1, -far - 1, 4, -far - 1, 7, 6},
};

template <typename T>
void check_matrices(T** (*allocate)(int64_t, int64_t, int64_t, int64_t),
                    void (*release)(T**, int64_t, int64_t, int64_t, int64_t), const char* name) {
    for (const matrix_case& c : matrix_cases) {
        const std::string what = call_text(name, {c.row_lo, c.row_hi, c.col_lo, c.col_hi});
        T** m = nullptr;
        const traffic taken = heap_traffic([&] { m = allocate(c.row_lo, c.row_hi, c.col_lo, c.col_hi); });
        ASSERT_NE(m, nullptr) << what;
        T* const* rows = &m[c.row_start];
        const T* data = &m[c.row_lo][c.col_start];
        const size_t row_bytes = static_cast<size_t>(c.row_pointers) * sizeof(T*);
        const size_t data_bytes = static_cast<size_t>(c.elements) * sizeof(T);
        expect_traffic(taken, {{true, rows, row_bytes}, {true, data, data_bytes}}, what);
        expect_block(rows, row_bytes, what + " row pointers");
        expect_block(data, data_bytes, what + " data");

        EXPECT_EQ(&m[c.row_hi][c.col_hi], data + c.last) << what << " last corner";
        // Row i starts at data-block element 1 + (i - row_lo) * cols.
        const int64_t cols = c.col_hi - c.col_lo + 1;
        for (int64_t i = c.row_lo; i <= c.row_hi; i++) {
            EXPECT_EQ(&m[i][c.col_lo], data + 1 + (i - c.row_lo) * cols) << what << " row " << i;
        }
        // Filled in row order, the elements read back in the same order
        // straight from the data block: one run, no gaps.
        int64_t n = 0;
        for (int64_t i = c.row_lo; i <= c.row_hi; i++) {
            for (int64_t j = c.col_lo; j <= c.col_hi; j++) m[i][j] = static_cast<T>(++n);
        }
        const T* first = &m[c.row_lo][c.col_lo];
        for (int64_t k = 0; k < n; k++) EXPECT_EQ(first[k], static_cast<T>(k + 1)) << what << " element " << k;

        const traffic released = heap_traffic([&] { release(m, c.row_lo, c.row_hi, c.col_lo, c.col_hi); });
        expect_traffic(released, {{false, data, 0}, {false, rows, 0}}, what + " released");
    }
}

}  // namespace

TEST(Matrices, EveryAllocatorLaysOutTwoBlocksAndReleasesDataFirst) {
    check_matrices<double>(matrix, free_matrix, "matrix");
    check_matrices<double>(dmatrix, free_dmatrix, "dmatrix");
    check_matrices<int32_t>(imatrix, free_imatrix, "imatrix");
}

TEST(Matrices, NoColumnsGivesOneSpareElementAndEqualRows) {
    const struct { int64_t row_lo, row_hi, col_lo, col_hi, row_start, row_pointers, col_start, elements; } cases[] = {
        {1, 3, 1, 0, 0, 4, 0, 1},
        {-2, 0, 3, 2, -3, 4, 2, 1},  // lower column bound above 1
        {1, 2, -3, -4, 0, 3, -4, 1},  // below 0
    };
    for (const auto& c : cases) {
        const std::string what = call_text("matrix", {c.row_lo, c.row_hi, c.col_lo, c.col_hi});
        double** m = nullptr;
        const traffic taken = heap_traffic([&] { m = matrix(c.row_lo, c.row_hi, c.col_lo, c.col_hi); });
        double* const* rows = &m[c.row_start];
        const double* data = &m[c.row_lo][c.col_start];
        const size_t row_bytes = static_cast<size_t>(c.row_pointers) * sizeof(double*);
        const size_t data_bytes = static_cast<size_t>(c.elements) * sizeof(double);
        expect_traffic(taken, {{true, rows, row_bytes}, {true, data, data_bytes}}, what);
        expect_block(data, data_bytes, what);
        for (int64_t i = c.row_lo; i <= c.row_hi; i++) EXPECT_EQ(m[i], m[c.row_lo]) << what << " row " << i;
        m[c.row_lo][c.col_lo - 1] = 1.5;  // the spare element is there
        EXPECT_EQ(m[c.row_hi][c.col_lo - 1], 1.5) << what;
        const traffic released = heap_traffic([&] { free_matrix(m, c.row_lo, c.row_hi, c.col_lo, c.col_hi); });
        expect_traffic(released, {{false, data, 0}, {false, rows, 0}}, what + " released");
    }
}

// ---- views ----

namespace {

// A matrix of rows 1..3 and columns 1..4 holding 10 * row + column.
double** numbered_matrix() {
    double** a = matrix(1, 3, 1, 4);
    for (int64_t i = 1; i <= 3; i++) {
        for (int64_t j = 1; j <= 4; j++) a[i][j] = static_cast<double>(10 * i + j);
    }
    return a;
}

}  // namespace

TEST(Submatrix, ViewAliasesTheSourceRowsAndOwnsOnlyItsPointers) {
    double** a = numbered_matrix();
    double** b = nullptr;
    const traffic taken = heap_traffic([&] { b = submatrix(a, 2, 3, 2, 4, 1, 1); });
    double* const* block = &b[0];
    expect_traffic(taken, {{true, block, 3 * sizeof(double*)}}, "submatrix");
    expect_block(block, 3 * sizeof(double*), "submatrix");
    EXPECT_EQ(&b[1][1], &a[2][2]);
    EXPECT_EQ(&b[2][3], &a[3][4]);
    b[1][1] = -1.0;
    EXPECT_EQ(a[2][2], -1.0) << "writing through the view writes the source";

    const traffic released = heap_traffic([&] { free_submatrix(b, 1, 2, 1, 3); });
    expect_traffic(released, {{false, block, 0}}, "free_submatrix");
    // The source is untouched and still usable.
    for (int64_t i = 1; i <= 3; i++) {
        for (int64_t j = 1; j <= 4; j++) {
            const double want = i == 2 && j == 2 ? -1.0 : static_cast<double>(10 * i + j);
            EXPECT_EQ(a[i][j], want) << i << "," << j;
        }
    }
    free_matrix(a, 1, 3, 1, 4);
}

TEST(Submatrix, SameLowerIndicesGiveTheSourceRowPointers) {
    double** a = numbered_matrix();
    double** b = submatrix(a, 1, 3, 1, 4, 1, 1);
    for (int64_t i = 1; i <= 3; i++) EXPECT_EQ(b[i], a[i]) << "row " << i;
    free_submatrix(b, 1, 3, 1, 4);
    double** c = submatrix(a, 2, 3, 1, 4, 2, 1);
    EXPECT_EQ(c[2], a[2]);
    EXPECT_EQ(c[3], a[3]);
    free_submatrix(c, 2, 3, 1, 4);
    free_matrix(a, 1, 3, 1, 4);
}

TEST(Submatrix, EmptySourceRowRangeGivesOneSparePointer) {
    double** a = numbered_matrix();
    // The spare pointer alone, wherever the view's rows start.
    const struct { int64_t new_row_lo, start, pointers; } cases[] = {
        {1, 0, 1}, {0, -1, 1}, {-3, -4, 1}, {5, 4, 1}, {far, far - 1, 1}, {-far, -far - 1, 1}};
    for (const auto& c : cases) {
        const std::string what = "empty submatrix from row " + std::to_string(c.new_row_lo);
        double** b = nullptr;
        const traffic taken = heap_traffic([&] { b = submatrix(a, 3, 2, 1, 4, c.new_row_lo, 1); });
        double* const* block = &b[c.start];
        const size_t bytes = static_cast<size_t>(c.pointers) * sizeof(double*);
        expect_traffic(taken, {{true, block, bytes}}, what);
        expect_block(block, bytes, what);
        const traffic released = heap_traffic([&] { free_submatrix(b, c.new_row_lo, c.new_row_lo - 1, 1, 0); });
        expect_traffic(released, {{false, block, 0}}, what + " released");
    }
    free_matrix(a, 1, 3, 1, 4);
}

TEST(Submatrix, ViewOfAViewFollowsTheSourceRowPointers) {
    double** a = numbered_matrix();
    // b has three columns but its rows lie four doubles apart.
    double** b = submatrix(a, 2, 3, 2, 4, 1, 1);
    double** c = submatrix(b, 1, 2, 2, 3, 0, 0);
    EXPECT_EQ(&c[0][0], &a[2][3]);
    EXPECT_EQ(&c[0][1], &a[2][4]);
    EXPECT_EQ(&c[1][0], &a[3][3]);
    EXPECT_EQ(&c[1][1], &a[3][4]);
    EXPECT_EQ(c[1][1], 34.0);
    // A view placed above row 1 and left of column 0.
    double** d = submatrix(c, 0, 1, 0, 1, 7, -5);
    EXPECT_EQ(&d[7][-5], &a[2][3]);
    EXPECT_EQ(&d[8][-4], &a[3][4]);
    free_submatrix(d, 7, 8, -5, -4);
    free_submatrix(c, 0, 1, 0, 1);
    free_submatrix(b, 1, 2, 1, 3);
    free_matrix(a, 1, 3, 1, 4);
}

TEST(ConvertMatrix, RowsRunThroughTheFlatDoublesInOrder) {
    const struct {
        int64_t row_lo, row_hi, col_lo, col_hi;
        int64_t row_start, row_pointers;  // where the view's one request starts (row index), its length
        struct { int64_t i, j, flat; } reach[4];
    } cases[] = {
        {1, 2, 1, 3, 0, 3, {{1, 1, 0}, {1, 3, 2}, {2, 1, 3}, {2, 3, 5}}},
        {0, 1, 0, 2, -1, 3, {{0, 0, 0}, {0, 2, 2}, {1, 0, 3}, {1, 2, 5}}},
        {-4, -3, 5, 7, -5, 3, {{-4, 5, 0}, {-4, 7, 2}, {-3, 5, 3}, {-3, 7, 5}}},
        {3, 4, -1, 1, 2, 3, {{3, -1, 0}, {3, 1, 2}, {4, -1, 3}, {4, 1, 5}}},
        {far, far + 1, -far, -far + 2, far - 1, 3, {{far, -far, 0}, {far, -far + 2, 2}, {far + 1, -far, 3},
                                                    {far + 1, -far + 2, 5}}},
    };
    for (const auto& c : cases) {
        const std::string what = call_text("convert_matrix", {c.row_lo, c.row_hi, c.col_lo, c.col_hi});
        std::vector<double> flat = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5};
        const std::vector<double> before = flat;
        double** m = nullptr;
        const traffic taken = heap_traffic([&] { m = convert_matrix(flat.data(), c.row_lo, c.row_hi, c.col_lo, c.col_hi); });
        double* const* block = &m[c.row_start];
        const size_t bytes = static_cast<size_t>(c.row_pointers) * sizeof(double*);
        expect_traffic(taken, {{true, block, bytes}}, what);
        expect_block(block, bytes, what);
        for (const auto& r : c.reach) EXPECT_EQ(&m[r.i][r.j], &flat[r.flat]) << what << " [" << r.i << "][" << r.j << "]";
        const traffic released = heap_traffic([&] { free_convert_matrix(m, c.row_lo, c.row_hi, c.col_lo, c.col_hi); });
        expect_traffic(released, {{false, block, 0}}, what + " released");
        EXPECT_EQ(flat, before) << what << ": the flat doubles are left untouched";
    }
}

// ---- tensors ----

namespace {

struct tensor_case {
    int64_t row_lo, row_hi, col_lo, col_hi, dep_lo, dep_hi;
    int64_t row_start, row_pointers;  // where the row-pointer request starts (row index), its length
    int64_t col_start, col_pointers;  // where the column-pointer request starts (column index), its length
    int64_t dep_start, elements;      // where the data request starts (depth index), its length
    int64_t last;                     // element of the data request that the last corner reaches
};

const tensor_case tensor_cases[] = {
    {1, 2, 1, 3, 1, 4, 0, 3, 0, 7, 0, 25, 24},
    {-1, 0, -1, 1, -2, -1, -2, 3, -2, 7, -3, 13, 12},
    // Rows above 1, depth below 0, and all three far from 0.
    {2, 3, 0, 1, -1, 0, 1, 3, -1, 5, -2, 9, 8},
    {1, 1, 1, 2, -4, -3, 0, 2, 0, 3, -5, 5, 4},
    {far, far + 1, -far, -far + 1, far, far + 1, far - 1, 3, -far - 1, 5, far - 1, 9, 8},
};

}  // namespace

TEST(F3tensor, ThreeBlocksInRowColumnDepthOrderReleasedInnermostFirst) {
    for (const tensor_case& c : tensor_cases) {
        const std::string what = call_text("f3tensor", {c.row_lo, c.row_hi, c.col_lo, c.col_hi, c.dep_lo, c.dep_hi});
        double*** t = nullptr;
        const traffic taken =
            heap_traffic([&] { t = f3tensor(c.row_lo, c.row_hi, c.col_lo, c.col_hi, c.dep_lo, c.dep_hi); });
        ASSERT_NE(t, nullptr) << what;
        double** const* rows = &t[c.row_start];
        double* const* cols = &t[c.row_lo][c.col_start];
        const double* data = &t[c.row_lo][c.col_lo][c.dep_start];
        const size_t row_bytes = static_cast<size_t>(c.row_pointers) * sizeof(double**);
        const size_t col_bytes = static_cast<size_t>(c.col_pointers) * sizeof(double*);
        const size_t data_bytes = static_cast<size_t>(c.elements) * sizeof(double);
        expect_traffic(taken, {{true, rows, row_bytes}, {true, cols, col_bytes}, {true, data, data_bytes}}, what);
        expect_block(rows, row_bytes, what + " row pointers");
        expect_block(cols, col_bytes, what + " column pointers");
        expect_block(data, data_bytes, what + " data");
        EXPECT_EQ(&t[c.row_hi][c.col_hi][c.dep_hi], data + c.last) << what << " last corner";

        // Column pointers follow one another in row order, and so do the
        // elements with depth fastest.
        double* const* first_col = &t[c.row_lo][c.col_lo];
        const double* first = &t[c.row_lo][c.col_lo][c.dep_lo];
        int64_t cell = 0;
        double n = 0;
        for (int64_t i = c.row_lo; i <= c.row_hi; i++) {
            for (int64_t j = c.col_lo; j <= c.col_hi; j++) {
                EXPECT_EQ(&t[i][j], first_col + cell++) << what << " column pointer " << i << "," << j;
                for (int64_t k = c.dep_lo; k <= c.dep_hi; k++) t[i][j][k] = ++n;
            }
        }
        for (int64_t k = 0; k < static_cast<int64_t>(n); k++) {
            EXPECT_EQ(first[k], static_cast<double>(k + 1)) << what << " element " << k;
        }

        const traffic released = heap_traffic(
            [&] { free_f3tensor(t, c.row_lo, c.row_hi, c.col_lo, c.col_hi, c.dep_lo, c.dep_hi); });
        expect_traffic(released, {{false, data, 0}, {false, cols, 0}, {false, rows, 0}}, what + " released");
    }
}

TEST(F3tensor, NoDepthGivesOneSpareElementAndEqualColumnPointers) {
    double*** t = nullptr;
    const traffic taken = heap_traffic([&] { t = f3tensor(1, 2, 0, 1, 3, 2); });
    double** const* rows = &t[0];
    double* const* cols = &t[1][-1];
    const double* data = &t[1][0][2];  // the spare element alone, at depth index 2
    expect_traffic(taken, {{true, rows, 3 * sizeof(double**)}, {true, cols, 5 * sizeof(double*)},
                           {true, data, sizeof(double)}}, "f3tensor(1, 2, 0, 1, 3, 2)");
    expect_block(data, sizeof(double), "f3tensor(1, 2, 0, 1, 3, 2) data");
    for (int64_t i = 1; i <= 2; i++) {
        for (int64_t j = 0; j <= 1; j++) EXPECT_EQ(t[i][j], t[1][0]) << i << "," << j;
    }
    free_f3tensor(t, 1, 2, 0, 1, 3, 2);
}
