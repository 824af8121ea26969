#pragma once
// The error of every strict JSON decoder: names the key path that failed and why.

#include "common/error/Error.h"

#include <QString>

namespace tarnwick::json {

class JsonDecodeError : public Error {
public:
    // `path` is where the failure is, e.g. `VersionResponse.version` or `proxies["GLOBAL"].all[2]`.
    JsonDecodeError(QString path, QString problem);

    const QString& path() const noexcept { return path_; }
    const QString& problem() const noexcept { return problem_; }

private:
    QString path_;
    QString problem_;
};

} // namespace tarnwick::json
