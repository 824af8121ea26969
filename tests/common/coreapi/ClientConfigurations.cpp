/*
 * Makes client settings through each app's own factory, then replaces their log with a sink that
 * keeps the lines in one list for the whole process. The sink, the reading and the clearing take
 * the same mutex, since clients may log from other threads. The list outlives a test, so it has to
 * be cleared between tests.
 */
#include "tests/common/coreapi/ClientConfigurations.h"

#include "dashboard/api/Transport.h"
#include "menubar/api/TrayOperations.h"

#include <mutex>

namespace tarnwick::test {

namespace {

std::mutex& linesMutex() {
    static std::mutex mutex;
    return mutex;
}

QStringList& lines() {
    static QStringList kept;
    return kept;
}

void keepLine(bool failed, const QString& line) {
    const std::lock_guard lock(linesMutex());
    lines().append((failed ? QStringLiteral("<WARN> ") : QStringLiteral("<INFO> ")) + line);
}

api::ClientSettings traySettings(const QString& socketPath, const QString& secret) {
    return api::trayClientSettings(socketPath, secret);
}

api::ClientSettings dashboardSettings(const QString& socketPath, const QString& secret) {
    return dashboard::clientSettings(socketPath, secret);
}

} // namespace

api::ClientSettings ClientConfiguration::settings(const QString& socketPath, const QString& secret) const {
    api::ClientSettings settings = make(socketPath, secret);
    // Set after the factory has run, so it replaces whatever log the app chose.
    settings.log = &keepLine;
    return settings;
}

ClientConfiguration trayConfiguration() {
    return {"tray", &traySettings};
}

ClientConfiguration dashboardConfiguration() {
    return {"dashboard", &dashboardSettings};
}

std::vector<ClientConfiguration> bothConfigurations() {
    return {trayConfiguration(), dashboardConfiguration()};
}

QStringList capturedLines() {
    const std::lock_guard lock(linesMutex());
    // The copy is made while the lock is held.
    return lines();
}

QString capturedText() {
    // The closing newline lets a test match a message up to its end, even the last one.
    return capturedLines().join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void clearCapturedLines() {
    const std::lock_guard lock(linesMutex());
    lines().clear();
}

} // namespace tarnwick::test
