#pragma once
// How the controller writes a failure into its log lines and status texts.

#include <QString>

#include <exception>

namespace tarnwick::core {
class KernelError;
}

namespace tarnwick::controller {

// The KernelError inside `error`, or null; valid while `error` holds it.
const core::KernelError* kernelErrorIn(const std::exception_ptr& error);

// The text the user sees: a typed error's description, else what().
QString errorDescription(const std::exception& error);
QString errorDescription(const std::exception_ptr& error);

// The same failure in English, for log lines.
QString errorLogText(const std::exception& error);
QString errorLogText(const std::exception_ptr& error);

// The error's case and payload for the log, e.g. `alreadyRunning`, `configInvalid("…")`,
// `httpError(502)`; errors without cases give their description.
QString errorTextualForm(const std::exception& error);
QString errorTextualForm(const std::exception_ptr& error);

} // namespace tarnwick::controller
