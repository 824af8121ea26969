#pragma once
// The failures of downloading and installing an update, with the texts the update window shows.

#include "common/error/Error.h"
#include "common/i18n/Localization.h"

#include <QString>

namespace tarnwick::update {

class UpdateError : public Error {
public:
    enum class Case {
        unzipFailed,
        installFailed,
        invalidAppLocation,
        invalidURL,
        appNotFound,
        downloadFailed,
        checksumUnavailable,
        checksumMismatch,
        changedAfterUnpacking,
        cancelled,
    };

    // "Unpacking failed: " + the refused entry or why it could not be written.
    static UpdateError unzipFailed(const QString& output);
    // The same case, said plainly: the download is no .tar.gz archive, it is damaged, or it
    // unpacks to more than a release can be.
    static UpdateError notAnArchive();
    static UpdateError archiveDamaged();
    static UpdateError archiveTooLarge();
    // "Installation failed: " + the helper's error.
    static UpdateError installFailed(const QString& description);
    // The same case, said plainly. Without a polkit authority or authentication agent nobody
    // can be asked to authorise an update for all users.
    static UpdateError noAdministratorPrompt();
    // The entry (as "bin/Tarnwick") could not be replaced for `cause`; the helper put back what
    // the update had replaced before it, so nothing changed.
    static UpdateError entryFailed(const QString& entry, const i18n::Phrase& cause);
    // The same, with the entries replaced before it left new (a helper that cannot put back).
    static UpdateError entryFailedAfter(const QString& entry, const i18n::Phrase& cause,
                                        const QStringList& replaced);
    // The same, and the helper could not put back these ("<entry>: <cause>" each).
    static UpdateError entryNotPutBack(const QString& entry, const i18n::Phrase& cause,
                                       const QStringList& notPutBack);
    // The running program is not the one installed under `installPrefix`.
    static UpdateError invalidAppLocation(const QString& path, const QString& installPrefix);
    static UpdateError invalidURL();
    static UpdateError appNotFound();
    static UpdateError downloadFailed(const QString& reason);
    static UpdateError downloadFailed(const i18n::Phrase& reason);
    static UpdateError checksumUnavailable(const QString& reason);
    static UpdateError checksumUnavailable(const i18n::Phrase& reason);
    // The same case: the checksum file is longer than a checksum line can be.
    static UpdateError checksumTooLarge();
    static UpdateError checksumMismatch();
    // Another program changed the unpacked files before their digest was taken.
    static UpdateError changedAfterUnpacking();
    // The user cancelled the download.
    static UpdateError cancelled();

    Case errorCase() const noexcept { return case_; }
    QString text() const { return QString::fromStdString(description()); }

private:
    UpdateError(Case errorCase, ErrorCategory category, const i18n::Phrase& description);

    Case case_;
};

} // namespace tarnwick::update
