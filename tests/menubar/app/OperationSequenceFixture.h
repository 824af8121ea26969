#pragma once
// The whole tray app (offscreen) over fakecore, driven by a seeded random sequence of operations
// through the menu and the dashboard's notifications, quits by every way and what the machine
// does (the core killed, the network lost and back), in bursts that run into each other. After
// each step has settled, what must always hold is checked: after a quit no core of the app runs
// and the system proxy is off; a running core runs the configuration made from what is saved now
// and the selected profile, and the system proxy points at it; the menu, the dashboard and the
// core agree; nothing is said to have worked that did not. A failing run prints its sequence;
// TARNWICK_SEQUENCE_SEED, _STEPS and _MAX_GAP_MS run others (docs/devel.md).
#include "common/async/Clock.h"
#include "common/async/DetachedTask.h"
#include "common/bus/DashboardNotifications.h"
#include "common/bus/DistributedNotifications.h"
#include "common/i18n/Localization.h"
#include "common/paths/AppPaths.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/app/AppDelegate.h"
#include "menubar/app/QuitSignals.h"
#include "menubar/controller/SystemEventObservers.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/shell/MenuBarContentBuilder.h"
#include "menubar/shell/MenuModel.h"
#include "menubar/shell/TrayIcon.h"
#include "menubar/shell/TrayShell.h"
#include "platform/sysproxy/GnomeProxyBackend.h"
#include "tests/menubar/app/OperationSequence.h"
#include "tests/menubar/app/TrayAppFixture.h"
#include "tests/menubar/controller/operations/OperationFakes.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"
#include "tools/fakecore/RawHttpClient.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>

namespace tarnwick::app::sequence {

using namespace std::chrono_literals;
namespace command = bus::dashboard::command;
namespace event = bus::dashboard::event;
namespace key = bus::dashboard::key;

// How long the menu, the dashboard, the desktop and the core may disagree once nothing is under way.
constexpr auto kAgreementLimit = 8s;
// How long the system proxy may point at a port where no core listens while the app shows a core
// running on another: every program of the user goes nowhere meanwhile.
constexpr auto kDeadProxyLimit = 1s;
// How often that is looked at, and how many looks in a row it takes.
constexpr auto kProxySample = 100ms;
constexpr int kDeadSamples = 5;

// Runs the event loop for `delay`: the gap between two actions, never a wait for an outcome.
inline void pause(std::chrono::milliseconds delay) {
    if (delay <= 0ms)
        return;
    QEventLoop loop;
    QTimer::singleShot(delay, &loop, &QEventLoop::quit);
    loop.exec();
}

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        pause(20ms);
    }
    return true;
}

inline int freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The real clock, counting the pauses the app is in the middle of: an operation that waits
// (the restart after the network's return, a menu rebuild) is not done yet.
class PauseCountingClock final : public async::Clock {
public:
    TimePoint now() const override { return real().now(); }
    QCoro::Task<void> sleepFor(std::chrono::milliseconds delay) override {
        const Pending pending(this, delay);
        co_await real().sleepFor(delay);
    }
    QCoro::Task<void> sleepFor(std::chrono::milliseconds delay, async::CancellationToken token) override {
        const Pending pending(this, delay);
        co_await real().sleepFor(delay, std::move(token));
    }
    // Pauses of an operation under way; the pollers' longer periods do not count.
    int pendingShortPauses() const {
        int n = 0;
        for (const auto& [delay, count] : pending_) {
            if (delay <= kShort)
                n += count;
        }
        return n;
    }
    QString pendingText() const {
        QStringList out;
        for (const auto& [delay, count] : pending_) {
            if (count)
                out.append(QStringLiteral("%1ms x%2").arg(delay.count()).arg(count));
        }
        return out.join(QStringLiteral(", "));
    }

private:
    static constexpr std::chrono::milliseconds kShort{2500};
    struct Pending {
        Pending(PauseCountingClock* clock, std::chrono::milliseconds delay)
            : clock_(clock)
            , delay_(delay) {
            ++clock_->pending_[delay_];
        }
        ~Pending() { --clock_->pending_[delay_]; }
        PauseCountingClock* clock_;
        std::chrono::milliseconds delay_;
    };
    static async::Clock& real() { return async::SystemClock::instance(); }
    std::map<std::chrono::milliseconds, int> pending_;
};

// The machine's network as the test tells it.
class ManualSystemEvents final : public controller::SystemEventObservers {
public:
    void setOnWake(Callback) override {}
    void startWakeObserver() override {}
    void setOnNetworkChange(Callback) override {}
    void setOnNetworkDisconnected(Callback callback) override { disconnected_ = std::move(callback); }
    void setOnNetworkRestored(Callback callback) override { restored_ = std::move(callback); }
    void startNetworkObserver() override {}
    void networkDown() {
        if (disconnected_)
            async::runDetached(disconnected_(), QStringLiteral("Test"), QStringLiteral("Test task"));
    }
    void networkUp() {
        if (restored_)
            async::runDetached(restored_(), QStringLiteral("Test"), QStringLiteral("Test task"));
    }

private:
    Callback disconnected_;
    Callback restored_;
};

inline QByteArray profileText(int port) {
    return "mixed-port: " + QByteArray::number(port) +
           "\n"
           "mode: rule\n"
           "proxies:\n"
           "  - {name: hk-01, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: x}\n"
           "  - {name: jp-01, type: socks5, server: 1.2.3.5, port: 1080}\n"
           "proxy-groups:\n"
           "  - {name: Proxy, type: select, proxies: [Auto, hk-01, jp-01, DIRECT]}\n"
           "  - {name: Auto, type: url-test, proxies: [hk-01, jp-01]}\n"
           "rules:\n"
           "  - MATCH,Proxy\n";
}

inline const QStringList kNodes{"Auto", "hk-01", "jp-01", "DIRECT"};
inline const ProxyMode kModes[] = {ProxyMode::rule, ProxyMode::global, ProxyMode::direct};

// The TCP ports listened on at the loopback or any address, from /proc/net/tcp and tcp6.
inline QSet<int> listeningPorts() {
    QSet<int> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            // "sl local_address rem_address st ...": state 0A is LISTEN.
            if (fields.size() < 4 || fields[3] != "0A")
                continue;
            const QByteArray local = fields[1];
            bool ok = false;
            const int port = local.mid(local.lastIndexOf(':') + 1).toInt(&ok, 16);
            if (ok)
                ports.insert(port);
        }
    }
    return ports;
}

// What the dashboard learns from the tray app: its configuration list.
struct DashboardView {
    QString selectedConfig;
    bool systemProxyEnabled = false;
    QString coreStatus;
};

// What the core says about itself.
struct CoreView {
    int mixedPort = 0;
    QString mode;
    bool ipv6 = false;
    bool allowLan = false;
    QString node;
    QStringList users;
    QStringList skipAuthPrefixes;
};

// The skip-auth prefix the sequence adds and takes away (the loopback one always stays).
inline const QString kSkippedPrefix = QStringLiteral("192.168.0.0/16");

// What the menu as built shows, read from its items.
struct MenuView {
    ProxyMode mode = ProxyMode::rule;
    QString node;
    QString checkedProfile;
    bool systemProxyChecked = false;
    bool offersStop = false;
    bool offersStart = false;
};

class OperationSequence : public TrayAppFixture, public ::testing::WithParamInterface<bool> {
protected:
    static void SetUpTestSuite() {
        // A bus of this program's own: the commands posted here reach no app of another test
        // program, and theirs none here. Set before the first use of the session bus.
        bus_ = new test::PrivateBus();
        if (bus_->isRunning())
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
    }

    OperationSequence()
        : TrayAppFixture(profileText(ports_[0] = freePort()))
        , gsettings_(tmp.filePath("desktop")) {
        for (int i = 1; i < 4; ++i)
            ports_[i] = freePort();
        if (GetParam())
            setEnv("FAKECORE_LOOSE_WIRE", looseWireSeed());
        installCore();
        QDir().mkpath(dataPath("profiles"));
        TempDir::writeFile(dataPath("profiles/good.yaml"), profileText(ports_[1]));
        TempDir::writeFile(dataPath("profiles/third.yaml"), profileText(ports_[2]));
        TempDir::writeFile(tmp.filePath("resources/install-helper.sh"), "#!/bin/sh\n");
        subscriptionServer_.setAnswer("/sub", {200, {{"Content-Type", "text/yaml"}}, profileText(ports_[3])});
        AppSettings settings = AppSettingsStore::shared().load();
        settings.autoStopKernelOnDisconnect = true;
        AppSettingsStore::shared().save(settings);
    }

    ~OperationSequence() override {
        qApp->removeEventFilter(&noticeWatch_);
        delegate.reset();
        quitSignals_.reset();
        for (qint64 pid : corePids())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    using TempDir = test::TempDir;

    // The loose wire's seed: TARNWICK_LOOSE_WIRE_SEED from the environment, else the build's.
    static QByteArray looseWireSeed() {
        const QByteArray given = qgetenv("TARNWICK_LOOSE_WIRE_SEED");
        return given.isEmpty() ? QByteArray(TARNWICK_LOOSE_WIRE_SEED) : given;
    }

    QString dataPath(const QString& relative) const { return tmp.filePath("data/" + relative); }

    void installCore() {
        QDir().mkpath(dataPath("core"));
        ASSERT_TRUE(QFile::copy(fakecore::FakeCoreProcess::defaultExecutable(), dataPath("core/mihomo")));
        QFile::setPermissions(dataPath("core/mihomo"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The cores of this app: processes of its core program, zombies aside.
    QList<qint64> corePids() const {
        const QByteArray program = QFile::encodeName(dataPath("core/mihomo"));
        QList<qint64> pids;
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number)
                continue;
            QFile cmdline("/proc/" + entry + "/cmdline");
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            // The core's check of a configuration ("-t") is no core that runs.
            const QList<QByteArray> arguments = cmdline.readAll().split('\0');
            if (arguments.value(0) != program || arguments.contains("-t"))
                continue;
            QFile stat("/proc/" + entry + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            if (close >= 0 && line.mid(close + 2, 1) != "Z")
                pids.append(pid);
        }
        return pids;
    }

    void launch() {
        AppDelegate::Options options = baseOptions();
        options.services.clock = &clock_;
        options.services.proxyBackend = &proxyBackend_;
        options.services.systemEvents = &events_;
        options.quitTimeLimit = AppDelegate::kQuitTimeLimit;
        options.finishTermination = [this] { ++finished_; };
        options.forceExit = [](int) {};
        options.launchDetached = [](const QString&, const QStringList&) { return true; };
        options.exitProcess = [](int) {};
        options.dashboardRunning = [] { return true; };
        options.helperScriptTrust = [](const QString&) { return std::optional<QString>(); };
        options.dashboardExecutable = tmp.filePath("bin/TarnwickDashboard");
        options.startDashboard = [](const QString&, const QStringList&) { return true; };
        finished_ = 0;
        // A new process reads the Advanced settings afresh; this one keeps its store.
        AdvanceSettingsStore::shared().setCache(std::nullopt);
        delegate = std::make_unique<AppDelegate>(std::move(options));
        quitSignals_ = std::make_unique<QuitSignals>();
        delegate->followQuitRequests(*quitSignals_);
        connection_ =
            QObject::connect(&dashboard_, &bus::DistributedNotifications::received, delegate.get(),
                             [this](const QString& name, const auto& info) { noteFromApp(name, info); });
        QSignalSpy started(delegate.get(), &AppDelegate::coreStartFinished);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(started.count() == 1 || started.wait(60000));
        qApp->installEventFilter(&noticeWatch_);
        if (!proxySampler_.isActive()) {
            QObject::connect(&proxySampler_, &QTimer::timeout, [this] { sampleProxy(); });
            proxySampler_.start(kProxySample);
        }
    }

    // The system proxy on a port where no core listens, while the app shows a core running on
    // another port: a fault once it lasts longer than kDeadProxyLimit, even when it heals (a
    // start or restart under way is no excuse: the proxy follows the launch as it begins).
    void sampleProxy() {
        if (!delegate) {
            deadProxy_.invalidate();
            return;
        }
        const bool on = gsettings_.value("org.gnome.system.proxy", "mode") == "'manual'";
        const int port = gsettings_.value("org.gnome.system.proxy.http", "port").toInt();
        const bool shownRunning = controller::isConnected(state().core().connectionStatus);
        const QSet<int> listening = on && shownRunning ? listeningPorts() : QSet<int>();
        bool elsewhere = false;
        for (int profilePort : ports_)
            elsewhere = elsewhere || (profilePort != port && listening.contains(profilePort));
        // A port read while the desktop's file is being written says nothing.
        if (!on || port <= 0 || !shownRunning || listening.contains(port) || !elsewhere) {
            deadProxy_.invalidate();
            deadSamples_ = 0;
            return;
        }
        ++deadSamples_;
        if (!deadProxy_.isValid()) {
            deadProxy_.start();
            return;
        }
        // Seen again and again over the whole time, not across one long pause of the loop.
        if (deadProxy_.elapsed() > std::chrono::milliseconds(kDeadProxyLimit).count() &&
            deadSamples_ >= kDeadSamples && !deadProxyNoted_) {
            deadProxyNoted_ = true;
            noteFault(QStringLiteral("the system proxy pointed at port %1, where no core listens, for more "
                                     "than %2 ms while the app showed a core running")
                          .arg(port)
                          .arg(std::chrono::milliseconds(kDeadProxyLimit).count()));
        }
    }

    // A fault seen as it happened, reported with the step it happened in.
    void noteFault(const QString& fault) {
        if (!stepFaults_.contains(fault))
            stepFaults_.append(fault);
    }

    // Something that takes the core away (or replaces it) was done lately: a success told just
    // then may speak of the core that was there.
    bool disruptedLately() const { return disrupted_.isValid() && disrupted_.elapsed() < 3000; }

    int advancedChangesLately() const {
        int n = 0;
        for (const QDeadlineTimer& at : advancedChangedAt_)
            n += at.remainingTime() > 0 ? 1 : 0;
        return n;
    }

    // The port of the profile a notice names by its shown name; -1 when none is known.
    int portOfShownProfile(const QString& shown) {
        QString file = shown + ".yaml";
        if (!QFileInfo::exists(dataPath("profiles/" + file)))
            file = subscriptionFile_;
        static const QRegularExpression portLine("^mixed-port: (\\d+)$", QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = portLine.match(TempDir::readFile(dataPath("profiles/" + file)));
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }

    // "Now using X." is told only when the core runs X: looked at as the box appears.
    void noticeShown(QMessageBox* box) {
        const QString body = i18n::localized("notification.config.switched.body");
        const QString before = body.section(QLatin1String("%1"), 0, 0);
        const QString after = body.section(QLatin1String("%1"), 1);
        const QString text = box->text() + "\n" + box->informativeText();
        for (const QString& line : text.split('\n')) {
            if (!line.startsWith(before) || !line.endsWith(after) || before.isEmpty())
                continue;
            const QString shown = line.mid(before.size(), line.size() - before.size() - after.size());
            const int port = portOfShownProfile(shown);
            const std::optional<CoreView> core = coreView();
            if (core && core->mixedPort != port)
                noteFault("said \"" + line + "\" with the core on port " + QString::number(core->mixedPort) +
                          ", that profile's is " + QString::number(port));
            else if (!core && !disruptedLately())
                noteFault("said \"" + line + "\" with no core answering");
        }
    }

    class NoticeWatch : public QObject {
    public:
        explicit NoticeWatch(OperationSequence* test)
            : test_(test) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show) {
                if (auto* box = qobject_cast<QMessageBox*>(watched))
                    test_->noticeShown(box);
            }
            return false;
        }

    private:
        OperationSequence* test_;
    };

    void noteFromApp(const QString& name, const std::optional<QVariantMap>& info) {
        if (name == event::configsDidUpdate && info && delegate && delegate->launchTime() &&
            info->value(key::appLaunchTime).toDouble() ==
                double(delegate->launchTime()->toMSecsSinceEpoch()) / 1000.0) {
            DashboardView view;
            view.selectedConfig = info->value(key::selectedConfig).toString();
            view.systemProxyEnabled = info->value(key::systemProxyEnabled).toBool();
            view.coreStatus = info->value(key::coreStatus).toString();
            ++listsSeen_;
            lastList_ = view;
            for (const QVariant& entry : info->value(key::configs).toList()) {
                const QVariantMap config = entry.toMap();
                if (config.value(key::isSubscription).toBool())
                    subscriptionId_ = config.value(key::subscriptionId).toString();
            }
        } else if (name == event::subscriptionDidAdd && info) {
            subscriptionAdded_ = info->value(key::success).toBool();
        } else if (name == event::hotReloadCompleted) {
            // The dashboard's strip says the change applies: the core runs what is saved.
            const std::optional<CoreView> core = coreView();
            if (core) {
                // A later change, saved after the one this reload read, is the next reload's.
                const QString differs = advancedChangesLately() > 1 ? QString() : advancedDifference(*core);
                if (!differs.isEmpty())
                    noteFault("the dashboard was told the reload completed, but " + differs);
            } else if (!disruptedLately()) {
                noteFault("the dashboard was told the reload completed with no core answering");
            }
        } else if (name == event::commandDidEnd && info && info->value(key::success).toBool() &&
                   info->value(key::command).toString() == "restartKernel") {
            if (!coreView() && !disruptedLately())
                noteFault("the dashboard was told the restart succeeded with no core answering");
        } else if (name == event::proxyModeDidChange || name == bus::dashboard::core::didStart) {
            // The dashboard reads the core's mode when told and when it reaches a core anew.
            if (const std::optional<CoreView> core = coreView()) {
                dashboardMode_ = core->mode;
                if (name == bus::dashboard::core::didStart)
                    dashboardNode_ = core->node;
            }
        } else if (name == event::proxySelectionDidChange) {
            if (const std::optional<CoreView> core = coreView())
                dashboardNode_ = core->node;
        }
    }

    // What of the saved Advanced settings the core does not run; empty when it runs them all.
    QString advancedDifference(const CoreView& core) {
        const AdvanceSettings saved = AdvanceSettingsStore(advancedFolder(), {}).load();
        QStringList out;
        if (core.ipv6 != saved.ipv6 || core.allowLan != saved.allowLan)
            out.append(QStringLiteral("the core runs ipv6 %1 allow-lan %2, the saved settings say %3 %4")
                           .arg(core.ipv6)
                           .arg(core.allowLan)
                           .arg(saved.ipv6)
                           .arg(saved.allowLan));
        const QString user = saved.authentication.section(':', 0, 0);
        const QStringList users = user.isEmpty() ? QStringList() : QStringList{user};
        if (core.users != users)
            out.append("the core's proxy users are [" + core.users.join(',') + "], the saved one is " +
                       (user.isEmpty() ? QStringLiteral("none") : user));
        // The core does not tell a password: the configuration it was given must hold it.
        if (!saved.authentication.isEmpty() &&
            !TempDir::readFile(dataPath("work/config.yaml")).contains(saved.authentication.toUtf8()))
            out.append("the core's configuration lacks the saved proxy password");
        if (core.skipAuthPrefixes.contains(kSkippedPrefix) != saved.skipAuthPrefixes.contains(kSkippedPrefix))
            out.append("the core skips authentication for [" + core.skipAuthPrefixes.join(',') +
                       "], the saved settings say [" + saved.skipAuthPrefixes.join(',') + "]");
        return out.join("; ");
    }

    // The list the dashboard would show now: asked for, as it asks.
    std::optional<DashboardView> dashboardView() {
        const int before = listsSeen_;
        dashboard_.post(command::requestConfigs);
        if (!waitUntil([&] { return listsSeen_ > before; }, 20s))
            return std::nullopt;
        return lastList_;
    }

    std::string coreSocket() const {
        return QFile::encodeName(delegate->controller().state().profile().configuration.socketPath)
            .toStdString();
    }

    std::optional<CoreView> coreView() {
        try {
            const fakecore::RawReply configs =
                fakecore::RawHttpClient::request(coreSocket(), "GET", "/configs");
            const fakecore::RawReply group =
                fakecore::RawHttpClient::request(coreSocket(), "GET", "/proxies/Proxy");
            if (configs.status != 200 || group.status != 200)
                return std::nullopt;
            const QJsonObject c = QJsonDocument::fromJson(QByteArray::fromStdString(configs.body)).object();
            const QJsonObject g = QJsonDocument::fromJson(QByteArray::fromStdString(group.body)).object();
            const auto texts = [&](const char* name) {
                QStringList out;
                for (const QJsonValue& v : c.value(QLatin1String(name)).toArray())
                    out.append(v.toString());
                return out;
            };
            return CoreView{c.value("mixed-port").toInt(), c.value("mode").toString(),
                            c.value("ipv6").toBool(),      c.value("allow-lan").toBool(),
                            g.value("now").toString(),     texts("authentication"),
                            texts("skip-auth-prefixes")};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The folder of the app's "advance-settings.json": its store is made once per process.
    static QString advancedFolder() {
        return QFileInfo(AdvanceSettingsStore::shared().filePath()).absolutePath();
    }

    const controller::PublishedState& state() const { return delegate->controller().state(); }

    // The tray app's view, which the menu is built from, in one line.
    QString traySnapshot() {
        const controller::PublishedState& s = state();
        const auto& status = s.core().connectionStatus;
        const QString node = menuNode();
        return QStringLiteral("status=%1 profile=%2 mode=%3 node=%4 proxy=%5 cores=%6 desktop=%7:%8")
            .arg(int(status.kind()))
            .arg(s.profile().configuration.selectedConfigName.value_or("-"),
                 proxyModeRawValue(s.proxies().proxyMode), node)
            .arg(s.systemProxy().systemProxyEnabled)
            .arg(corePids().size())
            .arg(gsettings_.value("org.gnome.system.proxy", "mode"),
                 gsettings_.value("org.gnome.system.proxy.http", "port"));
    }

    bool busy() {
        const controller::PublishedState& s = state();
        return delegate->isStoppingKernel() ||
               s.core().connectionStatus.kind() == api::ConnectionStatus::Kind::connecting ||
               s.systemProxy().isUpdatingSystemProxy || s.enhancedMode().isUpdatingEnhancedMode ||
               delegate->controller().isRestartingKernel() ||
               delegate->controller().coreSupervisor().isStartingCore() ||
               delegate->controller().coreSupervisor().isStoppingCore() ||
               delegate->controller().coreSupervisor().isLaunching() ||
               delegate->controller().operations().profileSwitcher.isCheckingSwitch() ||
               delegate->controller().profileSync().isSyncing() || clock_.pendingShortPauses() > 0 ||
               (controller::isConnected(s.core().connectionStatus) && menuNode().isEmpty());
    }

    // The menu as the user opens it now: one open before is closed first, so that the latest
    // build is the one shown (the open menu follows the mode and the nodes by itself).
    std::optional<MenuView> openMenu() {
        shell::MenuBarContentBuilder& builder = delegate->trayShell()->builder();
        builder.menuDidClose();
        QCoreApplication::processEvents();
        builder.menuWillOpen();
        return menuView();
    }

    std::optional<MenuView> menuView() {
        const std::shared_ptr<shell::MenuModel> model = delegate->trayShell()->trayIcon().model();
        if (!model)
            return std::nullopt;
        MenuView view;
        view.mode = model->proxyMode();
        view.node = model->selectionOf("Proxy");
        if (const shell::MenuItem* config = model->find("config")) {
            for (const shell::MenuItem& entry : config->submenu) {
                if (entry.checked && entry.id.startsWith("config.item."))
                    view.checkedProfile = entry.id.mid(QStringLiteral("config.item.").size());
            }
        }
        if (const shell::MenuItem* row = model->find("proxyStatus.systemProxy"))
            view.systemProxyChecked = row->checked;
        view.offersStop = model->find("kernel.stop") != nullptr;
        const shell::MenuItem* start = model->find("kernel.start");
        view.offersStart = start && start->enabled;
        return view;
    }

    // The node the menu shows for the group; empty until the core's groups have replaced those
    // read from the profile.
    QString menuNode() const {
        for (const api::ProxyGroup& group : state().proxies().proxyGroups) {
            if (group.name == "Proxy")
                return group.now.value_or(QString());
        }
        return {};
    }

    // Settled: nothing under way, and the app's view and the world's unchanged for a while.
    bool settle() {
        QString last;
        QElapsedTimer steady;
        const QDeadlineTimer deadline(45s);
        while (!deadline.hasExpired()) {
            pause(25ms);
            const QString now = traySnapshot();
            if (busy() || now != last) {
                last = now;
                steady.restart();
                continue;
            }
            if (steady.elapsed() >= 600) {
                std::printf("%s [Sequence] settled: %s\n",
                            qPrintable(QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz")),
                            qPrintable(now));
                std::fflush(stdout);
                return true;
            }
        }
        return false;
    }

    // Boxes on screen: their title and text, noted, then closed as the user would (Escape); the
    // core's crash box is left for a start from it.
    QStringList takeBoxes(bool keepCrashBox) {
        QStringList shown;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            shown.append(box->windowTitle() + ": " + box->text() + " " + box->informativeText());
            if (keepCrashBox && box->windowTitle() == i18n::localized("kernel.crashed.title"))
                continue;
            box->reject();
        }
        return shown;
    }

    int selectedProfilePort() {
        const std::optional<QString> name = state().profile().configuration.selectedConfigName;
        if (!name)
            return -1;
        static const QRegularExpression portLine("^mixed-port: (\\d+)$", QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match =
            portLine.match(TempDir::readFile(dataPath("profiles/" + *name)));
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }

    // --- the actions ---

    QString profileName(int index) const {
        switch (index) {
        case 0:
            return "default.yaml";
        case 1:
            return "good.yaml";
        case 2:
            return "third.yaml";
        default:
            return subscriptionFile_;
        }
    }

    void perform(const Action& action) {
        shell::MenuActions& menu = delegate->trayShell()->builder().actions();
        const bool viaDashboard = action.door == Door::dashboard;
        switch (action.kind) {
        case Kind::stop:
        case Kind::killCore:
        case Kind::networkDown:
        case Kind::quit:
        case Kind::restart:
        case Kind::start:
        case Kind::switchProfile:
        case Kind::importProfile:
        case Kind::updateSubscription:
            disrupted_.start();
            break;
        default:
            break;
        }
        if (action.kind == Kind::networkDown) {
            // A switch, import or update asked for before the loss may still bring its core up
            // afterwards (asked before, it is the user's latest word); a start may not.
            lostWhileAsked_ = false;
            for (const Action& earlier : stepSoFar_) {
                if (earlier.kind == Kind::switchProfile || earlier.kind == Kind::importProfile ||
                    earlier.kind == Kind::updateSubscription || earlier.kind == Kind::reload ||
                    earlier.kind == Kind::advancedChange)
                    lostWhileAsked_ = lostWhileAsked_ || (checkOnlyWhereItHolds_ && busy());
            }
        }
        switch (action.kind) {
        case Kind::switchProfile:
            if (viaDashboard)
                dashboard_.post(command::switchConfig, QVariantMap{{key::config, profileName(action.arg)}});
            else
                menu.perform(shell::MenuAction::switchConfig, profileName(action.arg));
            break;
        case Kind::importProfile: {
            const QString path = tmp.filePath(QStringLiteral("imports/imported-%1.yaml").arg(++imports_));
            TempDir::writeFile(path, profileText(ports_[qBound(0, action.arg, 3)]));
            dashboard_.post(command::importConfig, QVariantMap{{key::path, path}});
            break;
        }
        case Kind::reload:
            menu.perform(shell::MenuAction::reloadConfig);
            break;
        case Kind::quit:
            switch (action.door) {
            case Door::sigterm:
                ::raise(SIGTERM);
                break;
            case Door::sigint:
                // Ctrl+C in a terminal reaches the core too.
                for (qint64 pid : corePids())
                    ::kill(static_cast<pid_t>(pid), SIGINT);
                ::raise(SIGINT);
                break;
            case Door::sessionEnd:
                delegate->sessionEnding();
                break;
            case Door::displayEnd:
                // What runs before Qt ends the process when the X11 connection breaks.
                delegate->quitAtOnce(QStringLiteral("the display's connection broke"));
                quitAtOnce_ = true;
                break;
            default:
                menu.perform(shell::MenuAction::quitApp);
                break;
            }
            break;
        case Kind::stop:
            menu.perform(shell::MenuAction::stopKernel);
            break;
        case Kind::start:
            if (action.door == Door::dashboard) {
                dashboard_.post(command::restartKernel);
            } else if (action.door == Door::alert && clickCrashBoxStart()) {
                break;
            } else {
                menu.perform(shell::MenuAction::startKernel);
            }
            break;
        case Kind::restart:
            menu.perform(shell::MenuAction::restartKernel);
            break;
        case Kind::advancedChange: {
            // The dashboard's Advanced page: its own store writes the file, then it asks for the reload.
            AdvanceSettingsStore dashboardStore(advancedFolder(), {});
            AdvanceSettings settings = dashboardStore.load();
            switch (action.arg) {
            case 0:
                settings.ipv6 = !settings.ipv6;
                break;
            case 1:
                settings.allowLan = !settings.allowLan;
                break;
            case 2:
                // A new password, and now and then no user at all.
                settings.authentication =
                    ++passwords_ % 3 == 0 ? QString() : QStringLiteral("gina:pw%1").arg(passwords_);
                break;
            default:
                if (settings.skipAuthPrefixes.contains(kSkippedPrefix))
                    settings.skipAuthPrefixes.removeAll(kSkippedPrefix);
                else
                    settings.skipAuthPrefixes = QStringList{"127.0.0.1/8", kSkippedPrefix};
                break;
            }
            dashboardStore.save(settings);
            advancedChangedAt_.append(QDeadlineTimer(3s));
            dashboard_.post(command::hotReloadConfig);
            break;
        }
        case Kind::updateSubscription:
            dashboard_.post(command::updateSubscription, QVariantMap{{key::id, subscriptionId_}});
            break;
        case Kind::systemProxy:
            if (viaDashboard)
                dashboard_.post(command::toggleSystemProxy, QVariantMap{{key::enabled, action.arg == 1}});
            else
                menu.perform(shell::MenuAction::toggleSystemProxy);
            break;
        case Kind::mode: {
            const ProxyMode mode = kModes[action.arg % 3];
            if (viaDashboard) {
                // The dashboard sets the core's mode itself, then tells the tray app.
                const QByteArray body = "{\"mode\":\"" + proxyModeRawValue(mode).toUtf8() + "\"}";
                try {
                    fakecore::RawHttpClient::request(coreSocket(), "PATCH", "/configs", body.toStdString());
                } catch (const std::exception&) {
                    break; // no core: the dashboard's own request fails, nothing is sent
                }
                dashboardMode_ = proxyModeRawValue(mode);
                dashboard_.post(command::syncProxyMode, QVariantMap{{key::mode, proxyModeRawValue(mode)}});
            } else {
                menu.perform(shell::MenuAction::setProxyMode, QVariant::fromValue(mode));
            }
            break;
        }
        case Kind::node:
            menu.perform(shell::MenuAction::selectProxyGroupNode,
                         QVariantMap{{"group", "Proxy"}, {"node", kNodes.value(action.arg)}});
            break;
        case Kind::killCore:
            for (qint64 pid : corePids())
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            break;
        case Kind::networkDown:
            events_.networkDown();
            break;
        case Kind::networkUp:
            events_.networkUp();
            break;
        }
    }

    bool clickCrashBoxStart() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || box->windowTitle() != i18n::localized("kernel.crashed.title"))
                continue;
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == i18n::localized("kernel.crashed.start")) {
                    button->click();
                    return true;
                }
            }
        }
        return false;
    }

    // Whether the network is gone with the core stopped for it, and no start of the user's has
    // come since: then no core may run.
    void noteForNetwork(const Action& action) {
        switch (action.kind) {
        case Kind::networkDown:
            networkHeld_ = !lostWhileAsked_;
            break;
        case Kind::networkUp:
        case Kind::start:
        case Kind::restart:
        case Kind::switchProfile:
        case Kind::importProfile:
        case Kind::reload:
        case Kind::updateSubscription:
        case Kind::quit:
            networkHeld_ = false;
            break;
        default:
            break;
        }
    }

    // --- what must always hold ---

    // Waits for the quit to go on, then ends the app as main does once the event loop has ended.
    QStringList quitAndCheck() {
        QStringList faults;
        if (std::exchange(quitAtOnce_, false)) {
            // The process ends now, the app's objects with it undestroyed.
            if (!waitUntil([&] { return corePids().isEmpty(); }, 5s))
                faults.append("a core of the app runs after the quit at once");
        } else if (!waitUntil([&] { return finished_ > 0; }, AppDelegate::kQuitTimeLimit + 20s)) {
            faults.append("the quit never went on");
        }
        const QString mode = gsettings_.value("org.gnome.system.proxy", "mode");
        takeBoxes(false);
        QObject::disconnect(connection_);
        delegate.reset();
        quitSignals_.reset();
        if (!waitUntil([&] { return corePids().isEmpty(); }, 10s))
            faults.append("a core of the app runs after the quit");
        if (mode == "'manual'")
            faults.append("the system proxy is left on after the quit, port " +
                          gsettings_.value("org.gnome.system.proxy.http", "port"));
        else if (gsettings_.value("org.gnome.system.proxy", "mode") == "'manual'")
            faults.append("the system proxy was turned on again after the quit, port " +
                          gsettings_.value("org.gnome.system.proxy.http", "port"));
        return faults;
    }

    QStringList checkWhileRunning(const QStringList& boxes, bool mayStart, bool coreRanAtStart) {
        QStringList faults = stepFaults_;
        const controller::PublishedState& s = state();
        const std::optional<MenuView> menu = openMenu();
        const QList<qint64> cores = corePids();
        const bool connected = s.core().connectionStatus.kind() == api::ConnectionStatus::Kind::connected;
        if (cores.size() > 1)
            faults.append(QStringLiteral("%1 cores run").arg(cores.size()));
        if (connected && cores.isEmpty())
            faults.append("shown as running with no core");
        if (!connected && !cores.isEmpty())
            faults.append("a core runs while the app shows it not running");
        if (networkHeld_ && !cores.isEmpty())
            faults.append("a core runs while the network is gone");

        const bool desktopOn = gsettings_.value("org.gnome.system.proxy", "mode") == "'manual'";
        const int desktopPort = gsettings_.value("org.gnome.system.proxy.http", "port").toInt();
        if (s.systemProxy().systemProxyEnabled != desktopOn)
            faults.append(
                QStringLiteral("the app shows the system proxy %1, the desktop has it %2")
                    .arg(s.systemProxy().systemProxyEnabled ? "on" : "off", desktopOn ? "on" : "off"));
        if (!menu) {
            faults.append("no menu is built");
        } else {
            if (menu->systemProxyChecked != desktopOn)
                faults.append(QStringLiteral("the menu ticks the system proxy %1, the desktop has it %2")
                                  .arg(menu->systemProxyChecked ? "on" : "off", desktopOn ? "on" : "off"));
            if (menu->checkedProfile != s.profile().configuration.selectedConfigName.value_or(QString()))
                faults.append("the menu ticks profile " + menu->checkedProfile + ", the selected one is " +
                              s.profile().configuration.selectedConfigName.value_or("none"));
            if (connected && (!menu->offersStop || menu->offersStart))
                faults.append("the core runs, but the menu's Core submenu offers no Stop");
            if (!connected && (menu->offersStop || !menu->offersStart))
                faults.append("no core is shown running, but the menu's Core submenu offers no Start");
        }

        if (connected && cores.size() == 1) {
            const std::optional<CoreView> core = coreView();
            if (!core) {
                faults.append("the running core does not answer");
            } else {
                const AdvanceSettings saved = AdvanceSettingsStore(advancedFolder(), {}).load();
                if (core->mixedPort != selectedProfilePort())
                    faults.append(QStringLiteral("the core listens on %1, the selected profile says %2")
                                      .arg(core->mixedPort)
                                      .arg(selectedProfilePort()));
                if (const QString differs = advancedDifference(*core); !differs.isEmpty())
                    faults.append(differs);
                if (desktopOn && desktopPort != core->mixedPort)
                    faults.append(QStringLiteral("the system proxy points at %1, the core listens on %2")
                                      .arg(desktopPort)
                                      .arg(core->mixedPort));
                if (menu && core->mode != proxyModeRawValue(menu->mode))
                    faults.append("the core's mode is " + core->mode + ", the menu's " +
                                  proxyModeRawValue(menu->mode));
                if (menu && menu->node != core->node)
                    faults.append("the core's node is " + core->node + ", the menu's " +
                                  (menu->node.isEmpty() ? QStringLiteral("none") : menu->node));
                if (dashboardMode_ && *dashboardMode_ != core->mode)
                    faults.append("the core's mode is " + core->mode + ", the dashboard's " +
                                  *dashboardMode_);
                if (dashboardNode_ && *dashboardNode_ != core->node)
                    faults.append("the core's node is " + core->node + ", the dashboard's " +
                                  *dashboardNode_);
            }
        }

        const std::optional<DashboardView> dashboard = dashboardView();
        if (!dashboard) {
            faults.append("the dashboard got no list");
        } else {
            if (dashboard->selectedConfig != s.profile().configuration.selectedConfigName.value_or(QString()))
                faults.append("the dashboard shows " + dashboard->selectedConfig + ", the menu " +
                              s.profile().configuration.selectedConfigName.value_or("none"));
            if (dashboard->systemProxyEnabled != s.systemProxy().systemProxyEnabled)
                faults.append("the dashboard and the menu disagree on the system proxy");
            if ((dashboard->coreStatus == bus::dashboard::coreStatus::connected) != connected)
                faults.append("the dashboard shows the core " + dashboard->coreStatus);
        }

        const QString applied =
            i18n::localized("notification.subscription.updated.body").section(QLatin1String("%1"), 1);
        for (const QString& box : boxes) {
            if (!coreRanAtStart && !mayStart && box.contains(applied))
                faults.append("said \"" + box.trimmed() + "\" with no core running");
        }
        return faults;
    }

    // Runs the steps; each fault names its step. Stops at the first step with a fault.
    void run(const QList<Step>& steps, const QString& seedText) {
        launch();
        ASSERT_FALSE(HasFatalFailure());
        // The subscription of the sequence, added as the dashboard adds it.
        dashboard_.post(command::addSubscription,
                        QVariantMap{{key::url, subscriptionServer_.url("/sub")}, {key::name, "S1"}});
        ASSERT_TRUE(waitUntil([&] { return subscriptionAdded_.has_value(); }, 30s));
        ASSERT_TRUE(*subscriptionAdded_);
        ASSERT_TRUE(settle());
        takeBoxes(false);
        for (const QString& name : QDir(dataPath("profiles")).entryList({"*.yaml"})) {
            if (name != "default.yaml" && name != "good.yaml" && name != "third.yaml")
                subscriptionFile_ = name;
        }
        ASSERT_FALSE(subscriptionFile_.isEmpty());
        ASSERT_TRUE(dashboardView().has_value());
        ASSERT_FALSE(subscriptionId_.isEmpty());

        for (int i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            const bool coreRanAtStart = !corePids().isEmpty();
            stepFaults_.clear();
            stepSoFar_.clear();
            deadProxyNoted_ = false;
            bool mayStart = false;
            bool quit = false;
            for (const Action& action : step.actions) {
                pause(action.gapBefore);
                std::printf("%s [Sequence] step %d: %s\n",
                            qPrintable(QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz")), i,
                            qPrintable(describe(action)));
                std::fflush(stdout);
                perform(action);
                stepSoFar_.append(action);
                quit = quit || action.kind == Kind::quit;
                noteForNetwork(action);
                mayStart = mayStart || (action.kind != Kind::updateSubscription &&
                                        action.kind != Kind::node && action.kind != Kind::mode &&
                                        action.kind != Kind::systemProxy && action.kind != Kind::stop &&
                                        action.kind != Kind::killCore && action.kind != Kind::networkDown);
            }
            QStringList faults;
            if (quit) {
                faults = quitAndCheck() + stepFaults_;
                dashboardMode_.reset();
                dashboardNode_.reset();
                for (qint64 pid : corePids())
                    ::kill(static_cast<pid_t>(pid), SIGKILL);
                gsettings_.setValue("org.gnome.system.proxy", "mode", "'none'");
                {
                    launch();
                    if (HasFatalFailure())
                        faults.append("the next launch failed");
                    else if (!settle())
                        faults.append("the next launch never settled: " + traySnapshot());
                    takeBoxes(false);
                }
            } else if (!settle()) {
                faults.append("never settled: " + traySnapshot() + " pauses " + clock_.pendingText());
            } else {
                const QStringList boxes = takeBoxes(true);
                // What the app still has under way (a request on its way to the core, a reply on
                // its way back) may end the disagreement: it must end within the limit.
                const QDeadlineTimer limit(kAgreementLimit);
                // As the user sees it: the menu is opened afresh for each look (it reads the mode
                // and the groups from the core as it opens).
                do {
                    faults = checkWhileRunning(boxes, mayStart, coreRanAtStart);
                } while (!faults.isEmpty() && !limit.hasExpired() && (pause(200ms), true));
                delegate->trayShell()->builder().menuDidClose();
            }
            if (!faults.isEmpty()) {
                ADD_FAILURE() << "step " << i << " (" << seedText.toStdString() << ", "
                              << (GetParam() ? "loose" : "tidy")
                              << " wire): " << faults.join("; ").toStdString() << "\n  app: "
                              << (delegate ? traySnapshot().toStdString() : std::string("gone"))
                              << "\nsequence:\n"
                              << describe(steps.mid(0, i + 1)).toStdString();
                // A survey of what fails goes on past the first fault.
                if (!qEnvironmentVariableIsSet("TARNWICK_SEQUENCE_KEEP_GOING"))
                    return;
            }
        }
        if (delegate) {
            delegate->requestTermination();
            const QStringList faults = quitAndCheck();
            EXPECT_TRUE(faults.isEmpty()) << faults.join("; ").toStdString();
        }
    }

    static inline test::PrivateBus* bus_ = nullptr;
    static inline int ports_[4] = {};
    test::FakeGsettings gsettings_;
    platform::GnomeProxyBackend proxyBackend_{gsettings_.path()};
    ManualSystemEvents events_;
    PauseCountingClock clock_;
    test::LocalHttpServer subscriptionServer_;
    bus::DistributedNotifications dashboard_;
    std::unique_ptr<QuitSignals> quitSignals_;
    QMetaObject::Connection connection_;
    int finished_ = 0;
    int listsSeen_ = 0;
    int imports_ = 0;
    bool networkHeld_ = false;
    int passwords_ = 0;
    QList<QDeadlineTimer> advancedChangedAt_;
    // Faults seen as they happened during the step (a success told, a proxy on a dead port).
    QStringList stepFaults_;
    QList<Action> stepSoFar_;
    QElapsedTimer disrupted_;
    QElapsedTimer deadProxy_;
    bool deadProxyNoted_ = false;
    int deadSamples_ = 0;
    QTimer proxySampler_;
    NoticeWatch noticeWatch_{this};
    // What the dashboard shows of the core's mode and node, as it last read them.
    std::optional<QString> dashboardMode_;
    std::optional<QString> dashboardNode_;
    // Leaves out what is not decided yet: the network lost while a switch, import or update
    // asked for before it was under way.
    bool checkOnlyWhereItHolds_ = true;
    bool lostWhileAsked_ = false;
    bool quitAtOnce_ = false;
    DashboardView lastList_;
    QString subscriptionId_;
    QString subscriptionFile_;
    std::optional<bool> subscriptionAdded_;
};

} // namespace tarnwick::app::sequence
