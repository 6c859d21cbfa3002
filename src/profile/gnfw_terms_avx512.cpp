// The true profile's panel sums on avx512; compiled for it alone, called by
// gnfw_panel_sums_on only on a CPU that has it.
#include "gnfw_terms.h"
#include "gnfw_terms_kernel.h"
#include "lanes_avx512.h"

namespace tarvolin {

void gnfw_panel_sums_avx512(const double* m, const double* h, const double* x, std::size_t panels, double e,
                         double* theta, double* outer, double* shells) {
    gtk::panel_sums<avx512_lanes>(m, h, x, panels, e, theta, outer, shells);
}

}  // namespace tarvolin
