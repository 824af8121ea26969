/*
 * Compares the wanted state with the autostart entry's own status, writes or removes the entry
 * only when they differ, and logs the outcome. No on/off flag is kept here: setEnabled asks the
 * entry on the calling thread, while isEnabled sends the same check to the worker and resumes with
 * its result.
 */
#include "menubar/foundation/LaunchAtLoginManager.h"

#include <QCoreApplication>

namespace tarnwick {

namespace {

// Takes the entry by value, so a check on the worker thread reads its own copy.
bool entryIsEnabled(platform::AutostartEntry entry) {
    return entry.status() == platform::AutostartStatus::enabled;
}

} // namespace

LaunchAtLoginManager::LaunchAtLoginManager(platform::AutostartEntry entry, Log log)
    : entry_(std::move(entry))
    , log_(std::move(log)) {}

LaunchAtLoginManager& LaunchAtLoginManager::shared() {
    static LaunchAtLoginManager manager(
        platform::AutostartEntry(platform::AutostartEntry::defaultFolder(),
                                 QCoreApplication::applicationFilePath()),
        [](Logger::LogLevel level, const QString& message) { Logger::shared().log(message, level, "App"); });
    return manager;
}

bool LaunchAtLoginManager::setEnabled(bool enabled) {
    // An entry turned off in the desktop's settings counts as off: enabling writes it again,
    // disabling leaves it alone.
    if (enabled == entryIsEnabled(entry_))
        return true;
    try {
        if (enabled) {
            entry_.registerEntry();
            log_(Logger::LogLevel::info, "Launch at login: enabled");
        } else {
            entry_.unregisterEntry();
            log_(Logger::LogLevel::info, "Launch at login: disabled");
        }
    } catch (const Error& e) {
        // Only an Error becomes false; an exception of another type leaves setEnabled.
        log_(Logger::LogLevel::error, "Launch at login failed: " + QString::fromStdString(e.description()));
        return false;
    }
    return true;
}

QCoro::Task<bool> LaunchAtLoginManager::isEnabled() {
    const bool enabled = co_await worker_.run(&entryIsEnabled, entry_);
    co_return enabled;
}

} // namespace tarnwick
