/*
 * Builds afresh for each test the objects that a proxies or providers page takes, and hands them
 * over through services(). Later objects are built from earlier ones, so the order in SetUp
 * counts. The members are declared in that same order, so that users are destroyed before what
 * they use. Without a running bus the test is skipped and the pointers stay null.
 */
#pragma once
// The shared state the proxies and providers pages are built with, on a private bus and in a
// temporary folder, with a clock that only moves when told to.

#include "common/async/Clock.h"
#include "common/bus/DistributedNotifications.h"
#include "common/i18n/Localization.h"
#include "common/images/ImageLoader.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "dashboard/screens/proxies/PageServices.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/state/ProxiesPreferences.h"
#include "dashboard/shell/state/TrayMirror.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

namespace tarnwick::test {

class ProxiesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from this SetUp only. An overriding SetUp has to check IsSkipped()
        // before it goes on.
        if (!privateBus.isRunning())
            GTEST_SKIP() << "no dbus-daemon";
        i18n::setLanguage(QStringLiteral("en"));
        notifications = std::make_unique<bus::DistributedNotifications>(privateBus.connect("dashboard"));
        preferences = std::make_unique<QSettings>(dir.path() + "/prefs.ini", QSettings::IniFormat);
        advance = std::make_unique<AdvanceSettingsStore>(dir.path(), [](const QString&) {});
        bridge = std::make_unique<dashboard::DashboardBridge>(*notifications, clock);
        mirror = std::make_unique<dashboard::TrayMirror>(*bridge, *notifications, clock);
        filters = std::make_unique<dashboard::PageFilters>();
        proxiesPreferences = std::make_unique<dashboard::ProxiesPreferences>(*preferences, *advance);
    }

    // Dereferences the pointers, so it can be called only once SetUp has run through. A test that
    // replaces proxiesPreferences must do so before it builds its page.
    dashboard::proxies::ProxiesPageServices services(dashboard::proxies::ApiClientSource client) {
        return {std::move(client), *filters, *mirror, *proxiesPreferences, images, clock, nullptr};
    }

    PrivateBus privateBus;
    TempDir dir;
    async::ManualClock clock;
    ImageLoader images{[](log::Level, const QString&, const QString&) {}};
    std::unique_ptr<bus::DistributedNotifications> notifications;
    std::unique_ptr<QSettings> preferences;
    std::unique_ptr<AdvanceSettingsStore> advance;
    std::unique_ptr<dashboard::DashboardBridge> bridge;
    std::unique_ptr<dashboard::TrayMirror> mirror;
    std::unique_ptr<dashboard::PageFilters> filters;
    std::unique_ptr<dashboard::ProxiesPreferences> proxiesPreferences;
};

} // namespace tarnwick::test
