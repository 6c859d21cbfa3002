// The true profile's integrands on avx512; compiled for it alone, called by
// gnfw_terms_on only on a CPU that has it.
#include "gnfw_terms.h"
#include "gnfw_terms_kernel.h"
#include "lanes_avx512.h"

namespace tarvolin {

void gnfw_terms_avx512(const double* t, const double* x, std::size_t n, double e, double* f_theta, double* f_outer) {
    gtk::gnfw_terms<avx512_lanes>(t, x, n, e, f_theta, f_outer);
}

}  // namespace tarvolin
