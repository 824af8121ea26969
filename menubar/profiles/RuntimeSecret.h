#pragma once
// The control-API secret the app believes the running core uses ("currentSecret"), and the user's
// own one it started from. Any thread.

#include <QSettings>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace tarnwick::profiles {

class RuntimeSecret {
public:
    // The setting that holds the secret used before any runtime configuration was generated.
    static constexpr const char* kDefaultSecretKey = "core.defaultSecret";
    static constexpr int kGeneratedLength = 32;

    // Makes a file readable and writable by its owner only (0600); gives why it could not.
    using FileNarrowing = std::function<std::optional<QString>(const QString& path)>;
    static std::optional<QString> narrowToOwner(const QString& path);

    // Starts from the setting "core.defaultSecret". Without one, or with a blank one, a random
    // secret of this user's own is made and stored there, the settings file narrowed to its owner
    // (0600), so no two installations share the secret of the core's TCP controller and the core
    // never runs without one. A stored one is kept, its file narrowed when other users can open
    // it; when that cannot be done the stored one is known to them, and a new one is used for
    // this run without being stored.
    explicit RuntimeSecret(QSettings& settings, const FileNarrowing& narrow = &RuntimeSecret::narrowToOwner);
    explicit RuntimeSecret(std::optional<QString> initial);

    // The app's one value, started from the app's settings.
    static RuntimeSecret& shared();

    // `kGeneratedLength` letters and digits from the system's random source, a letter first, so
    // YAML reads it back as the same text.
    static QString generate();

    std::optional<QString> get() const;
    void set(std::optional<QString> secret);
    // The value, or empty text when there is none.
    QString valueOrEmpty() const;
    // The secret this one started with, whatever a generated configuration set since: what a
    // profile without a secret of its own runs with, never the secret an earlier profile brought.
    QString userSecretOrEmpty() const;

private:
    mutable std::mutex mutex_;
    std::optional<QString> secret_;
    const std::optional<QString> userSecret_;
};

} // namespace tarnwick::profiles
