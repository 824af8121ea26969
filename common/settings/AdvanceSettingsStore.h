#pragma once
// Loads and saves "advance-settings.json" for both apps; main thread. Every load reads the file, so
// what the other app saved is seen at once; the decoded record is kept only while the file's bytes
// stay the same.

#include "common/settings/AdvanceSettings.h"

#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

class AdvanceSettingsStore {
public:
    // Receives the store's two report lines ("[AdvanceSettingsStore] Load failed: …" and
    // "… Save failed: …"); the app's store prints them on standard output.
    using Print = std::function<void(const QString& line)>;

    AdvanceSettingsStore(QString folder, Print print);

    // The app's store in the data folder, reporting to the program's log.
    static AdvanceSettingsStore& shared();
    // The shared store's printer: its lines go to the program's log (log::report).
    static Print reportingPrinter();

    QString filePath() const { return folder_ + "/advance-settings.json"; }

    // The file's record as it is now (decoded again only when its bytes changed). A missing or
    // unreadable file gives the record last read, or the defaults when there is none; an
    // undecodable one gives the defaults and empties the cache.
    AdvanceSettings load();

    // Writes the record under the file's lock. Another app may have saved since this one read
    // the file: only the fields this process changed since then are applied over the file's
    // current contents. An unreadable file is kept aside first. Failures print and keep the old
    // file and cache. True when the file was written.
    bool save(const AdvanceSettings& settings);

    // The record of the last load or save.
    const std::optional<AdvanceSettings>& cache() const { return cache_; }
    // Emptying the cache makes the next load decode the file whatever its bytes.
    void setCache(std::optional<AdvanceSettings> cache) {
        cache_ = std::move(cache);
        cachedBytes_.reset();
    }

private:
    void print(const QString& what, const QString& description) const;

    QString folder_;
    Print print_;
    std::optional<AdvanceSettings> cache_;
    // The file's bytes `cache_` was decoded from or written as.
    std::optional<QByteArray> cachedBytes_;
    // The file's record as this process last read or wrote it: what "changed" is measured from.
    AdvanceSettings base_;
};

} // namespace tarnwick
