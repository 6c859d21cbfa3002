// The dispatch of the true profile's panel sums, and their portable form.
#include "gnfw_terms.h"

#include "gnfw_terms_kernel.h"
#include "lanes_portable.h"

namespace tarvolin {

void gnfw_panel_sums_on(math_path path, const double* m, const double* h, const double* x, std::size_t panels,
                        double e, double* theta, double* outer, double* shells) {
#if defined(__x86_64__) && defined(TARVOLIN_VECTOR_MATH_X86)
    if (math_path_available(path)) {
        if (path == math_path::avx512) return gnfw_panel_sums_avx512(m, h, x, panels, e, theta, outer, shells);
        if (path == math_path::avx2) return gnfw_panel_sums_avx2(m, h, x, panels, e, theta, outer, shells);
    }
#else
    (void)path;
#endif
    gtk::panel_sums<portable_lanes>(m, h, x, panels, e, theta, outer, shells);
}

}  // namespace tarvolin
