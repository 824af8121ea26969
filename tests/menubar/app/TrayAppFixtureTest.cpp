// The tray app's test fixture: each case starts as a fresh account does, although the app's
// settings and subscription list are kept by the process.
#include "tests/menubar/app/TrayAppFixture.h"
#include "menubar/profiles/AppDefaults.h"
#include "menubar/profiles/ClashConfigurationStore.h"
#include "menubar/profiles/SubscriptionStore.h"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

// One case's fixture, made and ended by hand.
class OneCase : public TrayAppFixture {
public:
    OneCase()
        : TrayAppFixture("mixed-port: 0\n") {}
    void TestBody() override {}
};

TEST(TrayAppFixtureIsolation, ACaseMeetsNoSettingsOrSubscriptionOfTheCaseBefore) {
    {
        OneCase earlier;
        profiles::SubscriptionInfo info;
        info.id = QUuid::createUuid();
        info.name = QStringLiteral("S1");
        info.url = QStringLiteral("http://127.0.0.1:40000/sub");
        info.profileFileName = profiles::SubscriptionInfo::profileFileNameFor(info.id);
        profiles::SubscriptionStore::shared().subscriptions().append(info);
        profiles::appDefaults().setValue(QStringLiteral("left.by.the.earlier.case"), true);
    }
    OneCase later;
    EXPECT_TRUE(profiles::SubscriptionStore::shared().subscriptions().isEmpty());
    EXPECT_FALSE(profiles::appDefaults().contains(QStringLiteral("left.by.the.earlier.case")));
    EXPECT_FALSE(profiles::ClashConfigurationStore::shared().load().has_value());
}

} // namespace
} // namespace tarnwick::app
