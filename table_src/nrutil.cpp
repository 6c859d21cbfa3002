// Fatal error report and offset arrays.
//
// An offset array of n elements sits in a heap block of n + 1 elements whose
// element 0 is spare; the handle is the block's start moved by 1 - lo, so that
// handle[k] is block element k - lo + 1. When lo > 1 that handle lies ahead of
// the block, and when the whole range lies below 0 it lies past the block's
// end. Indexing through such a pointer is only defined if the pointer lies in
// the same allocation, so those requests are widened: padding ahead of the
// block when the handle precedes it, padding behind when it follows it. For
// lo <= 1 and hi >= -1 nothing is added and the request is the block alone.
//
// Every size is computed in checked signed 64-bit arithmetic; a size that does
// not fit is reported as a refusal of the request it belongs to.
#include "nrutil.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Set on threads whose fatal errors are raised as nr_fatal_error.
thread_local bool deferred = false;

bool add_overflows(int64_t a, int64_t b, int64_t& out) { return __builtin_add_overflow(a, b, &out); }
bool sub_overflows(int64_t a, int64_t b, int64_t& out) { return __builtin_sub_overflow(a, b, &out); }
bool mul_overflows(int64_t a, int64_t b, int64_t& out) { return __builtin_mul_overflow(a, b, &out); }

// True when lo..hi ends more than one index below its start, which leaves no
// sensible count. hi < lo makes lo - 1 representable.
bool below_empty(int64_t lo, int64_t hi) { return hi < lo && hi != lo - 1; }

// Requests a block of `count` elements (count >= 1) that is reached through
// pointers at element offsets first, first + stride, ..., first + steps * stride
// from the block's start (stride >= 0, steps >= 0). Returns the pointer at
// offset `first`, or null when the request cannot be sized or the heap refuses
// it. The request covers the block and every such pointer, one past its end at
// most.
template <typename T>
T* take(int64_t count, int64_t first, int64_t stride, int64_t steps) {
    int64_t span = 0, last = 0, total = 0, bytes = 0;
    if (first == INT64_MIN || mul_overflows(stride, steps, span) || add_overflows(first, span, last)) {
        return nullptr;
    }
    const int64_t front = first < 0 ? -first : 0;
    if (add_overflows(front, std::max(count, last), total) ||
        mul_overflows(total, static_cast<int64_t>(sizeof(T)), bytes)) {
        return nullptr;
    }
    T* start = static_cast<T*>(std::malloc(static_cast<size_t>(bytes)));
    if (!start) return nullptr;
    return start + (first < 0 ? 0 : first);
}

// Releases the request behind p, the pointer at offset 1 - lo from its block's
// start as `take` placed it: the request starts at p when lo > 1 and lo - 1
// elements before p otherwise.
template <typename T>
void give_back(T* p, int64_t lo) {
    std::free(lo > 1 ? p : p - (1 - lo));
}

// Handle of an offset vector: block of hi - lo + 2 elements, handle at 1 - lo.
template <typename T>
T* offset_vector(int64_t lo, int64_t hi, const char* refused, const char* negative) {
    if (below_empty(lo, hi)) nrerror(negative);
    int64_t count = 0, first = 0;
    if (sub_overflows(hi, lo, count) || add_overflows(count, 2, count) || sub_overflows(1, lo, first)) {
        nrerror(refused);
    }
    T* v = take<T>(count, first, 0, 0);
    if (!v) nrerror(refused);
    return v;
}

}  // namespace

void nrerror(const char* error_text) {
    if (!error_text) error_text = "";
    if (deferred) throw nr_fatal_error{error_text};
    static constexpr char head[] = "Numerical Recipes run-time error...\n";
    static constexpr char tail[] = "...now exiting to system...\n";
    std::fwrite(head, 1, sizeof head - 1, stderr);
    std::fprintf(stderr, "%s\n", error_text);
    std::fwrite(tail, 1, sizeof tail - 1, stderr);
    std::exit(1);
}

bool nrerror_defer(bool on) {
    const bool was = deferred;
    deferred = on;
    return was;
}

double* vector(int64_t lo, int64_t hi) {
    return offset_vector<double>(lo, hi, "allocation failure in vector()", "negative element count in vector()");
}

int32_t* ivector(int64_t lo, int64_t hi) {
    return offset_vector<int32_t>(lo, hi, "allocation failure in ivector()", "negative element count in ivector()");
}

unsigned char* cvector(int64_t lo, int64_t hi) {
    return offset_vector<unsigned char>(lo, hi, "allocation failure in cvector()",
                                        "negative element count in cvector()");
}

int64_t* lvector(int64_t lo, int64_t hi) {
    return offset_vector<int64_t>(lo, hi, "allocation failure in lvector()", "negative element count in lvector()");
}

double* dvector(int64_t lo, int64_t hi) {
    return offset_vector<double>(lo, hi, "allocation failure in dvector()", "negative element count in dvector()");
}

void free_vector(double* v, int64_t lo, int64_t) { give_back(v, lo); }
void free_ivector(int32_t* v, int64_t lo, int64_t) { give_back(v, lo); }
void free_cvector(unsigned char* v, int64_t lo, int64_t) { give_back(v, lo); }
void free_lvector(int64_t* v, int64_t lo, int64_t) { give_back(v, lo); }
void free_dvector(double* v, int64_t lo, int64_t) { give_back(v, lo); }
