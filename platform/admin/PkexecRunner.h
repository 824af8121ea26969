#pragma once
// The administrator prompt through polkit's pkexec: "pkexec <program> <arguments…>".

#include "platform/admin/AdminRunner.h"

namespace tarnwick::platform {

class PkexecRunner final : public AdminRunner {
public:
    static constexpr const char* kDefaultPkexecPath = "/usr/bin/pkexec";

    explicit PkexecRunner(QString pkexecPath = QString::fromLatin1(kDefaultPkexecPath));

    // pkexec shows polkit's own text, so `prompt` is not shown. Output goes nowhere: only the
    // exit status counts, and a chatty command can never block on a full pipe.
    int run(const QString& program, const QStringList& arguments, const QString& prompt) override;
    // pkexec is installed (an executable file at its path).
    bool isAvailable() const override;

    const QString& pkexecPath() const { return pkexecPath_; }

private:
    QString pkexecPath_;
};

} // namespace tarnwick::platform
