// What the C++ lens computes, for the Python package's lens tests to compare
// with bit for bit:
//
//   lens_reference [TABLE]   stdin lines "kappa_s r_s alpha q phi x0 y0 x y";
//                            prints psi, deflection x and y, psi_xx, psi_xy,
//                            psi_yy, convergence, shear 1 and 2 and the
//                            magnification with %a (the fast way over TABLE
//                            when it is given), or "refused MESSAGE"
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gnfw_lens.h"
#include "read_bin.h"
#include "table_lookup.h"

using namespace tarvolin;

int main(int argc, char** argv) {
    std::optional<table_lookup> table;
    if (argc == 2) {
        std::vector<table_record> records;
        if (read_bin_path(argv[1], records) < 0) return 1;
        std::string error;
        table = table_lookup::of(std::move(records), error);
        if (!table) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: lens_reference [TABLE]\n");
        return 2;
    }
    lens_parameters p;
    double x, y;
    while (std::scanf("%lf %lf %lf %lf %lf %lf %lf %lf %lf", &p.kappa_s, &p.r_s, &p.alpha, &p.q, &p.phi, &p.x0, &p.y0,
                      &x, &y) == 9) {
        std::string error;
        std::optional<gnfw_lens> l = table ? gnfw_lens::fast(p, *table, error) : gnfw_lens::accurate(p, error);
        if (!l) {
            std::printf("refused %s\n", error.c_str());
            continue;
        }
        double v[10];
        lens_outputs o;
        o.potential = &v[0];
        o.deflection_x = &v[1];
        o.deflection_y = &v[2];
        o.psi_xx = &v[3];
        o.psi_xy = &v[4];
        o.psi_yy = &v[5];
        o.convergence = &v[6];
        o.shear_1 = &v[7];
        o.shear_2 = &v[8];
        o.magnification = &v[9];
        l->evaluate(&x, &y, 1, o);
        for (int k = 0; k < 10; k++) std::printf(k ? " %a" : "%a", v[k]);
        std::printf("\n");
    }
    return 0;
}
