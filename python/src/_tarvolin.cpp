// The compiled half of the Python package tarvolin: the accurate profile
// (gnfw_kappa, gnfw_mass, gnfw_deflection), the table lookup over a
// memory-mapped table and the lens (gnfw_lens), as loops over flat float64
// arrays. The profile and the lookup run in chunks (chunks.h): on several
// threads with the GIL released, and stopped by Ctrl-C between chunks; the
// lens runs with the GIL released. Broadcasting and the shape of the result
// are the Python side's business (tarvolin/_table.py, _lens.py); here an
// argument is a one-dimensional contiguous array either of the output's length
// or, for the profile and the lookup, of one element, which then stands for
// every point (a scalar is never copied into a full array).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chunks.h"
#include "dump.h"
#include "gnfw.h"
#include "gnfw_lens.h"
#include "table_lookup.h"
#include "tabulated_lens.h"

using namespace tarvolin;

namespace py = pybind11;

namespace {

// Arguments are converted to contiguous float64 if they are not already; the
// output is written in place, so it must be one exactly.
using in_array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using out_array = py::array_t<double, py::array::c_style>;

// Points per chunk: a few milliseconds of work on one core, so that Ctrl-C is
// honoured at once and a thread's start costs nothing beside its work.
constexpr size_t accurate_chunk = 1024;   // about 2.5 us a point
constexpr size_t lookup_chunk = 16384;    // about 0.05 us a point

// One argument: point i reads data[i * step], step 0 for a broadcast scalar.
struct input {
    const double* data;
    size_t step;
    double at(size_t i) const { return data[i * step]; }
    // Points [begin, end) as a contiguous run: the array itself, or the
    // scalar written over `scratch`.
    const double* run(size_t begin, size_t end, double* scratch) const {
        if (step) return data + begin;
        std::fill(scratch, scratch + (end - begin), data[0]);
        return scratch;
    }
};

struct flat_args {
    input x, alpha;
    double* out;
    size_t n;
};

flat_args flat(const in_array& x, const in_array& alpha, out_array& out) {
    if (x.ndim() != 1 || alpha.ndim() != 1 || out.ndim() != 1) {
        throw py::value_error("x, alpha and out must be one-dimensional");
    }
    const size_t n = static_cast<size_t>(out.size());
    auto one = [n](const in_array& a, const char* name) {
        const size_t size = static_cast<size_t>(a.size());
        if (size != n && size != 1) {
            throw py::value_error(std::string(name) + " must have the length of out, or one element");
        }
        return input{a.data(), size == 1 ? size_t{0} : size_t{1}};
    };
    return {one(x, "x"), one(alpha, "alpha"), out.mutable_data(), n};
}

// out[i] = F(x[i], alpha[i]) on `threads` threads; returns the length, since
// no point is refused.
template <double (*F)(double, double)>
size_t accurate(const in_array& x, const in_array& alpha, out_array out, unsigned threads) {
    const flat_args a = flat(x, alpha, out);
    auto work = [&a](size_t begin, size_t end, double*) {
        for (size_t i = begin; i < end; ++i) a.out[i] = F(a.x.at(i), a.alpha.at(i));
    };
    python::chunk_run(a.n, accurate_chunk).run(threads, work);
    return a.n;
}

// The problems that make a table inconsistent, by the dump's rule (one
// sentence each, none for a sound table), over the headers and the node
// records they announce; `file_bytes` is the file's size.
std::vector<std::string> table_problems(const py::array& records, uint64_t file_bytes) {
    if (records.ndim() != 1 || records.itemsize() != sizeof(table_record) ||
        !(records.flags() & py::array::c_style)) {
        throw py::type_error("the records must be a contiguous one-dimensional array of 32-byte records");
    }
    dump_table t;
    t.file_size = file_bytes;
    t.records.resize(static_cast<size_t>(records.size()));
    std::memcpy(t.records.data(), records.data(), t.records.size() * sizeof(table_record));
    return summarise(t).problems;
}

// A table_lookup over the records of a numpy array (a memmap of the file,
// headers first), which it keeps referenced: the mapping lives as long as
// the lookup.
class mapped_lookup {
public:
    explicit mapped_lookup(py::array records) : records_(std::move(records)), lookup_(over(records_)) {}

    using vector_form = size_t (table_lookup::*)(const double*, const double*, size_t, double*) const;

    // out[i] for every point, NaN where the lookup refuses one; returns the
    // index of the first refused point, or the length. With `stop_at_first`
    // the points after the first refused one may be left unwritten.
    template <vector_form F>
    size_t many(const in_array& x, const in_array& alpha, out_array out, unsigned threads,
                bool stop_at_first) const {
        const flat_args a = flat(x, alpha, out);
        python::chunk_run run(a.n, lookup_chunk);
        const table_lookup& l = lookup_;
        auto work = [&a, &l, &run](size_t begin, size_t end, double* scratch) {
            const size_t count = end - begin;
            const size_t refused = (l.*F)(a.x.run(begin, end, scratch), a.alpha.run(begin, end, scratch + lookup_chunk),
                                          count, a.out + begin);
            if (refused < count) run.refuse(begin + refused);
        };
        run.run(threads, work, stop_at_first);
        return run.first_refused();
    }

    // Why the point is refused for the quantity (empty when it is not).
    std::string explain(const std::string& quantity, double x, double alpha) const {
        double value;
        lookup_status s;
        if (quantity == "kappa") {
            s = lookup_.kappa(x, alpha, value);
        } else if (quantity == "mass") {
            s = lookup_.mass(x, alpha, value);
        } else if (quantity == "deflection") {
            s = lookup_.deflection(x, alpha, value);
        } else {
            throw py::value_error("the quantity is kappa, mass or deflection");
        }
        return lookup_.explain(s, x, alpha);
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

// ---------------------------------------------------------------- the tabulated lens

// A tabulated_lens built from a Lens's gnfw_lens (and, for the fast way, the
// Lookup it was built from); its kernels take what the Lens's take.
class python_tabulated {
public:
    python_tabulated(const python_lens& lens, const mapped_lookup* table) {
        std::string error;
        std::optional<tabulated_lens> t;
        {
            py::gil_scoped_release unlocked;
            t = tabulated_lens::of(lens.lens(), table ? &table->lookup() : nullptr, error);
        }
        if (!t) throw py::value_error(error);
        lens_.emplace(std::move(*t));
    }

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

    const tabulated_lens& lens() const { return *lens_; }

private:
    std::optional<tabulated_lens> lens_;
};

template <size_t N>
void def_kernel(py::class_<python_tabulated>& c, const char* name, const lens_members<N>& members) {
    c.def(name, [&members](const python_tabulated& l, const in_array& x, const in_array& y, py::args outs) {
        if (outs.size() != N) throw py::value_error("one output array per component");
        std::array<out_array, N> a;
        for (size_t k = 0; k < N; k++) {
            // Written in place: a copy made by a conversion would be lost.
            if (!py::isinstance<out_array>(outs[k])) throw py::type_error("every output must be a C-contiguous float64 array");
            a[k] = outs[k].cast<out_array>();
        }
        return l.run(x, y, members, a);
    }, py::arg("x"), py::arg("y"));
}

void bind_tabulated(py::module_& m) {
    // TabulatedLens(lens, table): table the Lookup of a fast lens, or None.
    py::class_<python_tabulated> c(m, "TabulatedLens");
    c.def(py::init<const python_lens&, const mapped_lookup*>(), py::arg("lens"), py::arg("table").none(true));
    def_kernel(c, "potential", potential_members);
    def_kernel(c, "deflection", deflection_members);
    def_kernel(c, "hessian", hessian_members);
    def_kernel(c, "convergence", convergence_members);
    def_kernel(c, "shear", shear_members);
    def_kernel(c, "magnification", magnification_members);
    c.def("tabulates", [](const python_tabulated& l, double x, double y) { return l.lens().tabulates(x, y); });
    c.def_property_readonly("summary", [](const python_tabulated& l) {
        const tabulated_summary& s = l.lens().summary();
        py::dict d;
        d["radial_nodes"] = s.radial_nodes;
        d["angle_nodes"] = s.angle_nodes;
        d["cells"] = s.cells;
        d["cells_given_back"] = s.cells_given_back;
        d["bytes"] = s.bytes;
        d["potential_error"] = s.potential_error;
        d["deflection_error"] = s.deflection_error;
        d["hessian_error"] = s.hessian_error;
        return d;
    });
}

}  // namespace

PYBIND11_MODULE(_tarvolin, m) {
    m.doc() = "Compiled kernels of the tarvolin package: use the functions of tarvolin itself.";
    // The project's version, from its CMakeLists.txt: one source for the
    // build tree, an installed copy and a pip install alike.
    m.attr("__version__") = TARVOLIN_VERSION;

    // kernel(x, alpha, out, threads) -> number of points; x, alpha, out flat float64.
    m.def("kappa", &accurate<gnfw_kappa>, py::arg("x"), py::arg("alpha"), py::arg("out").noconvert(),
          py::arg("threads") = 1);
    m.def("mass", &accurate<gnfw_mass>, py::arg("x"), py::arg("alpha"), py::arg("out").noconvert(),
          py::arg("threads") = 1);
    m.def("deflection", &accurate<gnfw_deflection>, py::arg("x"), py::arg("alpha"), py::arg("out").noconvert(),
          py::arg("threads") = 1);
    m.def("table_problems", &table_problems, py::arg("records"), py::arg("file_bytes"));

    py::class_<mapped_lookup>(m, "Lookup")
        .def(py::init<py::array>(), py::arg("records"))
        // kernel(x, alpha, out, threads, stop_at_first) -> index of the first
        // refused point, or the length.
        .def("kappa", &mapped_lookup::many<&table_lookup::kappa>, py::arg("x"), py::arg("alpha"),
             py::arg("out").noconvert(), py::arg("threads") = 1, py::arg("stop_at_first") = false)
        .def("mass", &mapped_lookup::many<&table_lookup::mass>, py::arg("x"), py::arg("alpha"),
             py::arg("out").noconvert(), py::arg("threads") = 1, py::arg("stop_at_first") = false)
        .def("deflection", &mapped_lookup::many<&table_lookup::deflection>, py::arg("x"), py::arg("alpha"),
             py::arg("out").noconvert(), py::arg("threads") = 1, py::arg("stop_at_first") = false)
        .def("explain", &mapped_lookup::explain, py::arg("quantity"), py::arg("x"), py::arg("alpha"))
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

    bind_tabulated(m);
}
