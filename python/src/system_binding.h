// The lens system's bindings (_system.cpp), added to the module by its
// PYBIND11_MODULE; lens_of gives the gnfw_lens of a tarvolin.Lens kernel.
#ifndef TARVOLIN_PYTHON_SYSTEM_BINDING_H
#define TARVOLIN_PYTHON_SYSTEM_BINDING_H

#include <pybind11/pybind11.h>

#include "gnfw_lens.h"

namespace tarvolin {
namespace python {

using lens_of_fn = const gnfw_lens& (*)(pybind11::handle);
void bind_system(pybind11::module_& m, lens_of_fn lens_of);

}  // namespace python
}  // namespace tarvolin

#endif
