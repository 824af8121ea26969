#pragma once
// What the tray's views read of the controller, as a few values, each with one change signal.
// Each group has one writer, the part that owns it (`claim`); everyone else reads, and a view
// follows the fields it shows with `onChange`. A write that changes nothing announces nothing.
// Main thread only.

#include "common/coreapi/SampleRecords.h"
#include "common/coreapi/StatusRecords.h"
#include "common/i18n/Localization.h"
#include "menubar/api/ControllerRecords.h"
#include "menubar/api/ProviderSubscriptionInfo.h"
#include "menubar/api/ProxyList.h"
#include "menubar/foundation/AppSettings.h"
#include "menubar/profiles/ClashConfiguration.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <concepts>
#include <functional>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tarnwick::controller {

using MemoryInfo = api::MemoryResponse;

// The connected test of a status.
bool isConnected(const api::ConnectionStatus& status);

// The core as the status item shows it.
struct CoreRunState {
    api::ConnectionStatus connectionStatus = api::ConnectionStatus::disconnected();
    bool kernelEnabled = false;
    std::optional<QString> version;
    QString kernelLogLevel = QStringLiteral("warning");
};

// The running core's figures; none and zero while it does not run.
struct LiveFigures {
    // `up` and `down` in KiB per second, totals in bytes.
    std::optional<api::TrafficInfo> traffic;
    api::TrafficHistory trafficHistory;
    // Counts the samples appended to the history: each one is announced, even one that leaves
    // the history as it was.
    quint64 trafficSamples = 0;
    std::optional<MemoryInfo> memory;
    qint64 connectionCount = 0;
    qint64 downloadTotal = 0;
    qint64 uploadTotal = 0;
};

// The core's proxies and groups, the routing mode and the providers' subscription figures.
struct ProxyState {
    api::ProxyList proxies;
    // Counts the proxy lists published: every list is announced (the record has no comparison).
    quint64 proxyLists = 0;
    QList<api::ProxyGroup> proxyGroups;
    ProxyMode proxyMode = ProxyMode::rule;
    QList<api::ProviderSubscriptionInfo> subscriptionTrafficInfoList;
};

// The desktop's system proxy and its exceptions.
struct SystemProxyState {
    bool systemProxyEnabled = false;
    bool excludeSimpleHostnames = false;
    bool isUpdatingSystemProxy = false;
    QStringList proxyExceptions;
    // The saved text, which a switch-on sends and saves again: what is typed and not applied
    // stays in the settings window's editor.
    QString proxyExceptionsText = kDefaultProxyExceptionsText;
    QString proxyExceptionsStatus;
    bool isUpdatingProxyExceptions = false;
};

struct EnhancedModeState {
    bool enhancedModeEnabled = false;
    bool isUpdatingEnhancedMode = false;
};

// The stored connection settings and profile selection.
struct ProfileState {
    profiles::ClashConfiguration configuration;
    // The selected profile whose file was gone at the core's last launch.
    std::optional<QString> missingAtLaunch;

    // `missingAtLaunch` while it is still the selection (a selection put back after a refused
    // switch names the missing file again); none once another profile is chosen.
    std::optional<QString> missingProfile() const {
        if (missingAtLaunch && missingAtLaunch == configuration.selectedConfigName)
            return missingAtLaunch;
        return std::nullopt;
    }
};

// The privileged helper as the settings window shows it.
struct HelperState {
    bool installed = false;
    bool running = false;
    QString status = i18n::localized(QStringLiteral("helper.status.checking"));
    std::optional<QString> version;
    std::optional<QString> bundledVersion;
    std::optional<int> bundledBuild;
    bool needsUpdate = false;
};

class PublishedState;

// The one writer of a group of the published state, held by the part that owns the group.
template <typename Group> class StateWriter {
public:
    const Group& operator*() const;
    const Group* operator->() const { return &**this; }

    // Stores one field and announces the group when the value differs.
    template <typename T> void set(T Group::*field, std::type_identity_t<T> value);

    // Appends a sample (KiB per second) to the traffic history; always announced.
    void appendTrafficSample(qint64 up, qint64 down) requires std::same_as<Group, LiveFigures>;
    // No speeds, memory, connections or totals: the core is not running. The history stays.
    void clearLiveFigures() requires std::same_as<Group, LiveFigures>;
    // Always announced.
    void setProxies(api::ProxyList proxies) requires std::same_as<Group, ProxyState>;

private:
    friend class PublishedState;
    explicit StateWriter(PublishedState& state)
        : state_(&state) {}

    PublishedState* state_;
};

class PublishedState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The writer of a group, handed out once: the part that claims it is the group's only writer.
    // A second claim throws std::logic_error.
    template <typename Group> StateWriter<Group> claim() {
        bool& claimed = std::get<Claimed<Group>>(claimed_).value;
        if (claimed)
            throw std::logic_error("a published state group has one writer");
        claimed = true;
        return StateWriter<Group>(*this);
    }

    const CoreRunState& core() const { return core_; }
    const LiveFigures& live() const { return live_; }
    const ProxyState& proxies() const { return proxies_; }
    const SystemProxyState& systemProxy() const { return systemProxy_; }
    const EnhancedModeState& enhancedMode() const { return enhancedMode_; }
    const ProfileState& profile() const { return profile_; }
    const HelperState& helper() const { return helper_; }

    // Runs `react` after each change of the group that alters one of `fields` (its data members
    // or const member functions); `context` going ends it, as with QObject::connect. The watch
    // compares with the values it last saw, so a write made by another receiver of the same change
    // is announced once, by its own change.
    template <typename Group, typename... T, typename F>
    QMetaObject::Connection onChange(const QObject* context, F react, T Group::*... fields) const {
        static_assert(sizeof...(fields) > 0, "name the fields to follow");
        return connect(
            this, slotOf(static_cast<const Group*>(nullptr)).second, context,
            [this, react = std::move(react), fields...,
             seen = std::make_tuple(std::invoke(fields, group<Group>())...)](const Group&) mutable {
                auto now = std::make_tuple(std::invoke(fields, group<Group>())...);
                if (now == seen)
                    return;
                seen = std::move(now);
                react();
            });
    }

Q_SIGNALS:
    // Each carries the group as it was before the change.
    void coreChanged(const tarnwick::controller::CoreRunState& before);
    void liveChanged(const tarnwick::controller::LiveFigures& before);
    void proxiesChanged(const tarnwick::controller::ProxyState& before);
    void systemProxyChanged(const tarnwick::controller::SystemProxyState& before);
    void enhancedModeChanged(const tarnwick::controller::EnhancedModeState& before);
    void profileChanged(const tarnwick::controller::ProfileState& before);
    void helperChanged(const tarnwick::controller::HelperState& before);

private:
    template <typename Group> friend class StateWriter;
    // No member initialiser: clang rejects one in a nested class used before the enclosing class
    // is complete; the tuple value-initialises its flags to false.
    template <typename Group> struct Claimed { bool value; };

    // Stores one field of a group and announces the group when the value differs.
    template <typename Group, typename T> void set(T Group::*field, T value) {
        const auto [member, changed] = slotOf(static_cast<const Group*>(nullptr));
        Group& group = this->*member;
        if (group.*field == value)
            return;
        const Group before = group;
        group.*field = std::move(value);
        Q_EMIT(this->*changed)(before);
    }

    void appendTrafficSample(qint64 up, qint64 down);
    void setProxies(api::ProxyList proxies);
    void clearLiveFigures();

    // Each group's value and its change signal.
    static auto slotOf(const CoreRunState*) {
        return std::pair(&PublishedState::core_, &PublishedState::coreChanged);
    }
    static auto slotOf(const LiveFigures*) {
        return std::pair(&PublishedState::live_, &PublishedState::liveChanged);
    }
    static auto slotOf(const ProxyState*) {
        return std::pair(&PublishedState::proxies_, &PublishedState::proxiesChanged);
    }
    static auto slotOf(const SystemProxyState*) {
        return std::pair(&PublishedState::systemProxy_, &PublishedState::systemProxyChanged);
    }
    static auto slotOf(const EnhancedModeState*) {
        return std::pair(&PublishedState::enhancedMode_, &PublishedState::enhancedModeChanged);
    }
    static auto slotOf(const ProfileState*) {
        return std::pair(&PublishedState::profile_, &PublishedState::profileChanged);
    }
    static auto slotOf(const HelperState*) {
        return std::pair(&PublishedState::helper_, &PublishedState::helperChanged);
    }
    template <typename Group> const Group& group() const {
        return this->*slotOf(static_cast<const Group*>(nullptr)).first;
    }

    CoreRunState core_;
    LiveFigures live_;
    ProxyState proxies_;
    SystemProxyState systemProxy_;
    EnhancedModeState enhancedMode_;
    ProfileState profile_;
    HelperState helper_;
    std::tuple<Claimed<CoreRunState>, Claimed<LiveFigures>, Claimed<ProxyState>, Claimed<SystemProxyState>,
               Claimed<EnhancedModeState>, Claimed<ProfileState>, Claimed<HelperState>>
        claimed_{};
};

template <typename Group> const Group& StateWriter<Group>::operator*() const {
    return state_->template group<Group>();
}

template <typename Group>
template <typename T>
void StateWriter<Group>::set(T Group::*field, std::type_identity_t<T> value) {
    state_->set<Group, T>(field, std::move(value));
}

template <typename Group>
void StateWriter<Group>::appendTrafficSample(qint64 up,
                                             qint64 down) requires std::same_as<Group, LiveFigures> {
    state_->appendTrafficSample(up, down);
}

template <typename Group>
void StateWriter<Group>::clearLiveFigures() requires std::same_as<Group, LiveFigures> {
    state_->clearLiveFigures();
}

template <typename Group>
void StateWriter<Group>::setProxies(api::ProxyList proxies) requires std::same_as<Group, ProxyState> {
    state_->setProxies(std::move(proxies));
}

} // namespace tarnwick::controller
