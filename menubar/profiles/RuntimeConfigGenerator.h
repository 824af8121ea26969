#pragma once
// Turns a profile's bytes into the runtime configuration the core runs: managed keys, the core's
// control kept with the app (CoreControlGuard.h), GEO data addresses, user agent, enhanced-mode
// sections, the QUIC rule and the temporary rules.

#include "menubar/api/ControllerRecords.h"
#include "menubar/foundation/AppSettings.h"
#include "menubar/profiles/ManagedConfig.h"
#include "menubar/profiles/RuntimeProxies.h"
#include "menubar/profiles/RuntimeSecret.h"
#include "menubar/profiles/YamlText.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::profiles {

// One key to write into the runtime configuration.
struct InjectionRule {
    QString key;
    InjectionStrategy strategy;
    // The value, produced when the rule is applied; an invalid QVariant skips the rule.
    std::function<QVariant()> value;
};

// What a generation reads besides the profile (settings, managed keys, temporary rules), taken
// on the thread that owns them; plain values, so the generation itself may run on any thread.
struct GenerationInputs {
    std::vector<InjectionRule> managed; // values already resolved
    std::vector<InjectionRule> builtIn;
    std::optional<QString> quicRule;
    QStringList temporaryRules;
    // Also read the profile's groups for the menu from the tree the generation loads anyway.
    bool withProxyGroups = false;
    // Load a profile of a megabyte or more by top-level key on two threads, for a generation the
    // user waits for: the load is most of it, and the second thread shortens it at about a fifth
    // more CPU. The tree, the text and every error are the same.
    bool loadOnThreads = false;
    // The profile came with a subscription (CoreControlPolicy::downloaded).
    bool downloadedProfile = false;
    // The core's home folder (CoreControlPolicy::coreHome).
    QString coreHome;
    // Where runtime configurations are staged for the core's test (CoreControlPolicy::stagingFolder).
    QString stagingFolder;
};

// A runtime configuration and the secret it names (none: it names no secret).
struct GeneratedConfig {
    QByteArray bytes;
    std::optional<QString> secret;
    // The profile's visible groups (empty when it has none usable), as parseProxyGroups reads
    // them; none when not asked for or when the profile's tree was not loaded.
    std::optional<QList<api::ProxyGroup>> proxyGroups;
    // What DataFolder::runtimeMixedPort reads from `bytes`, taken from the tree they were
    // written from; none when they are the profile's own bytes.
    std::optional<int> mixedPort;
    // What the location refresh reads from `bytes` (RuntimeProxies.h), taken from the same tree;
    // none when they are the profile's own bytes.
    std::optional<RuntimeProxies> proxies;
    // What was changed so that the profile neither takes the core's control nor opens it to
    // the LAN (keepCoreControl), one line each, for the caller to log with the profile's name.
    QStringList controlChanges;
    // The tree the text was written from; none when they are the profile's own bytes. A large
    // profile's is hundreds of thousands of nodes: whoever takes the result lets it go where
    // its frees hold nobody up.
    std::shared_ptr<const yaml::Node> tree;
};

class RuntimeConfigGenerator {
public:
    // The temporary rules as "type,value,policy", in the order they were added.
    using TemporaryRules = std::function<QStringList()>;

    // "# Auto-generated runtime config, do not edit.\n# <the same notice in Chinese>\n"
    static const QByteArray& header();

    // `coreHome`: the core's home folder, and `stagingFolder` the folder where configurations
    // wait for the core's test, taken with the other inputs; none leaves them empty.
    RuntimeConfigGenerator(const ManagedConfigRegistry& registry, ManagedSettingsSource& settings,
                           RuntimeSecret& secret, TemporaryRules temporaryRules, QString appVersion,
                           std::function<QString()> coreHome = {},
                           std::function<QString()> stagingFolder = {});

    // Bytes that are not UTF-8, or an empty stream, come back unchanged (with a WARN line).
    // Throws yaml::YamlError for a syntax error, a second document, a repeated top-level key, an
    // exceeded bound or an emitter failure; `secret` then keeps its value. The three steps below in a row.
    QByteArray generate(const QByteArray& profile, const EnhancedModeSettings& enhanced) const;

    // On the thread that owns the settings and the temporary rules (the main thread).
    GenerationInputs inputs() const;
    // On any thread; throws as `generate` does.
    static GeneratedConfig generateFrom(const GenerationInputs& inputs, const QByteArray& profile,
                                        const EnhancedModeSettings& enhanced);
    // The same configuration handed to `write` piece by piece (header first) instead of kept in
    // `bytes`, which stays empty; an empty stream goes to `write` unchanged. Throws as generateFrom
    // does, ProfileError (unreadable) for bytes that are not UTF-8 (the core would run them as they
    // are), or what `write` throws, possibly after part of the text was written.
    static GeneratedConfig generateFrom(const GenerationInputs& inputs, const QByteArray& profile,
                                        const EnhancedModeSettings& enhanced, const TextWriter& write);
    // On the main thread: the generated configuration's secret becomes the current one.
    void adopt(const GeneratedConfig& generated) const;
    // The inputs taken now (main thread) and the generation over them, to run on any thread;
    // the result carries the profile's groups.
    std::function<GeneratedConfig(const QByteArray& profile)>
    prepare(const EnhancedModeSettings& enhanced) const;
    // As prepare, for the generation that writes as it goes (the runtime configuration's file).
    std::function<GeneratedConfig(const QByteArray& profile, const TextWriter& write)>
    prepareWriting(const EnhancedModeSettings& enhanced, bool loadOnThreads = false,
                   bool downloadedProfile = false) const;

    // "ClashMeta/<version>", or "ClashMeta/1.0" without a version.
    static QString userAgent(const QString& appVersion);
    // The "geox-url" addresses by key.
    static QVariantMap geoxURLs();
    // The QUIC blocking rule of a quicBlockMode, or nullopt for "off" and unknown modes.
    static std::optional<QString> quicRule(const QString& quicBlockMode);

    // The rules built from the registry, then "geox-url" and "global-ua".
    std::vector<InjectionRule> managedRules() const;
    std::vector<InjectionRule> builtInRules() const;

private:
    // The configuration's text to `write`, or nullopt (nothing written) when the profile runs as
    // it is: not UTF-8, or no document in it.
    static std::optional<GeneratedConfig> generateText(const GenerationInputs& inputs,
                                                       const QByteArray& profile,
                                                       const EnhancedModeSettings& enhanced,
                                                       const TextWriter& write);

    const ManagedConfigRegistry& registry_;
    ManagedSettingsSource& settings_;
    RuntimeSecret& secret_;
    TemporaryRules temporaryRules_;
    QString appVersion_;
    std::function<QString()> coreHome_;
    std::function<QString()> stagingFolder_;
};

} // namespace tarnwick::profiles
