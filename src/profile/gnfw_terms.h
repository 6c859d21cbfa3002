// The true profile's quadrature sums over a batch of panels, through the
// vector math (every path the same bits). Panel p has centre m[p], half-width
// h[p] and radius x[p]; its nodes are t = m - h z and m + h z for each node z
// of the rule below (largest first), and with s = sin t, c = cos t,
// u = x + s, v = 1 / u and r = x v, its sums, taken node by node in that order
// from 0, are
//   theta[p] = sum of w ((s v) r^e),   outer[p] = sum of w ((tan(t/2) c) (r r^e)),
// each operation rounded as written, tan(t/2) = s / (1 + c). One panel's sums
// are those of the same panel in any batch, at any place. The nodes lie in
// [0, pi/2]; outer may be null; the count is a multiple of
// gnfw_panels_width (the caller pads its arrays). gnfw.cpp uses them.
#ifndef TARVOLIN_GNFW_TERMS_H
#define TARVOLIN_GNFW_TERMS_H

#include <cstddef>

#include "vector_math.h"

namespace tarvolin {

// Gauss-Legendre rule of 12 nodes on [-1, 1]: the positive nodes z and their
// weights; each z stands for the pair -z, +z.
// tests/profile/gnfw_reference.py --nodes 12
struct gnfw_rule_node {
    double z, w;
};
constexpr gnfw_rule_node gnfw_rule[] = {
    {0x1.f68f1d8e42e81p-1, 0x1.8275d9dea6d8fp-5},  // 0.98156063424671924, 0.047175336386511828
    {0x1.cee874ffb88b4p-1, 0x1.b60602bce6181p-4},  // 0.90411725637047491, 0.10693932599531843
    {0x1.8a30aeed88f36p-1, 0x1.47d7258f22d8fp-3},  // 0.76990267419430469, 0.16007832854334622
    {0x1.2cb4f05c077f9p-1, 0x1.a0163e6b1ab72p-3},  // 0.58731795428661748, 0.20316742672306592
    {0x1.78a8d20a8b19dp-2, 0x1.de3155c256ab5p-3},  // 0.36783149899818018, 0.23349253653835481
    {0x1.007a5f8f630e4p-3, 0x1.fe40ce6d4f025p-3},  // 0.12523340851146891, 0.24914704581340277
};

constexpr std::size_t gnfw_panels_width = 8;  // the widest register's lanes

void gnfw_panel_sums_on(math_path path, const double* m, const double* h, const double* x, std::size_t panels,
                        double e, double* theta, double* outer);

// Per instruction set, compiled for it; gnfw_panel_sums_on calls each only on
// a CPU that has its features.
void gnfw_panel_sums_avx2(const double* m, const double* h, const double* x, std::size_t panels, double e,
                          double* theta, double* outer);
void gnfw_panel_sums_avx512(const double* m, const double* h, const double* x, std::size_t panels, double e,
                            double* theta, double* outer);

}  // namespace tarvolin

#endif
