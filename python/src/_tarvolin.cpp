// The compiled half of the Python package tarvolin: the accurate profile
// (gnfw_kappa, gnfw_mass, gnfw_deflection) and the table lookup over a
// memory-mapped table, as loops over flat float64 arrays run in chunks
// (chunks.h): on several threads with the GIL released, and stopped by
// Ctrl-C between chunks. Broadcasting and the shape of the result are the
// Python side's business (tarvolin/_table.py); here an argument is a
// one-dimensional contiguous array either of the output's length or of one
// element, which then stands for every point (a scalar is never copied into a
// full array).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chunks.h"
#include "dump.h"
#include "gnfw.h"
#include "table_lookup.h"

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

}  // namespace

PYBIND11_MODULE(_tarvolin, m) {
    m.doc() = "Compiled kernels of the tarvolin package: use the functions of tarvolin itself.";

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
}
