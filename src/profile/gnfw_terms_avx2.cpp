// The true profile's integrands on avx2; compiled for it alone, called by
// gnfw_terms_on only on a CPU that has it.
#include "gnfw_terms.h"
#include "gnfw_terms_kernel.h"
#include "lanes_avx2.h"

namespace tarvolin {

void gnfw_terms_avx2(const double* t, const double* x, std::size_t n, double e, double* f_theta, double* f_outer) {
    gtk::gnfw_terms<avx2_lanes>(t, x, n, e, f_theta, f_outer);
}

}  // namespace tarvolin
