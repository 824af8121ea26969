#pragma once
// Runs the installed helper scripts ("install-helper.sh", "uninstall-helper.sh") as root through
// the administrator prompt. Only a root-owned script in folders only root can change is run, as
// the program pkexec starts ("pkexec <script>", matched by our polkit action), never as a shell
// string.

#include "common/async/SerialWorker.h"
#include "common/error/Error.h"
#include "common/i18n/Localization.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::platform {
class AdminRunner;
}

namespace tarnwick::app {

class HelperScriptError : public Error {
public:
    static constexpr const char* kDomain = "Tarnwick";
    enum Code { scriptNotFound = 1, scriptExecutionFailed = 2 };

    HelperScriptError(Code code, const QString& description)
        : Error(ErrorCategory::RequestFailed, description.toStdString())
        , code_(code) {}
    // Shown in the user's language, logged in English.
    HelperScriptError(Code code, const i18n::Phrase& description)
        : Error(ErrorCategory::RequestFailed, description.shown.toStdString(),
                description.english.toStdString())
        , code_(code) {}
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

// Why the script at `path` must not be run as root, or nothing when it may: the file and every
// folder above it must belong to root and be writable by nobody else (a sticky folder such as
// /tmp counts as safe for the entries root owns in it).
std::optional<QString> untrustedScriptReason(const QString& path);

class HelperScriptRunner {
public:
    struct Options {
        // The installed folder that holds the scripts (libexec/tarnwick).
        QString resourcesDirectory;
        // Shared: the prompt runs on the runner's own thread.
        std::shared_ptr<platform::AdminRunner> admin;
        // Replaces untrustedScriptReason (tests, whose files cannot belong to root).
        std::function<std::optional<QString>(const QString& path)> trustCheck;
    };

    explicit HelperScriptRunner(Options options);

    // Where the scripts are installed: "<program folder>/../libexec/tarnwick", beside the helper
    // and outside every folder an update replaces.
    static QString installedScriptDirectory();

    // "install" runs the install script, anything else the uninstall script. Throws
    // HelperScriptError: scriptNotFound (also for an untrusted script, with its reason logged),
    // scriptExecutionFailed with the prompt's or the script's failure.
    QCoro::Task<void> run(QString action);

    // The script's path for the action, whether or not it exists.
    QString scriptPath(const QString& action) const;

    // Why "install" cannot work from this copy, as advice on what installs the helper instead
    // (the user's language); none when it can: the script is there, root owns it and the folders
    // above it, and an administrator prompt exists.
    std::optional<QString> installBlocker() const;

private:
    Options options_;
    std::shared_ptr<async::SerialWorker> worker_;
};

} // namespace tarnwick::app
