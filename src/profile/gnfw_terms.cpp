// The dispatch of the true profile's integrands, and their portable form.
#include "gnfw_terms.h"

#include "gnfw_terms_kernel.h"
#include "lanes_portable.h"

namespace tarvolin {

void gnfw_terms_on(math_path path, const double* t, const double* x, std::size_t n, double e, double* f_theta,
                   double* f_outer) {
#if defined(__x86_64__) && defined(TARVOLIN_VECTOR_MATH_X86)
    if (math_path_available(path)) {
        if (path == math_path::avx512) return gnfw_terms_avx512(t, x, n, e, f_theta, f_outer);
        if (path == math_path::avx2) return gnfw_terms_avx2(t, x, n, e, f_theta, f_outer);
    }
#else
    (void)path;
#endif
    gtk::gnfw_terms<portable_lanes>(t, x, n, e, f_theta, f_outer);
}

}  // namespace tarvolin
