// Fatal numerical errors and offset arrays.
//
// An offset array is handed out as a plain pointer that the caller indexes
// directly by the index range it asked for (lower bound of either sign, most
// often 1). Every heap block behind it holds one spare element ahead of the
// first index. Bounds are recorded nowhere: the caller keeps them and passes the
// same lower bounds to the matching free_ routine. Elements are not initialised.
// An allocator never returns a null handle: a refused request ends the process
// through nrerror.
#ifndef TARVOLIN_NRUTIL_H
#define TARVOLIN_NRUTIL_H

#include <atomic>
#include <cstdint>
#include <string>

namespace tarvolin {

// Writes the three-line fatal report to standard error and ends the process
// with exit status 1 (streams are flushed and closed on the way out).
[[noreturn]] void nrerror(const char* error_text);

// Thrown by nrerror, in place of the report and the exit, on a thread that has
// deferred its fatal errors. The generator's worker threads defer them so that
// the report comes only after every earlier table record has been written.
struct nr_fatal_error {
    std::string text;
};

// Sets whether nrerror on the calling thread throws nr_fatal_error (true) or
// reports and exits (false, the default). Returns the previous setting.
bool nrerror_defer(bool on);

// Lets integrations on the calling thread give up once *flag is non-zero: the
// integrators call nrerror_if_stopped between their stages and now and then
// within a long one, and it raises "integration stopped" through nrerror.
// Only on a thread that defers its fatal errors, so that the stop takes the
// deferred route to the caller; nothing an integration computes changes.
// Null (the default): never. Returns the previous flag.
const std::atomic<int>* nrerror_stop_when(const std::atomic<int>* flag);
void nrerror_if_stopped();

double* vector(int64_t lo, int64_t hi);
int32_t* ivector(int64_t lo, int64_t hi);
unsigned char* cvector(int64_t lo, int64_t hi);
int64_t* lvector(int64_t lo, int64_t hi);
double* dvector(int64_t lo, int64_t hi);

void free_vector(double* v, int64_t lo, int64_t hi);
void free_ivector(int32_t* v, int64_t lo, int64_t hi);
void free_cvector(unsigned char* v, int64_t lo, int64_t hi);
void free_lvector(int64_t* v, int64_t lo, int64_t hi);
void free_dvector(double* v, int64_t lo, int64_t hi);

double** matrix(int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi);
double** dmatrix(int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi);
int32_t** imatrix(int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi);
double** submatrix(double** src, int64_t src_row_lo, int64_t src_row_hi,
                   int64_t src_col_lo, int64_t src_col_hi,
                   int64_t new_row_lo, int64_t new_col_lo);
double** convert_matrix(double* flat, int64_t row_lo, int64_t row_hi,
                        int64_t col_lo, int64_t col_hi);
double*** f3tensor(int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi,
                   int64_t dep_lo, int64_t dep_hi);

void free_matrix(double** m, int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi);
void free_dmatrix(double** m, int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi);
void free_imatrix(int32_t** m, int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi);
void free_submatrix(double** b, int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi);
void free_convert_matrix(double** b, int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi);
void free_f3tensor(double*** t, int64_t row_lo, int64_t row_hi, int64_t col_lo, int64_t col_hi,
                   int64_t dep_lo, int64_t dep_hi);

}  // namespace tarvolin

#endif
