#pragma once
// One row of the connections table: every column's display text made once, when the row is
// built, so that sorting and drawing only read stored values. Rows are plain values: build
// them on a worker and hand them to the main thread.

#include "common/coreapi/ConnectionRecords.h"

#include <QDateTime>
#include <QStringList>
#include <QVariant>

namespace tarnwick::dashboard {

class ConnectionObject {
public:
    // `downloadSpeed` and `uploadSpeed` are bytes per second; `now` is the moment of building
    // (the start of a connection without a readable start, and what relative times count from).
    ConnectionObject(const api::ConnectionInfo& info, qint64 downloadSpeed, qint64 uploadSpeed,
                     const QDateTime& now = QDateTime::currentDateTime());
    // The same connection later, when only its counters may have moved: the texts of `before`
    // kept, the counters, speeds and the start's relative time made anew.
    ConnectionObject(const ConnectionObject& before, qint64 download, qint64 upload, qint64 downloadSpeed,
                     qint64 uploadSpeed, const QDateTime& now);

    // "0 B", "512 B", "1.5 KB", "1024.0 KB", "1.0 MB", "1.00 GB" (1 KB = 1024 B), always with a
    // full stop, whatever the user's locale.
    static QString formatBytes(qint64 bytes);

    // The twenty column names, in declaration order; value(name) gives each.
    static const QStringList& propertyNames();
    // The property under its name (a QString, qint64 or QDateTime); invalid for another name.
    QVariant value(QStringView name) const;

    const QString& id() const { return id_; }
    const QString& host() const { return host_; }
    const QString& sniffHost() const { return sniffHost_; }
    const QString& process() const { return process_; }
    const QString& processPath() const { return processPath_; }
    qint64 downloadSpeed() const { return downloadSpeed_; }
    qint64 uploadSpeed() const { return uploadSpeed_; }
    const QString& downloadSpeedString() const { return downloadSpeedString_; }
    const QString& uploadSpeedString() const { return uploadSpeedString_; }
    qint64 download() const { return download_; }
    qint64 upload() const { return upload_; }
    const QString& downloadString() const { return downloadString_; }
    const QString& uploadString() const { return uploadString_; }
    const QString& chain() const { return chain_; }
    const QString& rule() const { return rule_; }
    const QDateTime& startDate() const { return startDate_; }
    const QString& startString() const { return startString_; }
    const QString& source() const { return source_; }
    const QString& destinationIP() const { return destinationIP_; }
    const QString& type() const { return type_; }

    // Same id, counters and speeds; the texts are not compared. Rows equal in this sense hash
    // alike (the hash is the id's).
    bool operator==(const ConnectionObject& other) const;
    // Every value and text alike.
    bool identical(const ConnectionObject& other) const;

private:
    QString id_;
    QString host_;
    QString sniffHost_;
    QString process_;
    QString processPath_;
    qint64 downloadSpeed_ = 0;
    qint64 uploadSpeed_ = 0;
    QString downloadSpeedString_;
    QString uploadSpeedString_;
    qint64 download_ = 0;
    qint64 upload_ = 0;
    QString downloadString_;
    QString uploadString_;
    QString chain_;
    QString rule_;
    QDateTime startDate_;
    bool startKnown_ = false; // else startDate_ is the moment of building
    QString startString_;
    QString source_;
    QString destinationIP_;
    QString type_;
};

size_t qHash(const ConnectionObject& row, size_t seed = 0);

// A connection's start as the core writes it: RFC 3339 with fraction digits, else without.
std::optional<QDateTime> parseConnectionStart(const QString& text);

} // namespace tarnwick::dashboard
