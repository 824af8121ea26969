#pragma once
// The top-level keys of the runtime configuration that the app owns, with their sources.

#include "menubar/profiles/ManagedSettingsSource.h"
#include "menubar/profiles/RuntimeSecret.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::profiles {

// How a key is written into the runtime configuration.
class InjectionStrategy {
public:
    enum class Kind { mergeFields, forceOverwrite, preserveIfExists };

    static InjectionStrategy mergeFields(QStringList fields) {
        return {Kind::mergeFields, std::move(fields)};
    }
    static InjectionStrategy forceOverwrite() { return {Kind::forceOverwrite, {}}; }
    static InjectionStrategy preserveIfExists() { return {Kind::preserveIfExists, {}}; }

    Kind kind() const { return kind_; }
    // The fields of mergeFields; empty otherwise.
    const QStringList& fields() const { return fields_; }

    bool operator==(const InjectionStrategy&) const = default;

private:
    InjectionStrategy(Kind kind, QStringList fields)
        : kind_(kind)
        , fields_(std::move(fields)) {}

    Kind kind_;
    QStringList fields_;
};

// Flags of a managed key. Only `runtime` has an effect: such keys go into the runtime
// configuration. The other two are recorded for the settings screens and read by nothing.
struct ConfigCapabilities {
    static constexpr qint64 runtime = 1;
    static constexpr qint64 userEditable = 2;
    static constexpr qint64 hotReloadable = 4;

    qint64 rawValue = 0;

    bool contains(qint64 flag) const { return (rawValue & flag) == flag; }
    bool operator==(const ConfigCapabilities&) const = default;
};

// The type-erased view of one managed key. Values are plain QVariants: invalid for none,
// QString, qint64, bool, double, QVariantList, QVariantMap.
class ManagedConfigProtocol {
public:
    virtual ~ManagedConfigProtocol() = default;
    virtual const QString& key() const = 0;
    virtual const InjectionStrategy& injectionStrategy() const = 0;
    virtual ConfigCapabilities capabilities() const = 0;
    // The source's value when there is a source, else the default; computed on every call.
    virtual QVariant resolvedValue() const = 0;
};

template <typename T> class ManagedConfig final : public ManagedConfigProtocol {
public:
    using Provider = std::function<T()>;

    ManagedConfig(QString key, T defaultValue, InjectionStrategy strategy, ConfigCapabilities capabilities,
                  Provider provider = {})
        : key_(std::move(key))
        , defaultValue_(std::move(defaultValue))
        , strategy_(std::move(strategy))
        , capabilities_(capabilities)
        , provider_(std::move(provider)) {}

    const QString& key() const override { return key_; }
    const T& defaultValue() const { return defaultValue_; }
    const InjectionStrategy& injectionStrategy() const override { return strategy_; }
    ConfigCapabilities capabilities() const override { return capabilities_; }
    bool hasProvider() const { return static_cast<bool>(provider_); }
    QVariant resolvedValue() const override {
        return QVariant::fromValue(provider_ ? provider_() : defaultValue_);
    }

private:
    QString key_;
    T defaultValue_;
    InjectionStrategy strategy_;
    ConfigCapabilities capabilities_;
    Provider provider_;
};

// The seventeen managed keys in their fixed order. Immutable after construction; the sources
// read `settings` and `secret` on every evaluation.
class ManagedConfigRegistry {
public:
    ManagedConfigRegistry(ManagedSettingsSource& settings, const RuntimeSecret& secret);

    // The app's registry over the app's stores and secret, made once.
    static const ManagedConfigRegistry& shared();

    const std::vector<std::unique_ptr<ManagedConfigProtocol>>& entries() const { return entries_; }
    // The entries with the `runtime` flag, in registry order.
    std::vector<const ManagedConfigProtocol*> runtimeManagedConfigs() const;

    // "external-ui-url": the web dashboard's latest release archive.
    static QString webUIDownloadURL();

private:
    std::vector<std::unique_ptr<ManagedConfigProtocol>> entries_;
};

// "127.0.0.0/8" first, then the stored prefixes in order without that exact text.
QStringList skipAuthPrefixesFor(const QStringList& stored);
// The one "user:password" text as the only element, or nothing when it is empty.
QStringList authenticationFor(const QString& stored);

} // namespace tarnwick::profiles
