/*
 * Keeps one settings file consistent between two processes with a three-way merge. load remembers
 * the decoded record, the bytes it came from and, in base_, the starting point for later
 * comparison. save locks, reads the file again, lays the fields that differ from base_ over it and
 * replaces the file atomically. Callers therefore load first, change that record and then save it.
 */
#include "common/settings/AdvanceSettingsStore.h"

#include "common/files/AtomicFile.h"
#include "common/json/JsonReader.h"
#include "common/json/JsonWriter.h"
#include "common/log/ReportSink.h"
#include "common/paths/AppPaths.h"
#include "common/settings/FileLock.h"
#include "common/settings/SettingsFile.h"

#include <QDir>

namespace tarnwick {

namespace {

// Thrown and caught within save, so that a folder failure is reported the same way as a lock or
// write failure.
class AdvanceSettingsError : public Error {
public:
    explicit AdvanceSettingsError(const QString& description)
        : Error(ErrorCategory::Io, description.toStdString()) {}
};

AdvanceSettings decodeFile(const QByteArray& bytes) {
    return decodeAdvanceSettings(json::parseJsonObject(bytes, "AdvanceSettings"));
}

// `fresh` with every field that differs between `base` and `mine` taken from `mine`.
AdvanceSettings mergeChanges(const AdvanceSettings& fresh, const AdvanceSettings& base,
                             const AdvanceSettings& mine) {
    const QJsonObject baseObject = encodeAdvanceSettings(base);
    const QJsonObject mineObject = encodeAdvanceSettings(mine);
    QJsonObject merged = encodeAdvanceSettings(fresh);
    for (auto it = mineObject.begin(); it != mineObject.end(); ++it) {
        // If this process turned allowLan on and the other app has meanwhile turned ipv6 on in the
        // file, the result has both on. When both changed the same field, `mine` wins. A list is
        // compared and taken whole.
        if (baseObject.value(it.key()) != it.value())
            merged.insert(it.key(), it.value());
    }
    return decodeAdvanceSettings(merged);
}

} // namespace

AdvanceSettingsStore::AdvanceSettingsStore(QString folder, Print print)
    : folder_(std::move(folder))
    , print_(std::move(print)) {}

AdvanceSettingsStore& AdvanceSettingsStore::shared() {
    static AdvanceSettingsStore store(paths::appSupportDirectory(), reportingPrinter());
    return store;
}

AdvanceSettingsStore::Print AdvanceSettingsStore::reportingPrinter() {
    return [](const QString& line) { log::report(log::Level::Warning, "Settings", line.toStdString()); };
}

void AdvanceSettingsStore::print(const QString& what, const QString& description) const {
    // An empty printer is allowed and drops the line.
    if (print_)
        print_("[AdvanceSettingsStore] " + what + description);
}

AdvanceSettings AdvanceSettingsStore::load() {
    // The other app saves this file too: a record kept from an earlier read may be out of date.
    const settings::FileRead read = settings::readSettingsFile(filePath());
    // A file gone or unreadable for a moment is no save: the record last read stays (defaults
    // here would drop a proxy password from the next configuration).
    if (cache_ && (!read.ok() || (cachedBytes_ && *cachedBytes_ == read.bytes)))
        return *cache_;
    // No kept record applies from here on. Everything is reset before decoding, so that after a
    // failure base_ holds the same defaults the caller receives.
    cache_.reset();
    cachedBytes_.reset();
    base_ = AdvanceSettings{};
    if (!read.ok())
        return AdvanceSettings{};
    try {
        cache_ = decodeFile(read.bytes);
    } catch (const Error& e) {
        print("Load failed: ", QString::fromStdString(e.description()));
        return AdvanceSettings{};
    }
    cachedBytes_ = read.bytes;
    base_ = *cache_;
    return *cache_;
}

bool AdvanceSettingsStore::save(const AdvanceSettings& settings) {
    try {
        // The lock file lives in this folder too, so the folder has to exist before the lock is
        // taken.
        if (!QDir().mkpath(folder_))
            throw AdvanceSettingsError("Cannot create folder " + folder_);
        // Held to the end of the try block, which makes the read, the merge and the write one step
        // for other holders of this lock.
        const settings::FileLock lock(settings::lockPathFor(filePath()));

        AdvanceSettings toWrite = settings;
        const settings::FileRead read = settings::readSettingsFile(filePath());
        bool keepAside = read.status == settings::FileRead::Status::Unreadable;
        if (read.ok()) {
            try {
                // decodeFile throws before the assignment, so for an undecodable file toWrite
                // still holds the caller's whole record, as it does for a missing one.
                toWrite = mergeChanges(decodeFile(read.bytes), base_, settings);
            } catch (const json::JsonDecodeError&) {
                keepAside = true;
            }
        }
        // The user's unreadable file survives beside the new one.
        if (keepAside)
            files::keepAside(filePath());
        const QByteArray bytes = json::prettyJson(encodeAdvanceSettings(toWrite));
        files::writeFileAtomically(filePath(), bytes);
        // Reached only after a successful write. The merged record becomes the new base, so the
        // next save should start from load() or cache() and not from an older copy.
        cache_ = toWrite;
        cachedBytes_ = bytes;
        base_ = toWrite;
        return true;
    } catch (const Error& e) {
        print("Save failed: ", QString::fromStdString(e.description()));
        return false;
    }
}

} // namespace tarnwick
