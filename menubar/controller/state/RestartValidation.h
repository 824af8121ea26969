#pragma once
// How a restart of the core treats its configuration, named at every call.

namespace tarnwick::controller {

enum class RestartValidation {
    // The configuration is tested first; the old core keeps running if it fails.
    validate,
    // The configuration was tested already (a switch staged it, the watched file was checked).
    skip,
};

} // namespace tarnwick::controller
