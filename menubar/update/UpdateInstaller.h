#pragma once
// Installing an unpacked update over this installation: the entries both have, one by one
// through the helper's "installUpdate", the program last; an installation that is not the
// user's own only after an administrator agreed.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace tarnwick::update {

// Replaced in order, the program last, as one update: the helper keeps the old copies until the
// last entry is in, puts them all back when one fails, and starts the app only after the last.
inline constexpr const char* kInstallOrder[] = {"share/tarnwick", "lib/tarnwick", "bin/TarnwickDashboard",
                                                "bin/Tarnwick"};

// Whether replacing `target` needs an administrator: it, or the folder holding it, is someone
// else's (root's, for an installation for all users).
bool needsAdministrator(const QString& target);

// Asks polkit, through the desktop's authentication agent, for the update's action for this
// process; polkit keeps the answer a few minutes, long enough for the helper's checks. Throws
// UpdateError::installFailed unless it said yes (noAdministratorPrompt when polkit has no
// authority or agent to ask with; pkcheck's own words go to the log).
QCoro::Task<void> askPolkitForUpdate(QString pkcheck = QStringLiteral("/usr/bin/pkcheck"));

struct UpdateInstallerOptions {
    // Empty: this program's path and the install prefix (TARNWICK_INSTALL_PREFIX, else the
    // build's prefix).
    QString appExecutablePath;
    QString installPrefix;
    // Replaces one installed entry with the source whose files have `sourceDigest`, as part of
    // the update `updateId` (`lastEntry` for its last); returns the helper's message, throws its
    // error. None: the shared helper client.
    std::function<QCoro::Task<QString>(QString sourcePath, QString targetPath, QString sourceDigest,
                                       QString updateId, bool lastEntry)>
        installEntry;
    // Obtains an administrator's authorisation for this process; throws UpdateError. None:
    // askPolkitForUpdate.
    std::function<QCoro::Task<void>()> authorizeInstall;
    // Returns once the helper answers; throws its error otherwise. None: the shared helper
    // client's "getVersion".
    std::function<QCoro::Task<void>()> checkHelper;
};

class UpdateInstaller : public QObject {
    Q_OBJECT
public:
    explicit UpdateInstaller(UpdateInstallerOptions options, QObject* parent = nullptr);

    // The running program's path and where it must be installed for an update.
    QString appExecutablePath() const;
    QString installPrefix() const;
    // Throws UpdateError::invalidAppLocation unless the running program is the installed one.
    void checkLocation() const;
    // Throws UpdateError::installFailed unless the helper answers: nothing is downloaded for an
    // installation that cannot happen.
    QCoro::Task<void> checkHelper();
    // Asks for an administrator's authorisation when an entry of this installation is someone
    // else's; before the download, so nothing is fetched for an update that cannot be made.
    // Throws UpdateError (cancelled when the installer went meanwhile).
    QCoro::Task<void> authorizeIfNeeded();

    // Installs the entries `digests` names (those the checked archive held) from the unpacked
    // update at `found`, each where this installation has it, as one update. Throws UpdateError
    // (a failed entry as entryFailed, naming what the helper put back; cancelled when the
    // installer went meanwhile).
    QCoro::Task<void> install(QString found, QHash<QString, QString> digests);

private:
    UpdateInstallerOptions options_;
    bool authorized_ = false;
};

} // namespace tarnwick::update
