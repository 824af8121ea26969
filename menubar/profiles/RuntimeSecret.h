#pragma once
// The control-API secret the app believes the running core uses ("currentSecret"). Any thread.

#include <QSettings>
#include <QString>

#include <mutex>
#include <optional>

namespace tarnwick::profiles {

class RuntimeSecret {
public:
    // The setting that holds the secret used before any runtime configuration was generated.
    static constexpr const char* kDefaultSecretKey = "core.defaultSecret";
    static constexpr const char* kBuiltInDefault = "velmarok5183";

    // Starts from the setting "core.defaultSecret" (default "velmarok5183").
    explicit RuntimeSecret(QSettings& settings);
    explicit RuntimeSecret(std::optional<QString> initial);

    // The app's one value, started from the app's settings.
    static RuntimeSecret& shared();

    std::optional<QString> get() const;
    void set(std::optional<QString> secret);
    // The value, or empty text when there is none.
    QString valueOrEmpty() const;

private:
    mutable std::mutex mutex_;
    std::optional<QString> secret_;
};

} // namespace tarnwick::profiles
