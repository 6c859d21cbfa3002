// The compiled half of the Python package tarvolin: the accurate profile
// (gnfw_kappa, gnfw_mass, gnfw_deflection), the table lookup over a
// memory-mapped table and the lens (gnfw_lens), as loops over flat float64
// arrays that run with the GIL released. Broadcasting and the shape of the
// result are the Python side's business (tarvolin/_table.py, _lens.py); here
// every array is one-dimensional, contiguous and of one length.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "gnfw.h"
#include "gnfw_lens.h"
#include "table_lookup.h"

using namespace tarvolin;

namespace py = pybind11;

namespace {

// Arguments are converted to contiguous float64 if they are not already; the
// output is written in place, so it must be one exactly.
using in_array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using out_array = py::array_t<double, py::array::c_style>;

struct flat_args {
    const double* x;
    const double* alpha;
    double* out;
    size_t n;
};

flat_args flat(const in_array& x, const in_array& alpha, out_array& out) {
    if (x.ndim() != 1 || alpha.ndim() != 1 || out.ndim() != 1) {
        throw py::value_error("x, alpha and out must be one-dimensional");
    }
    if (x.size() != alpha.size() || x.size() != out.size()) {
        throw py::value_error("x, alpha and out must have the same length");
    }
    return {x.data(), alpha.data(), out.mutable_data(), static_cast<size_t>(x.size())};
}

// out[i] = F(x[i], alpha[i]); returns the length, since no point is refused.
template <double (*F)(double, double)>
size_t accurate(const in_array& x, const in_array& alpha, out_array out) {
    const flat_args a = flat(x, alpha, out);
    py::gil_scoped_release unlocked;
    for (size_t i = 0; i < a.n; ++i) a.out[i] = F(a.x[i], a.alpha[i]);
    return a.n;
}

// A table_lookup over the records of a numpy array (a memmap of the file,
// headers first), which it keeps referenced: the mapping lives as long as
// the lookup.
class mapped_lookup {
public:
    explicit mapped_lookup(py::array records) : records_(std::move(records)), lookup_(over(records_)) {}

    using vector_form = size_t (table_lookup::*)(const double*, const double*, size_t, double*) const;

    template <vector_form F>
    size_t many(const in_array& x, const in_array& alpha, out_array out) const {
        const flat_args a = flat(x, alpha, out);
        py::gil_scoped_release unlocked;
        return (lookup_.*F)(a.x, a.alpha, a.n, a.out);
    }

    // Why the point is refused (empty when it is not).
    std::string explain(double x, double alpha) const {
        double value;
        return lookup_.explain(lookup_.kappa(x, alpha, value), x, alpha);
    }

    const table_lookup& lookup() const { return lookup_; }

private:
    static table_lookup over(const py::array& records) {
        if (records.ndim() != 1 || records.itemsize() != sizeof(table_record) ||
            !(records.flags() & py::array::c_style)) {
            throw py::type_error("the records must be a contiguous one-dimensional array of 32-byte records");
        }
        std::string error;
        std::optional<table_lookup> l = table_lookup::over(static_cast<const table_record*>(records.data()),
                                                           static_cast<size_t>(records.size()), error);
        if (!l) throw py::value_error(error);
        return std::move(*l);
    }

    py::array records_;  // declared first: initialised before lookup_, which reads it
    table_lookup lookup_;
};

// ---------------------------------------------------------------- the lens

// A gnfw_lens, accurate or (over a Lookup's table) fast. Every kernel takes
// flat float64 arrays x, y and one output array per component, all of one
// length, and returns the index of the first point without a value (NaN
// there), or the length.
class python_lens {
public:
    python_lens(double kappa_s, double r_s, double alpha, double q, double phi, double x0, double y0,
                const mapped_lookup* table) {
        const lens_parameters p{kappa_s, r_s, alpha, q, phi, x0, y0};
        std::string error;
        std::optional<gnfw_lens> l = table ? gnfw_lens::fast(p, table->lookup(), error) : gnfw_lens::accurate(p, error);
        if (!l) throw py::value_error(error);
        lens_.emplace(std::move(*l));
    }

    // out.<member>[i] for the wanted components, given in `arrays` in the
    // order of `members`.
    template <size_t N>
    size_t run(const in_array& x, const in_array& y, double* lens_outputs::*const (&members)[N],
               std::array<out_array, N>& arrays) const {
        if (x.ndim() != 1 || y.ndim() != 1 || x.size() != y.size()) {
            throw py::value_error("x and y must be one-dimensional and of the same length");
        }
        lens_outputs o;
        for (size_t k = 0; k < N; k++) {
            if (arrays[k].ndim() != 1 || arrays[k].size() != x.size()) {
                throw py::value_error("every output must be one-dimensional and as long as x");
            }
            o.*members[k] = arrays[k].mutable_data();
        }
        const double* px = x.data();
        const double* py = y.data();
        const size_t n = static_cast<size_t>(x.size());
        py::gil_scoped_release unlocked;
        return lens_->evaluate(px, py, n, o);
    }

    const gnfw_lens& lens() const { return *lens_; }

private:
    std::optional<gnfw_lens> lens_;
};

template <size_t N>
using lens_members = double* lens_outputs::*const[N];
constexpr lens_members<1> potential_members = {&lens_outputs::potential};
constexpr lens_members<2> deflection_members = {&lens_outputs::deflection_x, &lens_outputs::deflection_y};
constexpr lens_members<3> hessian_members = {&lens_outputs::psi_xx, &lens_outputs::psi_xy, &lens_outputs::psi_yy};
constexpr lens_members<1> convergence_members = {&lens_outputs::convergence};
constexpr lens_members<2> shear_members = {&lens_outputs::shear_1, &lens_outputs::shear_2};
constexpr lens_members<1> magnification_members = {&lens_outputs::magnification};

}  // namespace

PYBIND11_MODULE(_tarvolin, m) {
    m.doc() = "Compiled kernels of the tarvolin package: use the functions of tarvolin itself.";

    // kernel(x, alpha, out) -> number of points; x, alpha, out flat float64.
    m.def("kappa", &accurate<gnfw_kappa>, py::arg("x"), py::arg("alpha"), py::arg("out").noconvert());
    m.def("mass", &accurate<gnfw_mass>, py::arg("x"), py::arg("alpha"), py::arg("out").noconvert());
    m.def("deflection", &accurate<gnfw_deflection>, py::arg("x"), py::arg("alpha"),
          py::arg("out").noconvert());

    py::class_<mapped_lookup>(m, "Lookup")
        .def(py::init<py::array>(), py::arg("records"))
        // kernel(x, alpha, out) -> index of the first refused point, or the length.
        .def("kappa", &mapped_lookup::many<&table_lookup::kappa>, py::arg("x"), py::arg("alpha"),
             py::arg("out").noconvert())
        .def("mass", &mapped_lookup::many<&table_lookup::mass>, py::arg("x"), py::arg("alpha"),
             py::arg("out").noconvert())
        .def("deflection", &mapped_lookup::many<&table_lookup::deflection>, py::arg("x"), py::arg("alpha"),
             py::arg("out").noconvert())
        .def("explain", &mapped_lookup::explain, py::arg("x"), py::arg("alpha"))
        .def_property_readonly("alpha_min", [](const mapped_lookup& l) { return l.lookup().alpha_min(); })
        .def_property_readonly("alpha_max", [](const mapped_lookup& l) { return l.lookup().alpha_max(); })
        .def_property_readonly("x_min", [](const mapped_lookup& l) { return l.lookup().x_min(); })
        .def_property_readonly("x_max", [](const mapped_lookup& l) { return l.lookup().x_max(); });

    // Lens(kappa_s, r_s, alpha, q, phi, x0, y0, table) with table a Lookup or
    // None; ValueError names a parameter the way cannot take.
    py::class_<python_lens>(m, "Lens")
        .def(py::init<double, double, double, double, double, double, double, const mapped_lookup*>(),
             py::arg("kappa_s"), py::arg("r_s"), py::arg("alpha"), py::arg("q"), py::arg("phi"), py::arg("x0"),
             py::arg("y0"), py::arg("table").none(true))
        .def("potential", [](const python_lens& l, const in_array& x, const in_array& y, out_array psi) {
            std::array<out_array, 1> a{psi};
            return l.run(x, y, potential_members, a);
        }, py::arg("x"), py::arg("y"), py::arg("psi").noconvert())
        .def("deflection", [](const python_lens& l, const in_array& x, const in_array& y, out_array ax, out_array ay) {
            std::array<out_array, 2> a{ax, ay};
            return l.run(x, y, deflection_members, a);
        }, py::arg("x"), py::arg("y"), py::arg("ax").noconvert(), py::arg("ay").noconvert())
        .def("hessian", [](const python_lens& l, const in_array& x, const in_array& y, out_array xx, out_array xy,
                           out_array yy) {
            std::array<out_array, 3> a{xx, xy, yy};
            return l.run(x, y, hessian_members, a);
        }, py::arg("x"), py::arg("y"), py::arg("xx").noconvert(), py::arg("xy").noconvert(), py::arg("yy").noconvert())
        .def("convergence", [](const python_lens& l, const in_array& x, const in_array& y, out_array k) {
            std::array<out_array, 1> a{k};
            return l.run(x, y, convergence_members, a);
        }, py::arg("x"), py::arg("y"), py::arg("k").noconvert())
        .def("shear", [](const python_lens& l, const in_array& x, const in_array& y, out_array g1, out_array g2) {
            std::array<out_array, 2> a{g1, g2};
            return l.run(x, y, shear_members, a);
        }, py::arg("x"), py::arg("y"), py::arg("g1").noconvert(), py::arg("g2").noconvert())
        .def("magnification", [](const python_lens& l, const in_array& x, const in_array& y, out_array mu) {
            std::array<out_array, 1> a{mu};
            return l.run(x, y, magnification_members, a);
        }, py::arg("x"), py::arg("y"), py::arg("mu").noconvert())
        .def_property_readonly("is_fast", [](const python_lens& l) { return l.lens().is_fast(); });
}
