// The true profile's integrands on avx2; compiled for it alone, called by
// gnfw_terms_on only on a CPU that has it.
#include "gnfw_terms.h"
#include "gnfw_terms_kernel.h"
#include "lanes_avx2.h"

namespace tarvolin {

void gnfw_terms_avx2(const double* t, std::size_t n, double x, double e, double* f_theta, double* f_outer) {
    gtk::gnfw_terms<avx2_lanes>(t, n, x, e, f_theta, f_outer);
}

}  // namespace tarvolin
