/*
 * Wires the real operations object to fakes, temporary files and a scripted helper, and tears it
 * down in a fixed order. Requests to the helper are answered from `replies_` or by built-in
 * defaults, on the server's thread, so what tests script for it is guarded by a mutex. The
 * operations' own work runs on the test's event loop, which `waitUntil` and `advanceUntil` keep
 * turning until a condition holds.
 */
#include "tests/menubar/controller/operations/OperationsFixture.h"

#include "menubar/core/ShellQuote.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the global namespace,
// where `QString` lives.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tarnwick::test {

namespace {

// Takes the verdict by value, so the task owns its copy even if the test changes `validationError`
// afterwards.
QCoro::Task<std::optional<QString>> makeReadyVerdict(std::optional<QString> verdict) {
    co_return verdict;
}

// Runs the event loop for a few milliseconds, waking for events from other threads.
void spin(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

OperationsTest::OperationsTest() {
    tmp.redirectAppFolders();
    TempDir::writeFile(tmp.filePath("helper-bin"), "#!/bin/sh\n");
    QDir().mkpath(folder.profilesDirectory());
    given(&controller::ProfileState::configuration, profiles::ClashConfiguration::defaults(folder));
    fakeProfiles.runtimePath = folder.runtimeConfigPath();
    // Records flips only: a change that leaves `systemProxyEnabled` as it was, such as one of
    // `isUpdatingSystemProxy`, adds nothing.
    QObject::connect(&published, &controller::PublishedState::systemProxyChanged,
                     [this](const controller::SystemProxyState& before) {
                         if (before.systemProxyEnabled != proxyState().systemProxyEnabled)
                             systemProxyHistory.append(proxyState().systemProxyEnabled);
                     });

    // Shared ownership lets the server's reply function keep the mutex after the fixture's own
    // pointer, declared later than `helperServer`, is destroyed.
    auto mutex = repliesMutex_;
    auto* replies = &replies_;
    auto* effect = &helperEffect_;
    helperServer.setReply([mutex, replies, effect](const QJsonObject& request) {
        const QString command = request.value("command").toString();
        QJsonObject reply;
        std::function<void(const QJsonObject&)> act;
        {
            // Both are copied under the lock and used outside it, so an effect may itself call
            // `setHelperReply` without deadlocking. Such a call changes the next answer, as this
            // one is already taken.
            std::lock_guard lock(*mutex);
            reply = replies->value(command);
            act = *effect;
        }
        if (act)
            act(request);
        // An empty object means "not scripted", so setting `{}` brings the default back. A
        // scripted reply goes out as it is, with nothing merged in; a command not listed here gets
        // just `success`.
        if (reply.isEmpty()) {
            reply = {{"success", true}};
            if (command == "setSystemProxy")
                reply.insert("message",
                             request.value("enabled").toBool() ? "Proxy enabled" : "Proxy disabled");
            else if (command == "setSystemDNS")
                reply.insert("message", request.value("enabled").toBool()
                                            ? "DNS hijacked to 223.6.6.6, 1 services updated"
                                            : "DNS restored, 1 services updated");
            else if (command == "flushDNSCache")
                reply.insert("message", "DNS cache flushed");
            else if (command == "getVersion")
                reply.insert("version", "1.2.8");
        }
        return QJsonDocument(reply).toJson(QJsonDocument::Compact);
    });

    // The values are matched by position, so their order must follow the struct's fields.
    controller::OperationServices services{
        folder,
        helper,
        proxyBackend,
        appSettings,
        advanceSettings,
        watcher,
        [this](QString path) -> QCoro::Task<std::optional<QString>> {
            // The path is noted whatever the verdict, and `validationError` is read at each call,
            // so a test can change it after construction.
            validatedPaths.append(path);
            return makeReadyVerdict(validationError);
        },
        subscriptionManager,
        subscriptionStore,
        notices,
        &distributed,
        clock,
        savedDnsPath,
    };
    ops = std::make_unique<controller::ControllerOperations>(parts(), services);
}

// This body runs before any member is destroyed, so the fakes and stores are still there for the
// tasks it lets finish.
OperationsTest::~OperationsTest() {
    // Let tasks still queued on the event loop run while everything they use exists.
    QCoreApplication::processEvents();
    ops.reset();
    // A going worker hands calls it never started back to their callers through this loop.
    QCoreApplication::processEvents();
    onHelperRequest({}); // a test's effect may use members that go before the helper's server
}

QList<QJsonObject> OperationsTest::helperRequests(const QString& command) const {
    QList<QJsonObject> out;
    for (const QJsonObject& request : helperServer.requestObjects()) {
        if (request.value("command").toString() == command)
            out.append(request);
    }
    return out;
}

// Replaces an earlier reply for the command and holds for every later request until changed.
void OperationsTest::setHelperReply(const QString& command, const QJsonObject& reply) {
    std::lock_guard lock(*repliesMutex_);
    replies_.insert(command, reply);
}

void OperationsTest::onHelperRequest(std::function<void(const QJsonObject&)> effect) {
    std::lock_guard lock(*repliesMutex_);
    helperEffect_ = std::move(effect);
}

// Reads the file itself, bypassing the store; a file with no content gives default settings.
AppSettings OperationsTest::savedSettings() const {
    const QByteArray bytes = TempDir::readFile(appSettings.filePath());
    if (bytes.isEmpty())
        return AppSettings();
    return decodeAppSettings(QJsonDocument::fromJson(bytes).object());
}

// `fakeCore` appears twice because it implements both the run control and the alerts. Only two
// writers are handed over: the core and profile groups are written through their fakes.
controller::OperationParts OperationsTest::parts() {
    return controller::OperationParts{
        published,         fakeCore,           fakeCore,
        fakeProfiles,      fakeHelper,         fakeSubscriptionFigures,
        fakeProxyMode,     fakeShell,          enhancedModeSettings,
        systemProxyWriter, enhancedModeWriter,
    };
}

// Edits a copy of the current configuration, so fields that `change` leaves alone keep their
// values.
void OperationsTest::givenConfiguration(const std::function<void(profiles::ClashConfiguration&)>& change) {
    profiles::ClashConfiguration configuration = config();
    change(configuration);
    given(&controller::ProfileState::configuration, std::move(configuration));
}

void OperationsTest::writeProfile(const QString& name, const QByteArray& text) {
    TempDir::writeFile(folder.profilePath(name), text);
}

// The condition is tested before the deadline, so one that comes true during the last spin still
// counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        spin(5);
    }
    return true;
}

// `step` is time on the manual clock, `limit` is real time: a 2 s sleep at 100 ms steps takes 20
// advances, with a spin of about 2 ms before each.
bool advanceUntil(async::ManualClock& clock, const std::function<bool()>& done,
                  std::chrono::milliseconds step, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        spin(2);
        // The clock moves only while something sleeps on it; otherwise time would run off before
        // the work had begun its pause. `done` is asked again because the spin may have finished
        // the work.
        if (!done() && clock.sleeperCount() > 0)
            clock.advance(step);
    }
    return true;
}

} // namespace tarnwick::test
