#pragma once
// Keeps the `ClashConfiguration` as JSON in the settings under "com.tarnwick.configuration".

#include "menubar/profiles/ClashConfiguration.h"

#include <QSettings>

#include <optional>

namespace tarnwick::profiles {

class ClashConfigurationStore {
public:
    static constexpr const char* kKey = "com.tarnwick.configuration";

    // `settings` must outlive the store; tests pass a file inside their temporary folder.
    explicit ClashConfigurationStore(QSettings& settings);

    // The app's settings (organisation "tarnwick", application "Tarnwick").
    static ClashConfigurationStore& shared();

    // The stored record, or nullopt when none is stored or it cannot be decoded. An undecodable
    // value is logged and kept aside under "<key>.corrupt-yyyyMMdd-HHmmss" before the next save
    // replaces it.
    std::optional<ClashConfiguration> load();
    // Stores the record's JSON, replacing the old value.
    void save(const ClashConfiguration& configuration);

private:
    QSettings& settings_;
};

} // namespace tarnwick::profiles
