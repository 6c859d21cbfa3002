// The compiled half of the Python package tarvolin: the accurate profile
// (gnfw_kappa, gnfw_mass, gnfw_deflection), the table lookup over a
// memory-mapped table and the lens (gnfw_lens), as loops over flat float64
// arrays. The profile, the lookup and the lens run in chunks (chunks.h): on
// several threads with the GIL released, and stopped by Ctrl-C between
// chunks. Broadcasting and the shape of the result
// are the Python side's business (tarvolin/_table.py, _lens.py); here an
// argument is a one-dimensional contiguous array either of the output's length
// or, for the profile and the lookup, of one element, which then stands for
// every point (a scalar is never copied into a full array); the lens's x and
// y are of the output's length.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chunks.h"
#include "dump.h"
#include "gnfw.h"
#include "gnfw_lens.h"
#include "system_binding.h"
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
    python::require_aligned(x, "x");
    python::require_aligned(alpha, "alpha");
    python::require_aligned(out, "out");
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

// The accurate functions of one slope at a run of radii, bit for bit the
// scalar ones (gnfw.h's rows).
void kappa_row(double alpha, const double* x, size_t n, double* out) { gnfw_row(alpha, x, n, out, nullptr); }
void mass_row(double alpha, const double* x, size_t n, double* out) { gnfw_row(alpha, x, n, nullptr, out); }
using profile_row = void (*)(double alpha, const double* x, size_t n, double* out);
constexpr double infinity_ = std::numeric_limits<double>::infinity();

// out[i] = the function at (x[i], alpha[i]) on `threads` threads; returns the
// length, since no point is refused. Each chunk goes through the row form in
// runs of one slope: the whole chunk for a broadcast slope, otherwise its
// points ordered by slope (a point's value does not depend on the run it
// shares, so neither on the chunk nor the thread).
template <profile_row Row, double (*F)(double, double)>
size_t accurate(const in_array& x, const in_array& alpha, out_array out, unsigned threads) {
    const flat_args a = flat(x, alpha, out);
    auto work = [&a](size_t begin, size_t end, double* scratch) {
        const size_t count = end - begin;
        const double* xs = a.x.run(begin, end, scratch);
        const double* slopes = a.alpha.data + begin * a.alpha.step;
        if (a.alpha.step == 0 || std::all_of(slopes, slopes + count, [&](double s) { return s == slopes[0]; })) {
            Row(slopes[0], xs, count, a.out + begin);
            return;
        }
        // No slope repeated next to itself: most likely every slope distinct
        // (a sampler's points), where ordering them would only cost time.
        size_t repeats = 0;
        for (size_t i = 1; i < count; i++) repeats += slopes[i] == slopes[i - 1];
        if (repeats == 0) {
            for (size_t i = 0; i < count; i++) a.out[begin + i] = F(xs[i], slopes[i]);
            return;
        }
        // (slope, place) pairs in order, NaN slopes last; a run of one point
        // costs the scalar function's time, and NaN == NaN is false, so that
        // each NaN slope is such a run.
        std::vector<std::pair<double, size_t>> order(count);
        for (size_t i = 0; i < count; i++) order[i] = {std::isnan(slopes[i]) ? infinity_ : slopes[i], i};
        std::sort(order.begin(), order.end(), [slopes](const std::pair<double, size_t>& p, const std::pair<double, size_t>& q) {
            return p.first < q.first || (p.first == q.first && std::isnan(slopes[q.second]) > std::isnan(slopes[p.second]));
        });
        std::vector<double> run_x, run_out;
        for (size_t first = 0, last; first < count; first = last) {
            const double s = slopes[order[first].second];
            for (last = first + 1; last < count && slopes[order[last].second] == s; last++) {
            }
            if (last - first == 1) {
                const size_t i = order[first].second;
                a.out[begin + i] = F(xs[i], s);
                continue;
            }
            run_x.resize(last - first);
            run_out.resize(last - first);
            for (size_t k = first; k < last; k++) run_x[k - first] = xs[order[k].second];
            Row(s, run_x.data(), last - first, run_out.data());
            for (size_t k = first; k < last; k++) a.out[begin + order[k].second] = run_out[k - first];
        }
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

const lens_quantity& quantity_named(const std::string& name) {
    for (const lens_quantity& q : lens_quantities) {
        if (name == q.name) return q;
    }
    throw py::value_error("unknown lens quantity '" + name +
                          "': the quantities are potential, deflection, hessian, convergence, shear and magnification");
}

// Points per chunk of a lens call: a few milliseconds of work on one core
// (so that Ctrl-C is honoured at once and a thread's start costs nothing
// beside its work), a whole number of the lens's blocks of 256 points.
constexpr size_t lens_accurate_chunk = 256;  // 1 to 3 us a point, 50 to 60 for q < 1 (and the
                                              // smallest: _lens.py runs up to 256 points on one thread)
constexpr size_t lens_fast_chunk = 16384;    // 0.06 to 0.5 us a point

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

    // The named quantities at every point, in one pass over the lens's nodes,
    // on up to `threads` threads: `arrays` holds their components in the
    // order of `names`, each component's order that of lens_quantities.
    size_t evaluate(const in_array& x, const in_array& y, const std::vector<std::string>& names,
                    std::vector<out_array>& arrays, unsigned threads) const {
        if (x.ndim() != 1 || y.ndim() != 1 || x.size() != y.size()) {
            throw py::value_error("x and y must be one-dimensional and of the same length");
        }
        python::require_aligned(x, "x");
        python::require_aligned(y, "y");
        lens_outputs o;
        size_t k = 0;
        for (const std::string& name : names) {
            const lens_quantity& q = quantity_named(name);
            for (size_t c = 0; c < q.count; c++, k++) {
                if (k >= arrays.size()) throw py::value_error("fewer output arrays than the quantities have components");
                if (arrays[k].ndim() != 1 || arrays[k].size() != x.size()) {
                    throw py::value_error("every output must be one-dimensional and as long as x");
                }
                if (o.*q.members[c]) throw py::value_error("quantity '" + name + "' is asked for twice");
                python::require_aligned(arrays[k], "every output");
                o.*q.members[c] = arrays[k].mutable_data();
            }
        }
        if (k != arrays.size()) throw py::value_error("more output arrays than the quantities have components");
        const double* px = x.data();
        const double* py = y.data();
        const size_t n = static_cast<size_t>(x.size());
        python::chunk_run run(n, lens_->is_fast() ? lens_fast_chunk : lens_accurate_chunk, 0);
        const gnfw_lens& lens = *lens_;
        auto work = [&](size_t begin, size_t end, double*) {
            lens_outputs part;
            for (const lens_quantity& q : lens_quantities) {
                for (size_t c = 0; c < q.count; c++) {
                    if (o.*q.members[c]) part.*q.members[c] = o.*q.members[c] + begin;
                }
            }
            const size_t count = end - begin;
            const size_t refused = lens.evaluate(px + begin, py + begin, count, part);
            if (refused < count) run.refuse(begin + refused);
        };
        run.run(threads, work);
        return run.first_refused();
    }

    const gnfw_lens& lens() const { return *lens_; }

private:
    std::optional<gnfw_lens> lens_;
};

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

    // The components of quantity q into `outs`, one contiguous float64 array
    // each, written in place.
    size_t run(const in_array& x, const in_array& y, const lens_quantity& q, const py::args& outs) const {
        if (x.ndim() != 1 || y.ndim() != 1 || x.size() != y.size()) {
            throw py::value_error("x and y must be one-dimensional and of the same length");
        }
        python::require_aligned(x, "x");
        python::require_aligned(y, "y");
        if (outs.size() != q.count) throw py::value_error("one output array per component");
        lens_outputs o;
        std::vector<out_array> keep;
        for (size_t k = 0; k < q.count; k++) {
            // Written in place: a copy made by a conversion would be lost.
            if (!out_array::check_(outs[k])) throw py::type_error("every output must be a C-contiguous float64 array");
            out_array a = py::reinterpret_borrow<out_array>(outs[k]);
            if (a.ndim() != 1 || a.size() != x.size()) {
                throw py::value_error("every output must be one-dimensional and as long as x");
            }
            python::require_aligned(a, "every output");
            o.*q.members[k] = a.mutable_data();
            keep.push_back(a);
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

void bind_tabulated(py::module_& m) {
    // TabulatedLens(lens, table): table the Lookup of a fast lens, or None.
    py::class_<python_tabulated> c(m, "TabulatedLens");
    c.def(py::init<const python_lens&, const mapped_lookup*>(), py::arg("lens"), py::arg("table").none(true));
    // One kernel per quantity of the lens's list: name(x, y, *outputs).
    for (const lens_quantity& q : lens_quantities) {
        c.def(q.name, [&q](const python_tabulated& l, const in_array& x, const in_array& y, const py::args& outs) {
            return l.run(x, y, q, outs);
        }, py::arg("x"), py::arg("y"));
    }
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
    // The lens's quantities (gnfw_lens.h's list): (name, components) in order.
    py::list quantities;
    for (const lens_quantity& q : lens_quantities) quantities.append(py::make_tuple(q.name, q.count));
    m.attr("lens_quantities") = quantities;

    // kernel(x, alpha, out, threads) -> number of points; x, alpha, out flat float64.
    m.def("kappa", &accurate<kappa_row, gnfw_kappa>, py::arg("x"), py::arg("alpha"), py::arg("out").noconvert(),
          py::arg("threads") = 1);
    m.def("mass", &accurate<mass_row, gnfw_mass>, py::arg("x"), py::arg("alpha"), py::arg("out").noconvert(),
          py::arg("threads") = 1);
    m.def("deflection", &accurate<gnfw_deflection_row, gnfw_deflection>, py::arg("x"), py::arg("alpha"), py::arg("out").noconvert(),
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
    py::class_<python_lens> lens(m, "Lens");
    lens.def(py::init<double, double, double, double, double, double, double, const mapped_lookup*>(),
             py::arg("kappa_s"), py::arg("r_s"), py::arg("alpha"), py::arg("q"), py::arg("phi"), py::arg("x0"),
             py::arg("y0"), py::arg("table").none(true));
    // evaluate(x, y, names, outputs, threads) -> index of the first point
    // without a value, or the length; outputs a list of flat float64 arrays,
    // the components of the named quantities in turn, each written in place
    // (so none is converted: a copy would take the values away).
    lens.def("evaluate", [](const python_lens& l, const in_array& x, const in_array& y,
                            const std::vector<std::string>& names, const py::list& outputs, unsigned threads) {
        std::vector<out_array> arrays;
        for (py::handle h : outputs) {
            if (!out_array::check_(h)) throw py::type_error("every output must be a contiguous float64 array");
            arrays.push_back(py::reinterpret_borrow<out_array>(h));
        }
        return l.evaluate(x, y, names, arrays, threads);
    }, py::arg("x"), py::arg("y"), py::arg("names"), py::arg("outputs"), py::arg("threads") = 1);
    lens
        .def_property_readonly("is_fast", [](const python_lens& l) { return l.lens().is_fast(); })
        .def_property_readonly("slice_source", [](const python_lens& l) -> py::object {
            const slice_from s = l.lens().slice_source();
            if (s == slice_from::none) return py::none();
            return py::str(s == slice_from::table ? "table" : "true_profile");
        });

    // The lens system and its images (_system.cpp).
    python::bind_system(m, [](py::handle h) -> const gnfw_lens& { return h.cast<const python_lens&>().lens(); });

    // The tabulated lens (a lens's own table, for maps).
    bind_tabulated(m);
}
