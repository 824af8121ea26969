/*
 * Turns a caught exception into text in three forms: a description for display, a log text, and a
 * case name with its payload. The overloads that take an exception pointer rethrow what it holds,
 * catch it as std::exception and hand it to the overload of the same name that takes a reference,
 * so the formatting rules stand in one place. A null pointer, or a thrown object not derived from
 * std::exception, gives the fixed text "unknown error".
 */
#include "menubar/controller/ErrorText.h"

#include "common/coreapi/ClashAPIError.h"
#include "common/error/Error.h"
#include "menubar/core/KernelError.h"

namespace tarnwick::controller {

namespace {

// The text goes in as it is: a quote inside it is not escaped, so the result is for reading, not
// for parsing back.
QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString kernelCaseName(const core::KernelError& error) {
    using Case = core::KernelError::Case;
    // Without a default branch the compiler can warn when a new case has no name here; a value
    // outside the listed cases reaches the log text below.
    switch (error.errorCase()) {
    case Case::mihomoNotFound:
        return QStringLiteral("mihomoNotFound(") + quoted(error.detail()) + QLatin1Char(')');
    case Case::configNotFound:
        return QStringLiteral("configNotFound(") + quoted(error.detail()) + QLatin1Char(')');
    case Case::configInvalid:
        return QStringLiteral("configInvalid(") + quoted(error.detail()) + QLatin1Char(')');
    // This case carries a process id instead of a text: pid 4120 gives startFailed(4120).
    case Case::startFailed:
        return QStringLiteral("startFailed(") + QString::number(error.pid()) + QLatin1Char(')');
    case Case::alreadyRunning:
        return QStringLiteral("alreadyRunning");
    case Case::stopFailed:
        return QStringLiteral("stopFailed");
    }
    return QString::fromStdString(error.logText());
}

QString apiCaseName(const api::ClashAPIError& error) {
    using Case = api::ClashAPIError::Case;
    switch (error.errorCase()) {
    case Case::httpError:
        return QStringLiteral("httpError(") + QString::number(error.statusCode()) + QLatin1Char(')');
    case Case::socketError:
        return QStringLiteral("socketError(") + quoted(error.message()) + QLatin1Char(')');
    case Case::invalidURL:
        return QStringLiteral("invalidURL");
    case Case::invalidResponse:
        return QStringLiteral("invalidResponse");
    case Case::decodingError:
        return QStringLiteral("decodingError");
    case Case::connectionFailed:
        return QStringLiteral("connectionFailed");
    }
    return QString::fromStdString(error.logText());
}

} // namespace

// Rethrowing is how the type behind an exception pointer is found; any other type, or a null
// pointer, ends in the null result.
const core::KernelError* kernelErrorIn(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const core::KernelError& kernelError) {
        return &kernelError;
    } catch (...) {
    }
    return nullptr;
}

QString errorDescription(const std::exception& error) {
    // The cast finds a typed error behind the plain std::exception reference, so callers need not
    // know the concrete type.
    if (const auto* typed = dynamic_cast<const Error*>(&error))
        return QString::fromStdString(typed->description());
    return QString::fromUtf8(error.what());
}

QString errorDescription(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorDescription(e);
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

QString errorLogText(const std::exception& error) {
    return QString::fromStdString(logTextOf(error));
}

QString errorLogText(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorLogText(e);
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

QString errorTextualForm(const std::exception& error) {
    if (const auto* kernelError = dynamic_cast<const core::KernelError*>(&error))
        return kernelCaseName(*kernelError);
    if (const auto* apiError = dynamic_cast<const api::ClashAPIError*>(&error))
        return apiCaseName(*apiError);
    return errorLogText(error);
}

QString errorTextualForm(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorTextualForm(e);
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace tarnwick::controller
