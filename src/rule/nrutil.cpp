// Fatal error report and offset arrays.
//
// An offset array of n elements sits in a heap block of n + 1 elements whose
// element 0 is spare; the handle is the block's start moved by 1 - lo, so that
// handle[k] is block element k - lo + 1. The request is that block and nothing
// more, whatever the bounds. When lo > 1 the handle lies ahead of the block,
// and when hi < -1 beyond its end; pointer arithmetic may not leave its array,
// so handles (and a matrix's row pointers, a tensor's row and column pointers)
// are formed as addresses: unsigned, wrapping integer arithmetic on uintptr_t,
// whose conversion back to a pointer is implementation-defined but never
// undefined. The library itself reaches the blocks through their starts only.
//
// Every size is computed in checked signed 64-bit arithmetic; a size that does
// not fit is reported as a refusal of the request it belongs to.
#include "nrutil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tarvolin {

namespace {

// Set on threads whose fatal errors are raised as nr_fatal_error.
thread_local bool deferred = false;

// The flag whose setting makes integrations on this thread give up.
thread_local const std::atomic<int>* stop_flag = nullptr;

bool add_overflows(int64_t a, int64_t b, int64_t& out) { return __builtin_add_overflow(a, b, &out); }
bool sub_overflows(int64_t a, int64_t b, int64_t& out) { return __builtin_sub_overflow(a, b, &out); }
bool mul_overflows(int64_t a, int64_t b, int64_t& out) { return __builtin_mul_overflow(a, b, &out); }

// True when lo..hi ends more than one index below its start, which leaves no
// sensible count. hi < lo makes lo - 1 representable.
bool below_empty(int64_t lo, int64_t hi) { return hi < lo && hi != lo - 1; }

// p moved by `by` elements (modulo 2^64), as an address.
template <typename T>
T* moved(T* p, uint64_t by) {
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(by) * sizeof(T));
}

// The handle of a block whose first index is lo (the block's start moved by
// 1 - lo), and the block's start back from its handle (moved by lo - 1).
template <typename T>
T* handle_of(T* block, int64_t lo) {
    return moved(block, 1u - static_cast<uint64_t>(lo));
}
template <typename T>
T* block_of(T* handle, int64_t lo) {
    return moved(handle, static_cast<uint64_t>(lo) - 1u);
}

// Requests a block of `count` elements (count >= 1). Returns null when its
// byte count does not fit or the heap refuses it.
template <typename T>
T* take(int64_t count) {
    int64_t bytes = 0;
    if (mul_overflows(count, static_cast<int64_t>(sizeof(T)), bytes)) return nullptr;
    return static_cast<T*>(std::malloc(static_cast<size_t>(bytes)));
}

// Releases the block behind a handle whose first index is lo.
template <typename T>
void give_back(T* handle, int64_t lo) {
    std::free(block_of(handle, lo));
}

// Handle of an offset vector: block of hi - lo + 2 elements.
template <typename T>
T* offset_vector(int64_t lo, int64_t hi, const char* refused, const char* negative) {
    if (below_empty(lo, hi)) nrerror(negative);
    int64_t count = 0;
    if (sub_overflows(hi, lo, count) || add_overflows(count, 2, count)) nrerror(refused);
    T* block = take<T>(count);
    if (!block) nrerror(refused);
    return handle_of(block, lo);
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

    int64_t rows = 0, pointers = 0;
    if (sub_overflows(row_hi, row_lo, rows) || add_overflows(rows, 1, rows) || add_overflows(rows, 1, pointers)) {
        nrerror("allocation failure 1 in matrix()");
    }
    T** row_block = take<T*>(pointers);
    if (!row_block) nrerror("allocation failure 1 in matrix()");

    int64_t cols = 0, elements = 0;
    T* data = nullptr;
    if (!sub_overflows(col_hi, col_lo, cols) && !add_overflows(cols, 1, cols) &&
        !mul_overflows(rows, cols, elements) && !add_overflows(elements, 1, elements)) {
        data = take<T>(elements);
    }
    if (!data) {
        // Given back so that a deferred report leaves nothing behind.
        std::free(row_block);
        nrerror("allocation failure 2 in matrix()");
    }

    // Entry 1 + r of the row-pointer block is m[row_lo + r].
    row_block[1] = handle_of(data, col_lo);
    for (int64_t r = 2; r <= rows; r++) row_block[r] = moved(row_block[r - 1], static_cast<uint64_t>(cols));
    return handle_of(row_block, row_lo);
}

template <typename T>
void free_offset_matrix(T** m, int64_t row_lo, int64_t col_lo) {
    T** row_block = block_of(m, row_lo);
    give_back(row_block[1], col_lo);
    std::free(row_block);
}

// A view's row pointers lead into doubles owned by the caller, shifted by a
// column offset the caller chose, so they are addresses like the handles.
double* shifted(double* p, int64_t by) { return moved(p, static_cast<uint64_t>(by)); }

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

const std::atomic<int>* nrerror_stop_when(const std::atomic<int>* flag) {
    const std::atomic<int>* was = stop_flag;
    stop_flag = flag;
    return was;
}

void nrerror_if_stopped() {
    if (deferred && stop_flag && stop_flag->load(std::memory_order_relaxed) != 0) nrerror("integration stopped");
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
    int64_t rows = 0, pointers = 0;
    if (sub_overflows(src_row_hi, src_row_lo, rows) || add_overflows(rows, 1, rows) ||
        add_overflows(rows, 1, pointers)) {
        nrerror("allocation failure in submatrix()");
    }
    double** block = take<double*>(pointers);
    if (!block) nrerror("allocation failure in submatrix()");
    // Each view row comes from the source's own row pointer, so the source's
    // rows need not follow one another (a view of a view).
    const int64_t shift = static_cast<int64_t>(static_cast<uint64_t>(src_col_lo) - static_cast<uint64_t>(new_col_lo));
    for (int64_t r = 0; r < rows; r++) block[1 + r] = shifted(src[src_row_lo + r], shift);
    return handle_of(block, new_row_lo);
}

double** convert_matrix(double* flat, int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi) {
    if (below_empty(row_lo, row_hi)) nrerror("negative row count in convert_matrix()");
    if (row_hi < row_lo) nrerror("empty row range in convert_matrix()");
    if (below_empty(col_lo, col_hi)) nrerror("negative column count in convert_matrix()");
    int64_t rows = 0, pointers = 0;
    if (sub_overflows(row_hi, row_lo, rows) || add_overflows(rows, 1, rows) || add_overflows(rows, 1, pointers)) {
        nrerror("allocation failure in convert_matrix()");
    }
    double** block = take<double*>(pointers);
    if (!block) nrerror("allocation failure in convert_matrix()");
    // A column count too large to represent describes a run that cannot exist;
    // wrapping keeps the address arithmetic defined all the same.
    const int64_t cols = static_cast<int64_t>(static_cast<uint64_t>(col_hi) - static_cast<uint64_t>(col_lo) + 1u);
    block[1] = shifted(flat, static_cast<int64_t>(0u - static_cast<uint64_t>(col_lo)));
    for (int64_t r = 2; r <= rows; r++) block[r] = shifted(block[r - 1], cols);
    return handle_of(block, row_lo);
}

double*** f3tensor(int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi, int64_t dep_lo,
                   int64_t dep_hi) {
    if (below_empty(row_lo, row_hi)) nrerror("negative row count in f3tensor()");
    if (row_hi < row_lo) nrerror("empty row range in f3tensor()");
    if (below_empty(col_lo, col_hi)) nrerror("negative column count in f3tensor()");
    if (col_hi < col_lo) nrerror("empty column range in f3tensor()");
    if (below_empty(dep_lo, dep_hi)) nrerror("negative depth count in f3tensor()");

    int64_t rows = 0, row_pointers = 0;
    if (sub_overflows(row_hi, row_lo, rows) || add_overflows(rows, 1, rows) || add_overflows(rows, 1, row_pointers)) {
        nrerror("allocation failure 1 in f3tensor()");
    }
    double*** row_block = take<double**>(row_pointers);
    if (!row_block) nrerror("allocation failure 1 in f3tensor()");

    int64_t cols = 0, cells = 0, col_pointers = 0;
    double** col_block = nullptr;
    if (!sub_overflows(col_hi, col_lo, cols) && !add_overflows(cols, 1, cols) &&
        !mul_overflows(rows, cols, cells) && !add_overflows(cells, 1, col_pointers)) {
        col_block = take<double*>(col_pointers);
    }
    if (!col_block) {
        // Given back so that a deferred report leaves nothing behind.
        std::free(row_block);
        nrerror("allocation failure 2 in f3tensor()");
    }

    int64_t depth = 0, plane = 0, elements = 0;
    double* data = nullptr;
    if (!sub_overflows(dep_hi, dep_lo, depth) && !add_overflows(depth, 1, depth) &&
        !mul_overflows(cells, depth, elements) && !add_overflows(elements, 1, elements) &&
        !mul_overflows(cols, depth, plane)) {
        data = take<double>(elements);
    }
    if (!data) {
        std::free(col_block);
        std::free(row_block);
        nrerror("allocation failure 3 in f3tensor()");
    }

    // Entry 1 + r of the row-pointer block is t[row_lo + r]; entry
    // 1 + r * cols + c of the column-pointer block is t[row_lo + r][col_lo + c].
    const uint64_t col_step = static_cast<uint64_t>(cols), dep_step = static_cast<uint64_t>(depth);
    row_block[1] = handle_of(col_block, col_lo);
    col_block[1] = handle_of(data, dep_lo);
    for (int64_t c = 1; c < cols; c++) col_block[1 + c] = moved(col_block[c], dep_step);
    for (int64_t r = 1; r < rows; r++) {
        row_block[1 + r] = moved(row_block[r], col_step);
        double** row = col_block + 1 + r * cols;
        row[0] = moved(row[-cols], static_cast<uint64_t>(plane));
        for (int64_t c = 1; c < cols; c++) row[c] = moved(row[c - 1], dep_step);
    }
    return handle_of(row_block, row_lo);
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
    double*** row_block = block_of(t, row_lo);
    double** col_block = block_of(row_block[1], col_lo);
    give_back(col_block[1], dep_lo);
    std::free(col_block);
    std::free(row_block);
}

}  // namespace tarvolin
