/*
 * Builds the error's message from path and problem, and keeps both for callers.
 */
#include "common/json/JsonDecodeError.h"

#include <utility>

namespace tarnwick::json {

namespace {
std::string describe(const QString& path, const QString& problem) {
    return QStringLiteral("JSON decoding failed at %1: %2").arg(path, problem).toStdString();
}
} // namespace

// The base is initialised first, so describe reads both strings before they are moved.
JsonDecodeError::JsonDecodeError(QString path, QString problem)
    : Error(ErrorCategory::BadReply, describe(path, problem))
    , path_(std::move(path))
    , problem_(std::move(problem)) {}

} // namespace tarnwick::json
