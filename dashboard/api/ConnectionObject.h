#pragma once
// One row of the connections table: every column's display text made once, when the row is
// built, so that sorting and drawing only read stored values. Rows are plain values: build
// them on a worker and hand them to the main thread.

#include "common/coreapi/ConnectionRecords.h"

#include <QDateTime>
#include <QStringList>
#include <QVariant>

#include <memory>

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

    const QString& id() const { return texts_->id; }
    const QString& host() const { return texts_->host; }
    const QString& sniffHost() const { return texts_->sniffHost; }
    const QString& process() const { return texts_->process; }
    const QString& processPath() const { return texts_->processPath; }
    qint64 downloadSpeed() const { return downloadSpeed_; }
    qint64 uploadSpeed() const { return uploadSpeed_; }
    // The figures' texts are made when asked: they change every second in most rows, and only
    // the rows in sight are drawn.
    QString downloadSpeedString() const;
    QString uploadSpeedString() const;
    qint64 download() const { return download_; }
    qint64 upload() const { return upload_; }
    QString downloadString() const { return formatBytes(download_); }
    QString uploadString() const { return formatBytes(upload_); }
    const QString& chain() const { return texts_->chain; }
    const QString& rule() const { return texts_->rule; }
    const QDateTime& startDate() const { return startDate_; }
    const QString& startString() const { return startString_; }
    const QString& source() const { return texts_->source; }
    const QString& destinationIP() const { return texts_->destinationIP; }
    const QString& type() const { return texts_->type; }

    // Same id, counters and speeds; the texts are not compared. Rows equal in this sense hash
    // alike (the hash is the id's).
    bool operator==(const ConnectionObject& other) const;
    // Every value and text alike.
    bool identical(const ConnectionObject& other) const;

private:
    // What stays while only the counters move: shared by the row's later figures, so a poll of
    // fifty thousand moving connections copies a pointer, not ten texts, for each.
    struct Texts {
        QString id;
        QString host;
        QString sniffHost;
        QString process;
        QString processPath;
        QString chain;
        QString rule;
        QString source;
        QString destinationIP;
        QString type;
        bool operator==(const Texts&) const = default;
    };

    std::shared_ptr<const Texts> texts_;
    qint64 downloadSpeed_ = 0;
    qint64 uploadSpeed_ = 0;
    qint64 download_ = 0;
    qint64 upload_ = 0;
    QDateTime startDate_;
    QString startString_;     // shared with every row of the same age (RelativeTime keeps its texts)
    bool startKnown_ = false; // else startDate_ is the moment of building
};

size_t qHash(const ConnectionObject& row, size_t seed = 0);

// A connection's start as the core writes it: RFC 3339 with fraction digits, else without.
std::optional<QDateTime> parseConnectionStart(const QString& text);

} // namespace tarnwick::dashboard
