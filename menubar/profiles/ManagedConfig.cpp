/*
 * Declares the configuration keys the app manages, each with a default, a strategy for a value the
 * profile already has, and capability flags. The registry's constructor fills one ordered list;
 * entries that follow the user's settings or secret also carry a function that reads them. Two
 * helpers turn stored settings into the list form their keys take. Callers get the list through
 * runtimeManagedConfigs, in the order of declaration, so moving an entry here changes the order
 * they see.
 */
#include "menubar/profiles/ManagedConfig.h"

#include "menubar/profiles/ClashConfiguration.h"

#include <QVariantMap>

namespace tarnwick::profiles {

namespace {

const QString kLoopback = QStringLiteral("127.0.0.0/8");

ConfigCapabilities caps(qint64 raw) {
    return ConfigCapabilities{raw};
}

// T is the type of the key's value; the list holds the entries through their common base, so keys
// of different types can sit together.
template <typename T, typename... Args>
void add(std::vector<std::unique_ptr<ManagedConfigProtocol>>& list, Args&&... args) {
    list.push_back(std::make_unique<ManagedConfig<T>>(std::forward<Args>(args)...));
}

} // namespace

QStringList skipAuthPrefixesFor(const QStringList& stored) {
    QStringList prefixes{kLoopback};
    for (const QString& prefix : stored) {
        if (prefix != kLoopback)
            prefixes.append(prefix);
    }
    return prefixes;
}

// No stored value must give an empty list, not a list holding one empty string. Any other text
// becomes a single entry and is not split.
QStringList authenticationFor(const QString& stored) {
    if (stored.isEmpty())
        return {};
    return {stored};
}

QString ManagedConfigRegistry::webUIDownloadURL() {
    return QStringLiteral("https://github.com/Zephyruso/zashboard/releases/latest/download/dist.zip");
}

ManagedConfigRegistry::ManagedConfigRegistry(ManagedSettingsSource& settings, const RuntimeSecret& secret) {
    // F replaces what the profile says; P fills the key in only when the profile lacks it.
    const auto F = InjectionStrategy::forceOverwrite();
    const auto P = InjectionStrategy::preserveIfExists();
    using C = ConfigCapabilities;
    // The functions below copy these pointers, not the objects, so the settings source and the
    // secret must outlive the registry.
    ManagedSettingsSource* s = &settings;
    const RuntimeSecret* sec = &secret;

    add<QString>(entries_, QStringLiteral("mode"), QStringLiteral("rule"), P,
                 caps(C::runtime | C::userEditable | C::hotReloadable));
    // Keep equal to DataFolder::kDefaultMixedPort, the answer runtimeMixedPort gives when it finds
    // no usable port.
    add<qint64>(entries_, QStringLiteral("mixed-port"), qint64(17890), P, caps(C::runtime));
    // The user's own secret, not the current one: a secret the last profile brought is its
    // provider's and does not carry over to a profile without one.
    add<QString>(entries_, QStringLiteral("secret"), QString(), P, caps(C::runtime),
                 [sec] { return sec->userSecretOrEmpty(); });
    // Forced, so a profile cannot move the controller away from the address and port the app uses.
    add<QString>(entries_, QStringLiteral("external-controller"), QString(), F, caps(C::runtime), [] {
        return QStringLiteral("127.0.0.1:") + QString::number(ClashConfiguration::kControllerPort);
    });
    add<QString>(entries_, QStringLiteral("external-ui"), QStringLiteral("ui"), F, caps(C::runtime));
    add<QString>(entries_, QStringLiteral("external-ui-name"), QStringLiteral("zashboard"), F,
                 caps(C::runtime));
    add<QString>(entries_, QStringLiteral("external-ui-url"), webUIDownloadURL(), F, caps(C::runtime));
    add<qint64>(entries_, QStringLiteral("geo-update-interval"), qint64(24), P, caps(C::runtime));
    add<bool>(entries_, QStringLiteral("unified-delay"), true, F, caps(C::runtime),
              [s] { return s->advanceSettings().unifiedDelay; });
    add<bool>(entries_, QStringLiteral("tcp-concurrent"), true, F, caps(C::runtime | C::userEditable),
              [s] { return s->advanceSettings().tcpConcurrent; });
    add<bool>(entries_, QStringLiteral("ipv6"), false, F, caps(C::runtime | C::userEditable),
              [s] { return s->advanceSettings().ipv6; });
    add<bool>(entries_, QStringLiteral("allow-lan"), false, F, caps(C::runtime | C::userEditable),
              [s] { return s->advanceSettings().allowLan; });
    add<QStringList>(entries_, QStringLiteral("authentication"), QStringList(), F, caps(C::runtime),
                     [s] { return authenticationFor(s->advanceSettings().authentication); });
    add<QStringList>(entries_, QStringLiteral("skip-auth-prefixes"), QStringList{kLoopback}, F,
                     caps(C::runtime | C::userEditable),
                     [s] { return skipAuthPrefixesFor(s->advanceSettings().skipAuthPrefixes); });
    add<QString>(entries_, QStringLiteral("find-process-mode"), QStringLiteral("strict"), F,
                 caps(C::runtime | C::userEditable), [s] { return s->advanceSettings().findProcessMode; });
    add<QVariantMap>(
        entries_, QStringLiteral("profile"),
        QVariantMap{{QStringLiteral("store-selected"), true}, {QStringLiteral("store-fake-ip"), true}}, F,
        caps(C::runtime), [s] {
            // Both flags are taken from one copy of the settings, so they belong to the same
            // state.
            const AdvanceSettings a = s->advanceSettings();
            return QVariantMap{{QStringLiteral("store-selected"), a.storeSelected},
                               {QStringLiteral("store-fake-ip"), a.storeFakeIP}};
        });
    // The one log level setting, the one the dashboard shows and edits, is the level the core runs:
    // a profile's own level would leave the picker showing a level that is not in effect. Last, so
    // a profile without the key gets it where the generated files always had it.
    add<QString>(entries_, QStringLiteral("log-level"), QStringLiteral("warning"), F,
                 caps(C::runtime | C::userEditable | C::hotReloadable),
                 [s] { return s->advanceSettings().kernelLogLevel; });
}

// Built on the first call and kept for the rest of the run; C++ makes that first construction
// thread-safe.
const ManagedConfigRegistry& ManagedConfigRegistry::shared() {
    static const ManagedConfigRegistry registry(StoreSettingsSource::shared(), RuntimeSecret::shared());
    return registry;
}

// The pointers are borrowed from entries_ and hold only while the registry lives. Every entry
// declared above has the runtime flag; one added without it would be left out here.
std::vector<const ManagedConfigProtocol*> ManagedConfigRegistry::runtimeManagedConfigs() const {
    std::vector<const ManagedConfigProtocol*> result;
    for (const auto& entry : entries_) {
        if (entry->capabilities().contains(ConfigCapabilities::runtime))
            result.push_back(entry.get());
    }
    return result;
}

} // namespace tarnwick::profiles
