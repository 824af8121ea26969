#include "tests/menubar/controller/operations/OperationsFixture.h"

#include "menubar/kernel/ShellQuote.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tarnwick::test {

namespace {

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

QCoro::Task<void> RecordingOperationNotices::send(QString title, QString body, QString identifier) {
    posted.append(QStringLiteral("send: ") + title + QStringLiteral(" | ") + body + QStringLiteral(" | ") +
                  identifier);
    co_return;
}

QCoro::Task<void> RecordingOperationNotices::notifyConfigSwitched(QString profileName) {
    posted.append(QStringLiteral("switched: ") + profileName);
    co_return;
}

QCoro::Task<void> RecordingOperationNotices::notifySubscriptionUpdating(QString subscriptionName) {
    posted.append(QStringLiteral("updating: ") + subscriptionName);
    co_return;
}

QCoro::Task<void> RecordingOperationNotices::notifySubscriptionUpdated(QString subscriptionName,
                                                                       bool applied) {
    posted.append(QStringLiteral("updated: ") + subscriptionName +
                  (applied ? QStringLiteral(" (applied)") : QStringLiteral(" (not applied)")));
    co_return;
}

QCoro::Task<void> RecordingOperationNotices::notifySubscriptionUpdateFailed(QString subscriptionName,
                                                                            QString errorText) {
    posted.append(QStringLiteral("update failed: ") + subscriptionName + QStringLiteral(" | ") + errorText);
    co_return;
}

FakeGsettings::FakeGsettings(const QString& folder)
    : folder_(folder) {
    QDir().mkpath(folder_ + "/keys");
    const QString q = kernel::shellQuote(folder_);
    // Unset keys read as GNOME's defaults for the two keys the back end reads.
    TempDir::writeFile(
        path(), QStringLiteral("#!/bin/sh\n"
                               "dir=%1\n"
                               "printf '%s\\n' \"$*\" >> \"$dir/calls.log\"\n"
                               "case \"$1\" in\n"
                               "set) [ -f \"$dir/fail\" ] && exit 1\n"
                               "     printf '%s' \"$4\" > \"$dir/keys/$2.$3\" ;;\n"
                               "get) if [ -f \"$dir/keys/$2.$3\" ]; then cat \"$dir/keys/$2.$3\"; echo\n"
                               "     elif [ \"$3\" = mode ]; then echo \"'none'\"\n"
                               "     elif [ \"$3\" = ignore-hosts ]; then echo '@as []'\n"
                               "     else exit 1; fi ;;\n"
                               "esac\n")
                    .arg(q)
                    .toUtf8());
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList FakeGsettings::calls() const {
    return QString::fromUtf8(TempDir::readFile(folder_ + "/calls.log")).split('\n', Qt::SkipEmptyParts);
}

QString FakeGsettings::value(const QString& schema, const QString& key) const {
    return QString::fromUtf8(TempDir::readFile(folder_ + "/keys/" + schema + "." + key));
}

void FakeGsettings::setValue(const QString& schema, const QString& key, const QString& text) {
    TempDir::writeFile(folder_ + "/keys/" + schema + "." + key, text.toUtf8());
}

void FakeGsettings::failWrites() {
    TempDir::writeFile(folder_ + "/fail", "1");
}

PrivateSessionBus::PrivateSessionBus() {
    static int counter = 0;
    name_ = QStringLiteral("operations-test-bus-%1").arg(++counter);
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
    daemon_.start();
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) {
        ADD_FAILURE() << "dbus-daemon did not start";
        return;
    }
    const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (!QDBusConnection::connectToBus(address, name_).isConnected())
        ADD_FAILURE() << "cannot connect to the private bus " << address.toStdString();
}

PrivateSessionBus::~PrivateSessionBus() {
    QDBusConnection::disconnectFromBus(name_);
    daemon_.kill();
    daemon_.waitForFinished(5000);
}

QDBusConnection PrivateSessionBus::connection() const {
    return QDBusConnection(name_);
}

OperationsTest::OperationsTest() {
    tmp.redirectAppFolders();
    TempDir::writeFile(tmp.filePath("helper-bin"), "#!/bin/sh\n");
    QDir().mkpath(folder.profilesDirectory());
    context.config = profiles::ClashConfiguration::defaults(folder);

    auto mutex = repliesMutex_;
    auto* replies = &replies_;
    helperServer.setReply([mutex, replies](const QJsonObject& request) {
        const QString command = request.value("command").toString();
        QJsonObject reply;
        {
            std::lock_guard lock(*mutex);
            reply = replies->value(command);
        }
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

    controller::OperationServices services{
        folder,
        helper,
        proxyBackend,
        appSettings,
        advanceSettings,
        watcher,
        [this](QString path) -> QCoro::Task<std::optional<QString>> {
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
    ops = std::make_unique<controller::ControllerOperations>(context, services);
}

OperationsTest::~OperationsTest() {
    // Let tasks still queued on the event loop run while everything they use exists.
    QCoreApplication::processEvents();
    ops.reset();
}

QList<QJsonObject> OperationsTest::helperRequests(const QString& command) const {
    QList<QJsonObject> out;
    for (const QJsonObject& request : helperServer.requestObjects()) {
        if (request.value("command").toString() == command)
            out.append(request);
    }
    return out;
}

void OperationsTest::setHelperReply(const QString& command, const QJsonObject& reply) {
    std::lock_guard lock(*repliesMutex_);
    replies_.insert(command, reply);
}

AppSettings OperationsTest::savedSettings() const {
    const QByteArray bytes = TempDir::readFile(appSettings.filePath());
    if (bytes.isEmpty())
        return AppSettings();
    return decodeAppSettings(QJsonDocument::fromJson(bytes).object());
}

void OperationsTest::writeProfile(const QString& name, const QByteArray& text) {
    TempDir::writeFile(folder.profilePath(name), text);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        spin(5);
    }
    return true;
}

bool advanceUntil(async::ManualClock& clock, const std::function<bool()>& done,
                  std::chrono::milliseconds step, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        spin(2);
        if (!done() && clock.sleeperCount() > 0)
            clock.advance(step);
    }
    return true;
}

} // namespace tarnwick::test
