// The compiled half of the Python package tarvolin: the accurate profile
// (gnfw_kappa, gnfw_mass, gnfw_deflection) and the table lookup over a
// memory-mapped table, as loops over flat float64 arrays that run with the GIL
// released. Broadcasting and the shape of the result are the Python side's
// business (tarvolin/_table.py); here every array is one-dimensional,
// contiguous and of one length.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <string>

#include "gnfw.h"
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
}
