// The true profile's panel sums on avx2; compiled for it alone, called by
// gnfw_panel_sums_on only on a CPU that has it.
#include "gnfw_terms.h"
#include "gnfw_terms_kernel.h"
#include "lanes_avx2.h"

namespace tarvolin {

void gnfw_panel_sums_avx2(const double* m, const double* h, const double* x, std::size_t panels, double e,
                         double* theta, double* outer, double* shells) {
    gtk::panel_sums<avx2_lanes>(m, h, x, panels, e, theta, outer, shells);
}

}  // namespace tarvolin
