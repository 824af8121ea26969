#pragma once
// The tray app's launch bookkeeping on the shared identity record.

#include "common/async/Clock.h"
#include "common/identity/IdentitySettingsStore.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwick {

class IdentityDataService {
public:
    using FullName = std::function<QString()>;
    using Log = std::function<void(const QString& message)>; // level info, category "Identity"

    IdentityDataService(IdentitySettingsStore& store, async::Clock& clock, QStringList machineIdPaths,
                        FullName fullName, Log log);

    // Over the app's identity store, the system clock, /etc/machine-id and the account's name.
    static IdentityDataService& shared();

    // Counts one launch: the first-launch time, the launch count, the identity code and the
    // display name where they are still empty. Called once per run when launching has finished.
    void recordLaunch();

    // This machine's code, with the launch bookkeeping's own fallback identifier.
    QString generateIdentityCode() const;

private:
    IdentitySettingsStore& store_;
    async::Clock& clock_;
    QStringList machineIdPaths_;
    FullName fullName_;
    Log log_;
};

} // namespace tarnwick
