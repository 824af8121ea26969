#pragma once
// Loads, verifies and saves the signed "identity-settings.json" for both apps; main thread.

#include "common/identity/IdentitySettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarnwick {

class IdentitySettingsStore {
public:
    // Receives the store's failure lines ("[IdentitySettingsStore] …").
    using Print = std::function<void(const QString& line)>;

    struct Options {
        QString folder;             // the data folder
        QStringList machineIdPaths; // where the machine identifier is read
        QByteArray keyTable;        // the signing key's fixed part
        bool keyTableValid = true;  // false: the configured table was unusable; never touch the file
    };

    IdentitySettingsStore(Options options, Print print);

    // The app's store: data folder, /etc/machine-id, the configured key table, the program's log.
    static IdentitySettingsStore& shared();
    // The shared store's printer: its lines go to the program's log (log::report).
    static Print reportingPrinter();

    QString filePath() const { return options_.folder + "/identity-settings.json"; }

    // Never fails: a missing file gives a default record, a file whose signature does not match
    // is replaced by a fresh identity, an unsigned record of earlier versions is signed.
    IdentitySettings load();

    // Writes the signed record under the file's lock, merged with what the other app saved since
    // this one read the file. Failures print and leave the file and the cache as they were.
    void save(const IdentitySettings& settings);

    // Saves, then reads the file back and checks its signature.
    bool saveAndVerify(const IdentitySettings& settings);

    // A default record with this machine's identity code.
    IdentitySettings makeFreshSettings() const;
    QString generateIdentityCode() const;

    // The signature of `settings` with this machine's key.
    QString signatureOf(const IdentitySettings& settings) const;

    const std::optional<IdentitySettings>& cachedSettings() const { return cache_; }
    bool memoryOnly() const { return memoryOnly_; }

private:
    void print(const QString& line) const;
    QByteArray currentKey() const;

    Options options_;
    Print print_;
    std::optional<IdentitySettings> cache_;
    bool memoryOnly_ = false;
    // The file's record as this process last read or wrote it: what a merge measures from.
    IdentitySettings base_;
};

} // namespace tarnwick
