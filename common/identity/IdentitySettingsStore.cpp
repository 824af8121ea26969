/*
 * Keeps the signed identity record in step between memory, the file and the other app's writes. A
 * load checks the signature with a key made from the machine identifier and the key table, and an
 * accepted record becomes both cache_ and base_. A save takes the file lock, reads the file again,
 * merges the changes made since base_, signs the result and writes it. The read policy decides
 * whether a load replaces a file with a wrong signature or leaves it alone, and memoryOnly_ keeps
 * load and save off the file.
 */
#include "common/identity/IdentitySettingsStore.h"

#include "common/files/AtomicFile.h"
#include "common/identity/IdentityEnvelope.h"
#include "common/identity/IdentityKey.h"
#include "common/identity/MachineId.h"
#include "common/log/ReportSink.h"
#include "common/paths/AppPaths.h"
#include "common/settings/FileLock.h"
#include "common/settings/SettingsFile.h"

#include <QDir>

namespace tarnwick {

namespace {

class IdentityStoreError : public Error {
public:
    explicit IdentityStoreError(const QString& description)
        : Error(ErrorCategory::Io, description.toStdString()) {}
};

} // namespace

IdentitySettingsStore::IdentitySettingsStore(Options options, Print print)
    : options_(std::move(options))
    , print_(std::move(print)) {
    // Without the configured key the file cannot be verified: keep it untouched rather than
    // replace the user's identity.
    if (!options_.keyTableValid)
        memoryOnly_ = true;
}

IdentitySettingsStore::Options IdentitySettingsStore::appOptions(ReadPolicy policy) {
    Options options{paths::appSupportDirectory(), identity::defaultMachineIdPaths(), {}, true, policy};
    try {
        options.keyTable = identity::configuredKeyTable();
    } catch (const Error& e) {
        reportingPrinter()("[IdentitySettingsStore] " + QString::fromStdString(e.description()) +
                           "; the identity is kept in memory only");
        // The default table only fills the field; keyTableValid makes the constructor switch to
        // memory, so load and save sign nothing with it.
        options.keyTable = identity::defaultKeyTable();
        options.keyTableValid = false;
    }
    return options;
}

IdentitySettingsStore& IdentitySettingsStore::shared() {
    static IdentitySettingsStore store(appOptions(ReadPolicy::repair), reportingPrinter());
    return store;
}

IdentitySettingsStore::Print IdentitySettingsStore::reportingPrinter() {
    return [](const QString& line) { log::report(log::Level::Warning, "Identity", line.toStdString()); };
}

void IdentitySettingsStore::print(const QString& line) const {
    if (print_)
        print_("[IdentitySettingsStore] " + line);
}

QByteArray IdentitySettingsStore::currentKey() const {
    // Built afresh for every use; never stored.
    const QString machine = identity::machineIdentifier(
        options_.machineIdPaths, QString::fromLatin1(identity::kStoreFallbackMachineId));
    return identity::signingKey(machine, options_.keyTable);
}

QString IdentitySettingsStore::signatureOf(const IdentitySettings& settings) const {
    return identity::identitySignature(settings, currentKey());
}

// Uses the same paths and fallback as currentKey, so the code and the signing key rest on one
// identifier.
QString IdentitySettingsStore::generateIdentityCode() const {
    return identity::identityCodeFor(identity::machineIdentifier(
        options_.machineIdPaths, QString::fromLatin1(identity::kStoreFallbackMachineId)));
}

IdentitySettings IdentitySettingsStore::makeFreshSettings() const {
    IdentitySettings fresh;
    fresh.identityCode = generateIdentityCode();
    return fresh;
}

IdentitySettings IdentitySettingsStore::load() {
    // The cache comes before the memory-only check, because a fresh identity that could not be
    // written lives only there.
    if (cache_)
        return *cache_;
    if (memoryOnly_)
        return IdentitySettings{};
    if (options_.policy == ReadPolicy::verifyOnly)
        return loadVerifyOnly();

    const settings::FileRead read = settings::readSettingsFile(filePath());
    if (!read.ok()) {
        // The defaults carry no identity code, and as the base they make everything set later
        // count as a change.
        cache_ = IdentitySettings{};
        base_ = *cache_;
        return *cache_;
    }

    if (const auto envelope = identity::decodeEnvelope(read.bytes)) {
        if (signatureOf(envelope->d) == envelope->s) {
            cache_ = envelope->d;
            base_ = envelope->d;
            return *cache_;
        }
        // Edited by hand or copied from another machine.
        const IdentitySettings fresh = makeFreshSettings();
        // An empty base makes the new code count as a change, should a validly signed record
        // appear before save takes the lock.
        base_ = IdentitySettings{};
        if (saveAndVerify(fresh))
            return cache_.value_or(fresh);
        print("Cannot rewrite the identity file; the identity is kept in memory only");
        memoryOnly_ = true;
        cache_ = fresh;
        return fresh;
    }

    base_ = IdentitySettings{};
    if (const auto bare = identity::decodeBareRecord(read.bytes)) {
        // The unsigned form of earlier versions: take it over and sign it.
        if (saveAndVerify(*bare)) {
            // save leaves the cache empty when it fails, yet the check can still pass on a record
            // the other app signed meanwhile.
            if (!cache_)
                cache_ = *bare;
            return *cache_;
        }
        return IdentitySettings{};
    }
    print("Load failed: the identity file is neither a signed record nor a record");
    return IdentitySettings{};
}

IdentitySettings IdentitySettingsStore::loadVerifyOnly() {
    // Reset first, so a load that takes no record leaves a later badge merge measuring from an
    // empty list.
    base_ = IdentitySettings{};
    const settings::FileRead read = settings::readSettingsFile(filePath());
    if (!read.ok())
        return IdentitySettings{};
    if (const auto envelope = identity::decodeEnvelope(read.bytes)) {
        if (signatureOf(envelope->d) != envelope->s)
            return IdentitySettings{}; // the tray app decides what becomes of it
        cache_ = envelope->d;
        base_ = envelope->d;
        return *cache_;
    }
    if (const auto bare = identity::decodeBareRecord(read.bytes)) {
        cache_ = *bare;
        base_ = *bare;
        return *cache_;
    }
    print("Load failed: the identity file is neither a signed record nor a record");
    return IdentitySettings{};
}

void IdentitySettingsStore::save(const IdentitySettings& settings) {
    if (memoryOnly_) {
        if (options_.policy == ReadPolicy::repair)
            cache_ = settings;
        return;
    }
    try {
        if (!QDir().mkpath(options_.folder))
            throw IdentityStoreError("Cannot create folder " + options_.folder);
        // Held through the read, merge and write, so that another holder of the lock cannot write
        // in between and lose its changes.
        const settings::FileLock lock(settings::lockPathFor(filePath()));

        IdentitySettings toWrite = settings;
        const settings::FileRead read = settings::readSettingsFile(filePath());
        if (read.ok()) {
            // Only a record this machine signed is worth keeping.
            const auto current = identity::decodeEnvelope(read.bytes);
            if (current && signatureOf(current->d) == current->s) {
                if (options_.policy == ReadPolicy::verifyOnly) {
                    // Starts from the file's record, so a changed name or count in settings is not
                    // written, only badges and their times.
                    toWrite = current->d;
                    mergeBadges(toWrite, base_, settings);
                } else {
                    toWrite = mergeIdentitySettings(current->d, base_, settings);
                }
            }
        }
        // Signed after the merge, because the signature must match the record as written.
        const QByteArray bytes = identity::encodeEnvelope(toWrite, signatureOf(toWrite));
        files::writeFileAtomically(filePath(), bytes);
        // Reached only when the write did not throw; the next save then measures its changes from
        // this record.
        cache_ = toWrite;
        base_ = toWrite;
    } catch (const Error& e) {
        print("Save failed: " + QString::fromStdString(e.description()));
    }
}

// save reports failure only by printing, so success is judged by reading the file back. The lock
// is released by then, and a record signed by the other app in between also counts.
bool IdentitySettingsStore::saveAndVerify(const IdentitySettings& settings) {
    save(settings);
    const settings::FileRead read = settings::readSettingsFile(filePath());
    if (!read.ok())
        return false;
    const auto envelope = identity::decodeEnvelope(read.bytes);
    return envelope && signatureOf(envelope->d) == envelope->s;
}

} // namespace tarnwick
