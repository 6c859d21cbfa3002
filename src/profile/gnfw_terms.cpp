// The dispatch of the true profile's panel sums, and their portable form.
#include "gnfw_terms.h"

#include "gnfw_terms_kernel.h"
#include "lanes_portable.h"
#include "simd_versions.h"

namespace tarvolin {

namespace {

using panel_sums_fn = void (*)(const double* m, const double* h, const double* x, std::size_t panels, double e,
                               double* theta, double* outer, double* shells);

// Theta is stored for every panel and must not be null; a null outer or shells picks a kernel form
// that skips that sum's work.
void gnfw_panel_sums_portable(const double* m, const double* h, const double* x, std::size_t panels, double e,
                              double* theta, double* outer, double* shells) {
    gtk::panel_sums<portable_lanes>(m, h, x, panels, e, theta, outer, shells);
}

}  // namespace

// The count must be a multiple of 8: with 20 panels the second pass has 4 left, which makes 4 / 8
// = 0 eight-lane registers, so the last 4 sums would stay unwritten.
void gnfw_panel_sums_on(simd_path path, const double* m, const double* h, const double* x, std::size_t panels,
                        double e, double* theta, double* outer, double* shells) {
    // The entries share one signature, so the compiler would not notice two of them swapped.
    static constexpr simd_versions<panel_sums_fn> versions{gnfw_panel_sums_portable,
                                                           TARVOLIN_SIMD_UNIT(gnfw_panel_sums_avx2),
                                                           TARVOLIN_SIMD_UNIT(gnfw_panel_sums_avx512)};
    versions.on(path)(m, h, x, panels, e, theta, outer, shells);
}

}  // namespace tarvolin
