/*
 * Keeps the subscription list in memory and mirrors it to one JSON file. A load replaces the list
 * only when the whole file decodes; a failure is logged and remembered in a flag that the next
 * save acts on. A good load goes on to the orphan clean-up, which may itself save. Changes made
 * through the mutable list or find reach the disk only when saveSubscriptions is called. Nothing
 * here locks.
 */
#include "menubar/profiles/SubscriptionStore.h"

#include "common/error/Error.h"
#include "common/files/AtomicFile.h"
#include "common/json/JsonReader.h"
#include "menubar/foundation/Logger.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace tarnwick::profiles {

namespace {

const QString kCategory = QStringLiteral("Subscription");
// A list of subscriptions is a few kilobytes; anything this large is not ours.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

// For log lines: English whatever the user's language.
QString describe(const std::exception& error) {
    return QString::fromStdString(logTextOf(error));
}

} // namespace

SubscriptionStore::SubscriptionStore(DataFolder folder)
    : folder_(std::move(folder)) {}

SubscriptionStore& SubscriptionStore::shared() {
    // The initializer runs once, load included, so callers never see the list before its first
    // load. The store is never deleted, which keeps references to it valid until the process ends.
    static SubscriptionStore* store = [] {
        auto* s = new SubscriptionStore();
        s->loadSubscriptions();
        return s;
    }();
    return *store;
}

// A linear search. The result points into the list, so adding or removing records can leave it
// dangling.
SubscriptionInfo* SubscriptionStore::find(const QUuid& id) {
    for (SubscriptionInfo& info : subscriptions_) {
        if (info.id == id)
            return &info;
    }
    return nullptr;
}

const SubscriptionInfo* SubscriptionStore::find(const QUuid& id) const {
    // The cast only lets both versions share one search, which changes no record.
    return const_cast<SubscriptionStore*>(this)->find(id);
}

QByteArray SubscriptionStore::encode(const QList<SubscriptionInfo>& list) {
    QJsonArray array;
    for (const SubscriptionInfo& info : list)
        array.append(encodeSubscriptionInfo(info));
    // QJsonObject keeps its keys sorted, so the indented form has sorted keys at every level.
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QList<SubscriptionInfo> SubscriptionStore::decode(const QByteArray& bytes) {
    const QString path = QStringLiteral("subscriptions");
    const QJsonArray array = json::parseJsonArray(bytes, path);
    QList<SubscriptionInfo> list;
    list.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        // The index goes into the path, so an error tells which record is bad. One bad record
        // fails the whole list.
        const QString itemPath = json::indexPath(path, i);
        list.append(decodeSubscriptionInfo(json::decodeValue<QJsonObject>(array.at(i), itemPath), itemPath));
    }
    return list;
}

void SubscriptionStore::loadSubscriptions() {
    const QString path = folder_.subscriptionsFilePath();
    // A missing file is no failure: the list and keepFileAside_ stay as they are.
    if (!QFileInfo::exists(path))
        return;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw files::FileError("Cannot read " + path.toStdString() + ": " +
                                   file.errorString().toStdString());
        // Checked before readAll, so an oversized file is never pulled into memory. A file of
        // exactly 16 MiB is still read.
        if (file.size() > kMaxFileBytes)
            throw files::FileError("File too large: " + path.toStdString());
        // Decoded into a local list first; when this throws, subscriptions_ is untouched.
        QList<SubscriptionInfo> loaded = decode(file.readAll());
        subscriptions_ = std::move(loaded);
    } catch (const std::exception& error) {
        keepFileAside_ = true;
        logError(kCategory, QStringLiteral("Load failed: ") + describe(error));
        return;
    }
    logInfo(kCategory, subscriptions_.size() == 1
                           ? QStringLiteral("Loaded 1 subscription")
                           : QStringLiteral("Loaded %1 subscriptions").arg(subscriptions_.size()));
    // Failed loads have returned by now. Cleaning up after one could trigger a save over a file
    // that was never understood.
    cleanOrphanSubscriptions();
}

void SubscriptionStore::saveSubscriptions() {
    const QString path = folder_.subscriptionsFilePath();
    try {
        // The file may have gone since the failed load, and then there is nothing to keep.
        if (keepFileAside_ && QFileInfo::exists(path)) {
            const QString aside = files::keepAside(path);
            logWarning(kCategory, QStringLiteral("Unreadable subscriptions kept as ") + aside);
        }
        // Reached only when keepAside did not throw. If it did, the flag stays set, nothing is
        // written, and the next save tries again.
        keepFileAside_ = false;
        files::writeFileAtomically(path, encode(subscriptions_));
    } catch (const std::exception& error) {
        logError(kCategory, QStringLiteral("Save failed: ") + describe(error));
        throw;
    }
    logDebug(kCategory, QStringLiteral("Subscriptions saved"));
}

void SubscriptionStore::cleanOrphanSubscriptions() {
    QList<SubscriptionInfo> missing;
    // Orphans are collected first and removed afterwards, so the list does not change while it is
    // being walked.
    for (const SubscriptionInfo& info : QList<SubscriptionInfo>(subscriptions_)) {
        if (!folder_.profileExists(info.profileFileName))
            missing.append(info);
    }
    if (missing.isEmpty())
        return;
    for (const SubscriptionInfo& info : missing) {
        subscriptions_.removeIf([&](const SubscriptionInfo& s) { return s.id == info.id; });
        logInfo(kCategory, QStringLiteral("Cleaned orphan subscription: ") + info.name);
    }
    // Only a FileError is absorbed here; other exceptions pass on to the caller. The list in
    // memory is already cleaned in either case.
    try {
        saveSubscriptions();
    } catch (const files::FileError&) {
        // Logged; the next save writes the cleaned list.
    }
}

} // namespace tarnwick::profiles
