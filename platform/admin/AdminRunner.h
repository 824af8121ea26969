#pragma once
// Runs one program with administrator rights after the desktop's password prompt.

#include "common/error/Error.h"

#include <QString>
#include <QStringList>

namespace tarnwick::platform {

// The prompt tool could not be started at all.
class AdminLaunchError : public Error {
public:
    explicit AdminLaunchError(const std::string& description)
        : Error(ErrorCategory::Io, description) {}
};

class AdminRunner {
public:
    // The status a runner reports when the user dismissed the password prompt (pkexec's).
    static constexpr int kDismissedStatus = 126;

    virtual ~AdminRunner() = default;

    // Blocks until the program has ended and returns its exit status (128 + the signal number
    // when a signal ended it), or kDismissedStatus. `program` and `arguments` are passed as an
    // argument list, never through a shell. `prompt` says why rights are needed; a runner whose
    // tool cannot show it ignores it. Throws AdminLaunchError when the tool cannot be started.
    virtual int run(const QString& program, const QStringList& arguments, const QString& prompt) = 0;
    // Whether the prompt tool is there at all: asked before work that cannot be undone (stopping
    // the running core) depends on a prompt.
    virtual bool isAvailable() const { return true; }
};

// Runs nothing: every request counts as dismissed. For tests and systems without a prompt tool.
class NoAdminRunner final : public AdminRunner {
public:
    int run(const QString& program, const QStringList& arguments, const QString& prompt) override;
    bool isAvailable() const override { return false; }
};

} // namespace tarnwick::platform
