// Fatal error report and offset arrays.
//
// An offset array of n elements sits in a heap block of n + 1 elements whose
// element 0 is spare; the handle is the block's start moved by 1 - lo, so that
// handle[k] is block element k - lo + 1. When lo > 1 that handle lies ahead of
// the block, and when hi < -1 it lies further on than one past the block's
// end. Indexing through such a pointer is only defined if the pointer lies in
// the same allocation, so those requests are widened: padding ahead of the
// block when the handle precedes it, padding behind when it follows it. A
// matrix's row pointers and a tensor's row and column pointers are handles of
// the same kind into their inner blocks and are placed by the same rule. For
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
// start as `take` placed it: the request starts at p when lo > 1 and 1 - lo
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

// The texts of one matrix routine's range faults; the refusals are shared.
struct range_texts {
    const char* empty_rows;
    const char* negative_rows;
    const char* negative_cols;
};

template <typename T>
T** offset_matrix(int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi, const range_texts& texts) {
    if (below_empty(row_lo, row_hi)) nrerror(texts.negative_rows);
    // Past the test above, hi < lo can only be the empty range hi = lo - 1.
    if (row_hi < row_lo) nrerror(texts.empty_rows);
    if (below_empty(col_lo, col_hi)) nrerror(texts.negative_cols);

    int64_t rows = 0, pointers = 0, row_first = 0;
    if (sub_overflows(row_hi, row_lo, rows) || add_overflows(rows, 1, rows) ||
        add_overflows(rows, 1, pointers) || sub_overflows(1, row_lo, row_first)) {
        nrerror("allocation failure 1 in matrix()");
    }
    T** m = take<T*>(pointers, row_first, 0, 0);
    if (!m) nrerror("allocation failure 1 in matrix()");

    int64_t cols = 0, elements = 0, col_first = 0;
    T* data = nullptr;
    if (!sub_overflows(col_hi, col_lo, cols) && !add_overflows(cols, 1, cols) &&
        !mul_overflows(rows, cols, elements) && !add_overflows(elements, 1, elements) &&
        !sub_overflows(1, col_lo, col_first)) {
        data = take<T>(elements, col_first, cols, rows - 1);
    }
    if (!data) {
        // Given back so that a deferred report leaves nothing behind.
        give_back(m, row_lo);
        nrerror("allocation failure 2 in matrix()");
    }

    m[row_lo] = data;
    for (int64_t i = row_lo + 1; i <= row_hi; i++) m[i] = m[i - 1] + cols;
    return m;
}

template <typename T>
void free_offset_matrix(T** m, int64_t row_lo, int64_t col_lo) {
    give_back(m[row_lo], col_lo);
    give_back(m, row_lo);
}

// A view's row pointers lead into doubles owned by the caller, shifted by a
// column offset the caller chose; no padding of ours can bring them inside that
// storage. They are therefore formed as addresses (wrapping, never overflowing)
// rather than by pointer arithmetic across the caller's array.
double* shifted(double* p, int64_t by) {
    const uintptr_t step = static_cast<uintptr_t>(by) * sizeof(double);
    return reinterpret_cast<double*>(reinterpret_cast<uintptr_t>(p) + step);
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

double** matrix(int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi) {
    static constexpr range_texts texts{"empty row range in matrix()", "negative row count in matrix()",
                                       "negative column count in matrix()"};
    return offset_matrix<double>(row_lo, row_hi, col_lo, col_hi, texts);
}

double** dmatrix(int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi) {
    static constexpr range_texts texts{"empty row range in dmatrix()", "negative row count in dmatrix()",
                                       "negative column count in dmatrix()"};
    return offset_matrix<double>(row_lo, row_hi, col_lo, col_hi, texts);
}

int32_t** imatrix(int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi) {
    static constexpr range_texts texts{"empty row range in imatrix()", "negative row count in imatrix()",
                                       "negative column count in imatrix()"};
    return offset_matrix<int32_t>(row_lo, row_hi, col_lo, col_hi, texts);
}

double** submatrix(double** src, int64_t src_row_lo, int64_t src_row_hi, int64_t src_col_lo, int64_t,
                   int64_t new_row_lo, int64_t new_col_lo) {
    if (below_empty(src_row_lo, src_row_hi)) nrerror("negative row count in submatrix()");
    int64_t rows = 0, pointers = 0, first = 0;
    if (sub_overflows(src_row_hi, src_row_lo, rows) || add_overflows(rows, 1, rows) ||
        add_overflows(rows, 1, pointers) || sub_overflows(1, new_row_lo, first)) {
        nrerror("allocation failure in submatrix()");
    }
    double** view = take<double*>(pointers, first, 0, 0);
    if (!view) nrerror("allocation failure in submatrix()");
    // Each view row comes from the source's own row pointer, so the source's
    // rows need not follow one another (a view of a view).
    const int64_t shift = static_cast<int64_t>(static_cast<uint64_t>(src_col_lo) - static_cast<uint64_t>(new_col_lo));
    for (int64_t r = 0; r < rows; r++) view[new_row_lo + r] = shifted(src[src_row_lo + r], shift);
    return view;
}

double** convert_matrix(double* flat, int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi) {
    if (below_empty(row_lo, row_hi)) nrerror("negative row count in convert_matrix()");
    if (row_hi < row_lo) nrerror("empty row range in convert_matrix()");
    if (below_empty(col_lo, col_hi)) nrerror("negative column count in convert_matrix()");
    int64_t rows = 0, pointers = 0, first = 0;
    if (sub_overflows(row_hi, row_lo, rows) || add_overflows(rows, 1, rows) ||
        add_overflows(rows, 1, pointers) || sub_overflows(1, row_lo, first)) {
        nrerror("allocation failure in convert_matrix()");
    }
    double** m = take<double*>(pointers, first, 0, 0);
    if (!m) nrerror("allocation failure in convert_matrix()");
    // A column count too large to represent describes a run that cannot exist;
    // wrapping keeps the address arithmetic defined all the same.
    const int64_t cols = static_cast<int64_t>(static_cast<uint64_t>(col_hi) - static_cast<uint64_t>(col_lo) + 1u);
    m[row_lo] = shifted(flat, static_cast<int64_t>(0u - static_cast<uint64_t>(col_lo)));
    for (int64_t i = row_lo + 1; i <= row_hi; i++) m[i] = shifted(m[i - 1], cols);
    return m;
}

double*** f3tensor(int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi, int64_t dep_lo,
                   int64_t dep_hi) {
    if (below_empty(row_lo, row_hi)) nrerror("negative row count in f3tensor()");
    if (row_hi < row_lo) nrerror("empty row range in f3tensor()");
    if (below_empty(col_lo, col_hi)) nrerror("negative column count in f3tensor()");
    if (col_hi < col_lo) nrerror("empty column range in f3tensor()");
    if (below_empty(dep_lo, dep_hi)) nrerror("negative depth count in f3tensor()");

    int64_t rows = 0, row_pointers = 0, row_first = 0;
    if (sub_overflows(row_hi, row_lo, rows) || add_overflows(rows, 1, rows) ||
        add_overflows(rows, 1, row_pointers) || sub_overflows(1, row_lo, row_first)) {
        nrerror("allocation failure 1 in f3tensor()");
    }
    double*** t = take<double**>(row_pointers, row_first, 0, 0);
    if (!t) nrerror("allocation failure 1 in f3tensor()");

    int64_t cols = 0, cells = 0, col_pointers = 0, col_first = 0;
    double** columns = nullptr;
    if (!sub_overflows(col_hi, col_lo, cols) && !add_overflows(cols, 1, cols) &&
        !mul_overflows(rows, cols, cells) && !add_overflows(cells, 1, col_pointers) &&
        !sub_overflows(1, col_lo, col_first)) {
        columns = take<double*>(col_pointers, col_first, cols, rows - 1);
    }
    if (!columns) {
        // Given back so that a deferred report leaves nothing behind.
        give_back(t, row_lo);
        nrerror("allocation failure 2 in f3tensor()");
    }

    int64_t depth = 0, plane = 0, elements = 0, dep_first = 0;
    double* data = nullptr;
    if (!sub_overflows(dep_hi, dep_lo, depth) && !add_overflows(depth, 1, depth) &&
        !mul_overflows(cells, depth, elements) && !add_overflows(elements, 1, elements) &&
        !mul_overflows(cols, depth, plane) && !sub_overflows(1, dep_lo, dep_first)) {
        data = take<double>(elements, dep_first, depth, cells - 1);
    }
    if (!data) {
        give_back(columns, col_lo);
        give_back(t, row_lo);
        nrerror("allocation failure 3 in f3tensor()");
    }

    t[row_lo] = columns;
    t[row_lo][col_lo] = data;
    for (int64_t j = col_lo + 1; j <= col_hi; j++) t[row_lo][j] = t[row_lo][j - 1] + depth;
    for (int64_t i = row_lo + 1; i <= row_hi; i++) {
        t[i] = t[i - 1] + cols;
        t[i][col_lo] = t[i - 1][col_lo] + plane;
        for (int64_t j = col_lo + 1; j <= col_hi; j++) t[i][j] = t[i][j - 1] + depth;
    }
    return t;
}

void free_matrix(double** m, int64_t row_lo, int64_t, int64_t col_lo, int64_t) {
    free_offset_matrix(m, row_lo, col_lo);
}

void free_dmatrix(double** m, int64_t row_lo, int64_t, int64_t col_lo, int64_t) {
    free_offset_matrix(m, row_lo, col_lo);
}

void free_imatrix(int32_t** m, int64_t row_lo, int64_t, int64_t col_lo, int64_t) {
    free_offset_matrix(m, row_lo, col_lo);
}

void free_submatrix(double** b, int64_t row_lo, int64_t, int64_t, int64_t) { give_back(b, row_lo); }

void free_convert_matrix(double** b, int64_t row_lo, int64_t, int64_t, int64_t) { give_back(b, row_lo); }

void free_f3tensor(double*** t, int64_t row_lo, int64_t, int64_t col_lo, int64_t, int64_t dep_lo, int64_t) {
    give_back(t[row_lo][col_lo], dep_lo);
    give_back(t[row_lo], col_lo);
    give_back(t, row_lo);
}
