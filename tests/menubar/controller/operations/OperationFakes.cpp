#include "tests/menubar/controller/operations/OperationFakes.h"

#include "menubar/core/ShellQuote.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tarnwick::test {

// A QCoro task starts running when called, so the line is in `posted` before the caller awaits
// anything.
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
                                                                       SubscriptionUpdateUse use) {
    // Any use other than `applied` and `atCoreStart` reads as "(not applied)".
    const QString what = use == SubscriptionUpdateUse::applied       ? QStringLiteral(" (applied)")
                         : use == SubscriptionUpdateUse::atCoreStart ? QStringLiteral(" (at core start)")
                                                                     : QStringLiteral(" (not applied)");
    posted.append(QStringLiteral("updated: ") + subscriptionName + what);
    co_return;
}

QCoro::Task<void> RecordingOperationNotices::notifySubscriptionUpdateFailed(QString subscriptionName,
                                                                            QString errorText) {
    posted.append(QStringLiteral("update failed: ") + subscriptionName + QStringLiteral(" | ") + errorText);
    co_return;
}

FakeGsettings::FakeGsettings(const QString& folder)
    : folder_(folder) {
    // The script's `set` redirects into `keys/`, and a shell redirect creates no folders.
    QDir().mkpath(folder_ + "/keys");
    const QString q = core::shellQuote(folder_);
    // Unset keys read as GNOME's defaults for the keys the back end reads.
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
                               "     elif [ \"$3\" = host ]; then echo \"''\"\n"
                               "     elif [ \"$3\" = port ]; then echo 0\n"
                               "     else exit 1; fi ;;\n"
                               "esac\n")
                    .arg(q)
                    .toUtf8());
    // Without the execute bit the script could not be started as a program.
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Failed writes are listed too, because the script logs a call before it looks for `fail`.
QStringList FakeGsettings::calls() const {
    return QString::fromUtf8(TempDir::readFile(folder_ + "/calls.log")).split('\n', Qt::SkipEmptyParts);
}

// Reads the key's file directly, so the script's defaults for unset keys do not show here.
QString FakeGsettings::value(const QString& schema, const QString& key) const {
    return QString::fromUtf8(TempDir::readFile(folder_ + "/keys/" + schema + "." + key));
}

// Writes the file the script's `get` reads, without adding a line to `calls.log`.
void FakeGsettings::setValue(const QString& schema, const QString& key, const QString& text) {
    TempDir::writeFile(folder_ + "/keys/" + schema + "." + key, text.toUtf8());
}

// The script tests only that the file exists; `get` keeps working.
void FakeGsettings::failWrites() {
    TempDir::writeFile(folder_ + "/fail", "1");
}

PrivateSessionBus::PrivateSessionBus() {
    // Qt keeps connections by name for the whole process, so each bus needs its own:
    // "operations-test-bus-1", then "-2".
    static int counter = 0;
    name_ = QStringLiteral("operations-test-bus-%1").arg(++counter);
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    // `--nofork` keeps the daemon as this process's child, so `kill` reaches it;
    // `--print-address=1` sends the address to the standard output read below.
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
    // The client's end closes before its daemon goes.
    QDBusConnection::disconnectFromBus(name_);
    daemon_.kill();
    daemon_.waitForFinished(5000);
}

QDBusConnection PrivateSessionBus::connection() const {
    return QDBusConnection(name_);
}

} // namespace tarnwick::test
