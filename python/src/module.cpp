// SPDX-License-Identifier: MIT
// crlink._crlink: the controller library for Python, linked like a tool.
// The pure-Python package crlink (python/crlink/) is its public face.
#include "acquisition.h"
#include "controller.h"
#include "errors.h"
#include "library_lock.h"
#include "messages.h"
#include "upgrade.h"

#include <crlink_trace_protect.h>
#include <front_layer.h>
#include <trace_file.h>

#include <string>

namespace py = pybind11;

namespace {

// Sets each variable of `changes` (its name to a str) or removes it (to
// None), in order, in the process's environment (os.environ, so that child
// processes see the same), while no library call runs: discovery reads them
// with the lock held.  crlink.configure() checks the values and passes only
// the variables it was given.
void configure(const py::dict& changes) {
    py::object environ = py::module_::import("os").attr("environ");
    bool ok = true;
    const bool restart_replay =
        changes.contains("CRLINK_REPLAY") && !changes["CRLINK_REPLAY"].is_none();
    {
        crlink::python::LibraryCall lock;
        if (restart_replay) {
            crlink::front::restart_replay(); // the replay starts from its first line
        }
        ok = lock.with_gil([&] {
            for (const auto& [name, value] : changes) {
                if (value.is_none()) {
                    environ.attr("pop")(name, py::none());
                } else {
                    environ[name] = value;
                }
            }
        });
    }
    if (!ok) {
        throw py::error_already_set();
    }
}

void set_program_name(const std::string& name) {
    const crlink::python::LibraryCall lock;
    crlink::trace::set_program_name(name);
}

void protect_file(const std::string& path) {
    const crlink::python::LibraryCall lock;
    crlink_trace_protect_file(path.c_str());
}

} // namespace

PYBIND11_MODULE(_crlink, module) {
    module.doc() = "The KORVEN and TASLIN controller library, behind the front layer "
                   "(CRLINK_EMULATE, CRLINK_REPLAY, CRLINK_TRACE, CRLINK_FAULTS, CRLINK_TIMING).";
    crlink::python::add_error_classes(module);
    crlink::python::add_controller(module);
    crlink::python::add_upgrade(module);
    crlink::python::add_acquisition(module);
    crlink::python::install_fork_handler();
    crlink::python::send_messages_to_logging();
    module.def("configure", &configure, py::arg("changes"));
    module.def("set_program_name", &set_program_name, py::arg("name"));
    module.def("protect_file", &protect_file, py::arg("path"));
}
