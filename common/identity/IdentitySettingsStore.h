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

    // What a load does with a file it cannot take as it is.
    enum class ReadPolicy {
        // The tray app owns the record: a signature mismatch becomes a fresh signed identity, an
        // unsigned record is signed, a missing file caches the defaults.
        repair,
        // The dashboard only reads and adds badges: a mismatch, a missing or unusable file give
        // the defaults uncached with the file untouched; an unsigned record is used and cached
        // as it is. A save writes only the badges into the file's current record.
        verifyOnly,
    };

    struct Options {
        QString folder;             // the data folder
        QStringList machineIdPaths; // where the machine identifier is read
        QByteArray keyTable;        // the signing key's fixed part
        bool keyTableValid = true;  // false: the configured table was unusable; never touch the file
        ReadPolicy policy = ReadPolicy::repair;
    };

    IdentitySettingsStore(Options options, Print print);

    // The programs' options: data folder, /etc/machine-id, the configured key table (an unusable
    // one is reported and leaves the store in memory only), the given policy.
    static Options appOptions(ReadPolicy policy);

    // The tray app's store: appOptions(repair), the program's log.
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
    // The next load reads the file again.
    void clearCache() { cache_.reset(); }
    bool memoryOnly() const { return memoryOnly_; }

private:
    IdentitySettings loadVerifyOnly();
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
