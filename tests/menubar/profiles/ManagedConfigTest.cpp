/*
 * Checks the table of keys the app manages in the runtime configuration: their order, the strategy
 * for a key the profile already has, and the value each one resolves to. The registry reads
 * through the settings source and the secret it was built with, so a test changes those objects
 * and asks the same registry again. One test covers a single ManagedConfig without a registry, and
 * the last one puts the real stores behind the registry to check their defaults.
 */
#include "menubar/profiles/ManagedConfig.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "tests/menubar/profiles/FakeSettingsSource.h"
#include "tests/support/TempDir.h"

#include <QVariantMap>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::profiles;
using tarnwick::test::FakeSettingsSource;
using tarnwick::test::TempDir;

namespace {

// The registry works on the two members above it, so they must be declared first and outlive it.
struct RegistryFixture : ::testing::Test {
    FakeSettingsSource settings;
    RuntimeSecret secret{QString("velmarok5183")};
    ManagedConfigRegistry registry{settings, secret};

    QVariant valueOf(const QString& key) const {
        for (const ManagedConfigProtocol* entry : registry.runtimeManagedConfigs()) {
            if (entry->key() == key)
                return entry->resolvedValue();
        }
        // An unknown key fails the test but returns an invalid QVariant, so the remaining checks
        // still run.
        ADD_FAILURE() << "no entry " << key.toStdString();
        return {};
    }
};

} // namespace

TEST_F(RegistryFixture, SeventeenKeysInOrderWithTheirStrategiesAndFlags) {
    struct Row {
        const char* key;
        InjectionStrategy::Kind strategy;
        qint64 capabilities;
    };
    using K = InjectionStrategy::Kind;
    // Four keys leave a value from the profile in place: mode, mixed-port, secret and
    // geo-update-interval. The others are overwritten. Flags are compared as whole numbers, so one
    // flag gained or lost fails the row.
    const Row rows[] = {
        {"mode", K::preserveIfExists, 7},
        {"mixed-port", K::preserveIfExists, 1},
        {"secret", K::preserveIfExists, 1},
        {"external-controller", K::forceOverwrite, 1},
        {"external-ui", K::forceOverwrite, 1},
        {"external-ui-name", K::forceOverwrite, 1},
        {"external-ui-url", K::forceOverwrite, 1},
        {"geo-update-interval", K::preserveIfExists, 1},
        {"unified-delay", K::forceOverwrite, 1},
        {"tcp-concurrent", K::forceOverwrite, 3},
        {"ipv6", K::forceOverwrite, 3},
        {"allow-lan", K::forceOverwrite, 3},
        {"authentication", K::forceOverwrite, 1},
        {"skip-auth-prefixes", K::forceOverwrite, 3},
        {"find-process-mode", K::forceOverwrite, 3},
        {"profile", K::forceOverwrite, 1},
        {"log-level", K::forceOverwrite, 7},
    };
    const auto entries = registry.runtimeManagedConfigs();
    // Has to stop the test on a mismatch, because the loop uses the same index for both lists and
    // could run past the end of rows.
    ASSERT_EQ(entries.size(), std::size(rows));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(rows[i].key);
        EXPECT_EQ(entries[i]->key(), rows[i].key);
        EXPECT_EQ(entries[i]->injectionStrategy().kind(), rows[i].strategy);
        EXPECT_EQ(entries[i]->capabilities().rawValue, rows[i].capabilities);
    }
}

TEST_F(RegistryFixture, ValuesFollowTheSettingsOnEveryRead) {
    EXPECT_EQ(valueOf("external-controller"), QVariant("127.0.0.1:9090"));
    EXPECT_EQ(valueOf("mixed-port"), QVariant(qint64(17890)));
    EXPECT_EQ(valueOf("geo-update-interval"), QVariant(qint64(24)));
    EXPECT_TRUE(valueOf("external-ui-url").toString().startsWith("https://"));
    EXPECT_TRUE(
        valueOf("external-ui-url").toString().endsWith("/zashboard/releases/latest/download/dist.zip"));
    EXPECT_EQ(valueOf("find-process-mode"), QVariant("always"));
    EXPECT_EQ(valueOf("log-level"), QVariant("warning"));
    EXPECT_EQ(valueOf("secret"), QVariant("velmarok5183"));
    // The whole map is compared, so an additional field under "profile" would fail as well.
    EXPECT_EQ(valueOf("profile").toMap(), (QVariantMap{{"store-selected", true}, {"store-fake-ip", true}}));

    // Changed after the first reads, with the same registry: the new values below show that
    // entries keep no copy of a setting.
    settings.advance.kernelLogLevel = "debug";
    settings.advance.ipv6 = true;
    settings.advance.storeFakeIP = false;
    settings.advance.findProcessMode = "off";
    secret.set(QString());
    EXPECT_EQ(valueOf("log-level"), QVariant("debug"));
    EXPECT_EQ(valueOf("ipv6"), QVariant(true));
    EXPECT_EQ(valueOf("find-process-mode"), QVariant("off"));
    EXPECT_EQ(valueOf("profile").toMap(), (QVariantMap{{"store-selected", true}, {"store-fake-ip", false}}));
    // The user's own secret, whatever the last generated configuration made the current one.
    EXPECT_EQ(valueOf("secret"), QVariant("velmarok5183"));
    secret.set(std::nullopt);
    EXPECT_EQ(valueOf("secret"), QVariant("velmarok5183"));
    // An entry that followed the current secret would now give "providers", and the next profile
    // without a secret would inherit it.
    secret.set(QString("providers"));
    EXPECT_EQ(valueOf("secret"), QVariant("velmarok5183"));
}

TEST_F(RegistryFixture, AuthenticationAndSkipAuthPrefixes) {
    EXPECT_EQ(valueOf("authentication").toStringList(), QStringList());
    // The text becomes one list item as it stands: neither the blank nor the comma splits it. An
    // empty setting gives an empty list, not a list with an empty item.
    settings.advance.authentication = "user:pa ss,word";
    EXPECT_EQ(valueOf("authentication").toStringList(), QStringList{"user:pa ss,word"});

    struct Case {
        QStringList stored;
        QStringList written;
    };
    const Case cases[] = {
        {{"10.0.0.0/8", "127.0.0.0/8", "10.0.0.0/8"}, {"127.0.0.0/8", "10.0.0.0/8", "10.0.0.0/8"}},
        {{}, {"127.0.0.0/8"}},
        {{"127.0.0.0/8"}, {"127.0.0.0/8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.join(" ").toStdString());
        settings.advance.skipAuthPrefixes = c.stored;
        EXPECT_EQ(valueOf("skip-auth-prefixes").toStringList(), c.written);
    }
}

TEST(ManagedConfigValue, DefaultWithoutASourceAndSourceWhenThereIsOne) {
    int calls = 0;
    const ManagedConfig<qint64> plain("k", 5, InjectionStrategy::forceOverwrite(), {1});
    // The source counts its own calls. The results 1 and then 2 show that construction does not
    // call it, that each read does, and that the default 5 is then unused.
    const ManagedConfig<qint64> sourced("k", 5, InjectionStrategy::forceOverwrite(), {1},
                                        [&] { return ++calls; });
    EXPECT_EQ(plain.resolvedValue(), QVariant(qint64(5)));
    EXPECT_EQ(sourced.resolvedValue(), QVariant(qint64(1)));
    EXPECT_EQ(sourced.resolvedValue(), QVariant(qint64(2)));
    EXPECT_EQ(InjectionStrategy::mergeFields({"a", "b"}), InjectionStrategy::mergeFields({"a", "b"}));
    // Two merge strategies are equal only when their fields are, so comparing kinds alone would
    // not be enough.
    EXPECT_NE(InjectionStrategy::mergeFields({"a"}), InjectionStrategy::mergeFields({"b"}));
    EXPECT_NE(InjectionStrategy::forceOverwrite(), InjectionStrategy::preserveIfExists());
}

TEST(ManagedConfigStores, WithoutAdvancedSettingsFileTheStoreDefaultsApply) {
    TempDir tmp;
    // Nothing has been written to this data folder, so both stores have just their defaults to
    // offer.
    AppSettingsStore app(tmp.filePath("data"), [](const QString&) {});
    AdvanceSettingsStore advance(tmp.filePath("data"), [](const QString&) {});
    StoreSettingsSource source(app, advance);
    const RuntimeSecret secret(std::nullopt);
    const ManagedConfigRegistry registry(source, secret);
    // Counts the keys that were found; without it the test would also pass if the registry had
    // neither key.
    int checked = 0;
    for (const ManagedConfigProtocol* entry : registry.runtimeManagedConfigs()) {
        if (entry->key() == "find-process-mode") {
            EXPECT_EQ(entry->resolvedValue(), QVariant("always"));
            ++checked;
        }
        if (entry->key() == "log-level") {
            EXPECT_EQ(entry->resolvedValue(), QVariant("warning"));
            ++checked;
        }
    }
    EXPECT_EQ(checked, 2);
}
