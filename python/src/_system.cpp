// The extension's lens system (lens_system.h) and its image search
// (image_finder.h), bound beside the single lens: System(lenses, gamma1,
// gamma2, kappa, x0, y0) over the kernels of tarvolin.Lens objects, which it
// copies (a gnfw_lens shares its immutable nodes and slice), and ImageGrid,
// the mapped grid of a search. Flat float64 arrays in and out, as for Lens;
// long evaluations run in chunks (chunks.h) on several threads with the GIL
// released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "chunks.h"
#include "image_finder.h"
#include "lens_system.h"
#include "system_binding.h"

namespace py = pybind11;

namespace tarvolin {
namespace python {

namespace {

using in_array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using out_array = py::array_t<double, py::array::c_style>;

// Points per chunk: about a millisecond of an elliptical fast halo's work.
constexpr size_t system_chunk = 2048;

// The order of evaluate's outputs.
constexpr double* lens_outputs::*members[] = {
    &lens_outputs::potential, &lens_outputs::deflection_x, &lens_outputs::deflection_y, &lens_outputs::psi_xx,
    &lens_outputs::psi_xy,    &lens_outputs::psi_yy,       &lens_outputs::convergence,  &lens_outputs::shear_1,
    &lens_outputs::shear_2,   &lens_outputs::magnification};
// Ten entries, taken from the array itself, so the length check in evaluate follows when a member
// is added. The Python caller must then pass a longer list too.
constexpr size_t output_count = sizeof(members) / sizeof(members[0]);

// Owns one lens_system, built in the constructor and only read afterwards. python_grid reads the
// same system through system() to map its image search.
class python_system {
public:
    python_system(const py::list& lenses, double gamma1, double gamma2, double kappa, double x0, double y0,
                  lens_of_fn lens_of) {
        std::vector<gnfw_lens> halos;
        // lens_of throws for an object that is no Lens, so a bad element ends the constructor
        // before any system is made. An empty list goes on to make, which decides whether to take
        // it.
        for (py::handle h : lenses) halos.push_back(lens_of(h));
        std::string error;
        std::optional<lens_system> s = lens_system::make(std::move(halos), {gamma1, gamma2, kappa, x0, y0}, error);
        if (!s) throw py::value_error(error);
        // Reached only when make gave a system, so every constructed object holds one. The other
        // methods rely on this and dereference system_ without a check.
        system_.emplace(std::move(*s));
    }

    // outs: the outputs in `members`' order, None for one not wanted.
    // Returns the index of the first point without a value, or the length.
    size_t evaluate(const in_array& x, const in_array& y, const py::list& outs, unsigned threads) const {
        if (x.ndim() != 1 || y.ndim() != 1 || x.size() != y.size()) {
            throw py::value_error("x and y must be one-dimensional and of the same length");
        }
        if (outs.size() != output_count) throw py::value_error("evaluate takes one output (or None) per quantity");
        python::require_aligned(x, "x");
        python::require_aligned(y, "y");
        // Outputs passed as None keep the null pointer they start with here, and a null pointer is
        // how work below tells that a quantity is not wanted.
        lens_outputs o;
        std::vector<out_array> keep;
        for (size_t k = 0; k < output_count; k++) {
            if (outs[k].is_none()) continue;
            out_array a = outs[k].cast<out_array>();
            if (a.ndim() != 1 || a.size() != x.size()) {
                throw py::value_error("every output must be one-dimensional and as long as x");
            }
            python::require_aligned(a, "every output");
            o.*members[k] = a.mutable_data();
            // Holds a reference to the array, so that the raw pointer just stored in o stays valid
            // until evaluate returns.
            keep.push_back(a);
        }
        // Raw pointers are taken before the run starts, because the chunks work with the GIL
        // released and must not touch a Python object.
        const double* px = x.data();
        const double* py_ = y.data();
        const size_t n = static_cast<size_t>(x.size());
        chunk_run run(n, system_chunk);
        const lens_system& s = *system_;
        auto work = [&](size_t begin, size_t end, double*) {
            // Each chunk shifts its own copy of the pointers and leaves the shared o as it is for
            // the other threads. For the chunk starting at point 2048, the wanted outputs begin at
            // their element 2048, and the null ones are skipped.
            lens_outputs part = o;
            for (double* lens_outputs::*m : members) {
                if (part.*m) part.*m += begin;
            }
            // The index returned counts from the start of the chunk, and equals the chunk's length
            // when every point has a value. A first of 5 in the chunk starting at 2048 is
            // therefore reported as point 2053.
            const size_t first = s.evaluate(px + begin, py_ + begin, end - begin, part);
            if (first < end - begin) run.refuse(begin + first);
        };
        run.run(threads, work);
        return run.first_refused();
    }

    // Gives only the four edges of the search box for this source position; the other settings
    // default_search may choose are dropped, and the caller passes its own to ImageGrid.
    std::tuple<double, double, double, double> default_box(double beta1, double beta2) const {
        const image_search s = default_search(*system_, beta1, beta2);
        return {s.x_min, s.x_max, s.y_min, s.y_max};
    }

    // The reference is valid only as long as this object lives.
    const lens_system& system() const { return *system_; }

private:
    std::optional<lens_system> system_;
};

// Splits a search in two: the constructor maps the grid once, and images then uses that grid for
// any number of source positions.
class python_grid {
public:
    python_grid(const python_system& system, double x_min, double x_max, double y_min, double y_max, int cells,
                int levels, double core, double margin) {
        image_search s;
        s.x_min = x_min, s.x_max = x_max, s.y_min = y_min, s.y_max = y_max;
        s.cells = cells;
        s.levels = levels;
        s.core = core;
        s.margin = margin;
        std::string error;
        // Declared outside the block below, so that the result outlives it and is examined with
        // the GIL held again.
        std::optional<image_grid> g;
        {
            py::gil_scoped_release unlocked;
            g = image_grid::map(system.system(), s, error);
        }
        if (!g) throw py::value_error(error);
        grid_.emplace(std::move(*g));
    }

    // (x, y, magnification, fermat, residual) of the images, by arrival.
    py::tuple images(double beta1, double beta2) const {
        // Filled without the GIL as plain C++ data; the numpy arrays are made only after the
        // block, since creating them needs the GIL.
        std::vector<lens_image> found;
        {
            py::gil_scoped_release unlocked;
            found = grid_->images(beta1, beta2);
        }
        std::array<py::array_t<double>, 5> a;
        // One array per quantity, all as long as the number of images. A source with no image
        // gives five empty arrays, not an error.
        for (auto& v : a) v = py::array_t<double>(static_cast<py::ssize_t>(found.size()));
        for (size_t k = 0; k < found.size(); k++) {
            a[0].mutable_at(k) = found[k].x;
            a[1].mutable_at(k) = found[k].y;
            a[2].mutable_at(k) = found[k].magnification;
            a[3].mutable_at(k) = found[k].fermat;
            a[4].mutable_at(k) = found[k].residual;
        }
        return py::make_tuple(a[0], a[1], a[2], a[3], a[4]);
    }

    size_t vertices() const { return grid_->vertices(); }
    size_t cells() const { return grid_->cells(); }

private:
    std::optional<image_grid> grid_;
};

}  // namespace

// lens_of is passed in because the class behind tarvolin.Lens is local to _tarvolin.cpp and cannot
// be named here.
void bind_system(py::module_& m, lens_of_fn lens_of) {
    // A lambda makes the object, so that lens_of is captured and does not appear among the Python
    // arguments.
    py::class_<python_system>(m, "System")
        .def(py::init([lens_of](const py::list& lenses, double g1, double g2, double kappa, double x0, double y0) {
                 return python_system(lenses, g1, g2, kappa, x0, y0, lens_of);
             }),
             py::arg("lenses"), py::arg("gamma1"), py::arg("gamma2"), py::arg("kappa"), py::arg("x0"), py::arg("y0"))
        .def("evaluate", &python_system::evaluate, py::arg("x"), py::arg("y"), py::arg("outs"),
             py::arg("threads") = 1)
        .def("default_box", &python_system::default_box, py::arg("beta1"), py::arg("beta2"));
    // The default margin is read from a fresh image_search, so Python and C++ callers share one
    // value. The box, cells and levels have no default and must be given.
    py::class_<python_grid>(m, "ImageGrid")
        .def(py::init<const python_system&, double, double, double, double, int, int, double, double>(), py::arg("system"),
             py::arg("x_min"), py::arg("x_max"), py::arg("y_min"), py::arg("y_max"), py::arg("cells"),
             py::arg("levels"), py::arg("core") = 0.0, py::arg("margin") = image_search().margin)
        .def("images", &python_grid::images, py::arg("beta1"), py::arg("beta2"))
        .def_property_readonly("vertices", &python_grid::vertices)
        .def_property_readonly("cells", &python_grid::cells);
}

}  // namespace python
}  // namespace tarvolin
