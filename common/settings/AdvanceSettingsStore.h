#pragma once
// Loads and saves "advance-settings.json" for both apps, with a per-process cache; main thread.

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

    // The cached record, else the file's. Missing, unreadable or undecodable files give the
    // defaults and leave the cache empty, so the next load tries the file again.
    AdvanceSettings load();

    // Writes the record under the file's lock. Another app may have saved since this one read
    // the file: only the fields this process changed since then are applied over the file's
    // current contents. An unreadable file is kept aside first. Failures print and keep the old
    // file and cache. True when the file was written.
    bool save(const AdvanceSettings& settings);

    const std::optional<AdvanceSettings>& cache() const { return cache_; }
    // Emptying the cache makes the next load read the file (the hot reload does this).
    void setCache(std::optional<AdvanceSettings> cache) { cache_ = std::move(cache); }

private:
    void print(const QString& what, const QString& description) const;

    QString folder_;
    Print print_;
    std::optional<AdvanceSettings> cache_;
    // The file's record as this process last read or wrote it: what "changed" is measured from.
    AdvanceSettings base_;
};

} // namespace tarnwick
