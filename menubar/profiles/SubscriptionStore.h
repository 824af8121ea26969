#pragma once
// The list of subscriptions and its file "subscriptions.json"; main thread only.

#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/SubscriptionInfo.h"

#include <QByteArray>
#include <QList>
#include <QUuid>

namespace tarnwick::profiles {

class SubscriptionStore {
public:
    explicit SubscriptionStore(DataFolder folder = DataFolder());

    // The app's list, loaded from the data folder on first use.
    static SubscriptionStore& shared();

    // All records in the order they were added.
    const QList<SubscriptionInfo>& subscriptions() const { return subscriptions_; }
    QList<SubscriptionInfo>& subscriptions() { return subscriptions_; }

    // The record with this id, or nullptr; look it up again after every wait.
    SubscriptionInfo* find(const QUuid& id);
    const SubscriptionInfo* find(const QUuid& id) const;

    // Reads the file: missing gives an empty list silently; an unreadable file logs
    // "Load failed: …", leaves the list empty and is kept aside before the next save replaces
    // it. A good file is followed by the orphan clean-up.
    void loadSubscriptions();
    // Writes the whole list atomically, pretty-printed with sorted keys. On failure (a full
    // disk) the old file stays, "Save failed: …" is logged and files::FileError thrown, so the
    // change that needed the save is reported as failed.
    void saveSubscriptions();
    // Drops records whose profile file is missing ("Cleaned orphan subscription: <name>"), then
    // saves once; does nothing when every file is there.
    void cleanOrphanSubscriptions();

    const DataFolder& folder() const { return folder_; }

    // The file's form: a JSON array of record objects. decode throws json::JsonDecodeError.
    static QByteArray encode(const QList<SubscriptionInfo>& list);
    static QList<SubscriptionInfo> decode(const QByteArray& bytes);

private:
    DataFolder folder_;
    QList<SubscriptionInfo> subscriptions_;
    // The file could not be read: keep it aside before the first save over it.
    bool keepFileAside_ = false;
};

} // namespace tarnwick::profiles
