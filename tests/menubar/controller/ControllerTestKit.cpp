#include "tests/menubar/controller/ControllerTestKit.h"

#include "common/async/SignalOrDestroyed.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

namespace tarnwick::test {

// Records the alert first, so a test can wait for it in alerts while it is still unanswered. An
// alert picked by keepOpen takes nothing from answers; it waits for withdrawAlerts() or
// answerOpenAlerts().
QCoro::Task<int> RecordingShell::runAlert(controller::AlertContent alert) {
    alerts.append(alert);
    if (whileShown)
        whileShown(alert);
    if (keepOpen && keepOpen(alert)) {
        // Shared by this coroutine and open_: those two methods drop the entry right after writing
        // the answer, and the coroutine still has to read it at its next 5 ms poll.
        auto shown = std::make_shared<Shown>(Shown{alert, std::nullopt});
        open_.append(shown);
        while (!shown->answer)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return *shown->answer;
    }
    const int answer = answers.isEmpty() ? -1 : answers.takeFirst();
    co_return answer;
}

void RecordingShell::withdrawAlerts(const QString& key) {
    withdrawnKeys.append(key);
    for (const std::shared_ptr<Shown>& shown : std::as_const(open_)) {
        if (shown->alert.withdrawKey == key)
            shown->answer = -1;
    }
    open_.removeIf([](const std::shared_ptr<Shown>& shown) { return shown->answer.has_value(); });
}

int RecordingShell::answerOpenAlerts(int answer) {
    const int count = int(open_.size());
    for (const std::shared_ptr<Shown>& shown : std::as_const(open_))
        shown->answer = answer;
    open_.clear();
    return count;
}

int RecordingShell::openAlerts() const {
    return int(open_.size());
}

QCoro::Task<void> RecordingNotifications::send(QString title, QString body, QString identifier) {
    sent.append({title, body, identifier});
    co_return;
}

QCoro::Task<void> RecordingNotifications::notifyConfigReloaded() {
    ++reloaded;
    co_return;
}

QCoro::Task<void> RecordingNotifications::notifyConfigSwitched(QString profileName) {
    switched.append(profileName);
    co_return;
}

QCoro::Task<void> RecordingNotifications::notifyKernelCrashed() {
    ++crashed;
    co_return;
}

QCoro::Task<void>
RecordingStatistics::startTrafficStatistics(std::shared_ptr<api::ClashAPIClient> apiClient) {
    // The call and the client are recorded before the wait, so a test can see a held start that
    // has not finished.
    calls.append(QStringLiteral("startTrafficStatistics"));
    client = std::move(apiClient);
    if (holdStart) {
        async::SignalOrDestroyed released(&gate_, &StatisticsStartGate::released);
        co_await std::move(released);
    }
}

QCoro::Task<void> RecordingStatistics::startGeoLocation() {
    calls.append(QStringLiteral("startGeoLocation"));
    co_return;
}

QCoro::Task<void> RecordingStatistics::stopGeoLocation() {
    calls.append(QStringLiteral("stopGeoLocation"));
    co_return;
}

QCoro::Task<void> RecordingStatistics::stopTrafficStatistics() {
    calls.append(QStringLiteral("stopTrafficStatistics"));
    co_return;
}

namespace {

// The answer is taken by value, so it lives in the coroutine frame; an empty one means the
// configuration is valid.
QCoro::Task<std::optional<QString>> answerValidation(std::optional<QString> answer) {
    co_return answer;
}

} // namespace

// Members are initialised in the order the header declares them, not the order listed here, so one
// built from others, such as downloader from subscriptionStore and network, must be declared after
// them. The downloader's check accepts each file without asking validation.
ControllerHarness::ControllerHarness(async::Clock* clock_)
    : clock(clock_ ? clock_ : &async::SystemClock::instance())
    , folder(tmp.filePath("data"))
    , resources(tmp.filePath("resources"))
    , settings(tmp.filePath("settings.ini"), QSettings::IniFormat)
    , appSettings(tmp.filePath("data"), [](const QString&) {})
    , advanceSettings(tmp.filePath("data"), [](const QString&) {})
    , watcher(*clock)
    , subscriptionStore(folder)
    , downloader(
          subscriptionStore, [](QString) { return answerValidation(std::nullopt); }, network)
    , subscriptionManager(subscriptionStore, downloader, bus, notices, *clock)
    , helper(tmp.filePath("helper/com.tarnwick.helper"), tmp.filePath("helper/helper.sock"))
    , sudo(std::make_shared<platform::NoAdminRunner>())
    , generator(
          registry, settingsSource, secret, [] { return QStringList(); }, QStringLiteral("1.0"),
          [this] { return folder.workDirectory(); }, [this] { return folder.stagingDirectory(); }) {}

ControllerHarness::~ControllerHarness() {
    // Both callbacks are cleared before the members are destroyed, so a file event cannot reach a
    // controller during the teardown.
    watcher.onFileChanged = nullptr;
    watcher.onFileDeleted = nullptr;
}

QString ControllerHarness::dataPath(const QString& relative) const {
    return tmp.filePath(QStringLiteral("data/") + relative);
}

// validation is looked up at each check and may be set later. runtimeConfigMaker, socketTrust and
// coreSocketPath are read during this call, so they have to be set before makeController(); the
// last two, when empty, leave the field's own default.
controller::ControllerServices ControllerHarness::services() {
    controller::ControllerServices s;
    s.clock = clock;
    s.bus = &bus;
    s.configurationStore = &configurationStore;
    s.appSettings = &appSettings;
    s.advanceSettings = &advanceSettings;
    s.configWatcher = &watcher;
    s.subscriptionStore = &subscriptionStore;
    s.subscriptionManager = &subscriptionManager;
    s.helper = &helper;
    s.sudo = &sudo;
    s.distributedNotifications = &distributed;
    s.dataFolder = folder;
    s.resources = resources;
    s.coreOptions = core::KernelManagerOptions::forApp();
    s.coreOptions.currentSecret = [this] { return secret.get(); };
    s.coreOptions.validationTimeout = std::chrono::seconds(20);
    if (runtimeConfigMaker) {
        s.makeRuntimeConfig = runtimeConfigMaker;
    } else {
        s.makeRuntimeConfig = [this](const EnhancedModeSettings& enhanced, bool downloadedProfile) {
            return generator.prepareWriting(enhanced, false, downloadedProfile);
        };
    }
    s.adoptRuntimeConfig = [this](const profiles::GeneratedConfig& generated) { generator.adopt(generated); };
    s.validateConfig = [this](QString path) {
        validatedPaths.append(path);
        return answerValidation(validation ? validation(path) : std::nullopt);
    };
    if (socketTrust)
        s.trustCoreSocket = socketTrust;
    if (coreSocketPath)
        s.coreSocketPath = coreSocketPath;
    s.notifications = &notifications;
    s.shell = &shell;
    s.statistics = &statistics;
    return s;
}

std::unique_ptr<controller::ClashController> ControllerHarness::makeController() {
    return std::make_unique<controller::ClashController>(services());
}

void ControllerHarness::installFakeCore() {
    folder.coreDirectory();
    // QFile::link() does not replace an existing file, so a core already at this path is removed
    // first.
    QFile::remove(folder.corePath());
    EXPECT_TRUE(QFile::link(fakecore::FakeCoreProcess::defaultExecutable(), folder.corePath()));
}

void ControllerHarness::writeProfile(const QString& fileName, const QByteArray& yaml) {
    TempDir::writeFile(folder.profilePath(fileName), yaml);
}

void ControllerHarness::storeSelection(std::optional<QString> fileName) {
    // Starts from the defaults, so a secret or socket path stored earlier is overwritten too.
    profiles::ClashConfiguration configuration = profiles::ClashConfiguration::defaults(folder);
    configuration.selectedConfigName = std::move(fileName);
    configurationStore.save(configuration);
}

void ControllerHarness::installStarterProfile(const QByteArray& yaml) {
    TempDir::writeFile(tmp.filePath("resources/default.yaml"), yaml);
}

OwnBusPosts::OwnBusPosts() {
    // The empty service name matches posts by any sender; onPost() keeps those from this process's
    // own connection.
    const bool connected = QDBusConnection::sessionBus().connect(
        QString(), QString::fromLatin1(bus::kNotificationsPath),
        QString::fromLatin1(bus::kNotificationsInterface), QString::fromLatin1(bus::kPostSignal), this,
        SLOT(onPost(QDBusMessage)));
    EXPECT_TRUE(connected);
}

void OwnBusPosts::onPost(const QDBusMessage& message) {
    if (message.service() == QDBusConnection::sessionBus().baseService() && !message.arguments().isEmpty())
        names.append(message.arguments().first().toString());
}

// The condition is checked once before the loop and then every 10 ms, so it must bear repeated
// calls. The last call decides: a condition met just at the limit still gives true.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done())
        return true;
    const QDeadlineTimer deadline(limit);
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    tick.start(10);
    loop.exec();
    return done();
}

void runWithClock(QCoro::Task<void> task, async::ManualClock& clock, std::chrono::milliseconds step) {
    struct State {
        bool done = false;
        std::exception_ptr error;
    };
    // Held by the wrapper too, so a task that goes on after this function gave up still has a
    // state to write to.
    auto state = std::make_shared<State>();
    // Captures nothing and takes its data as parameters: these are kept in the coroutine frame,
    // while captures would stay in the lambda object.
    auto wrapper = [](QCoro::Task<void> t, std::shared_ptr<State> s) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    };
    auto running = wrapper(std::move(task), state);
    // Each round gives the task 40 ms of real time and moves the clock only when that was not
    // enough. With the default step of 500 ms, 100 rounds cover 50 s of manual time in about 4 s.
    for (int steps = 0; !state->done && steps < 100; ++steps) {
        if (!waitUntil([&] { return state->done; }, std::chrono::milliseconds(40)))
            clock.advance(step);
    }
    if (!state->done)
        ADD_FAILURE() << "the task did not finish within 100 clock steps";
    else if (state->error)
        std::rethrow_exception(state->error);
}

} // namespace tarnwick::test

#include "moc_ControllerTestKit.cpp"
