#pragma once
// Turns the core's proxy table ("/proxies") into the controller's proxy list.

#include "common/coreapi/ProxyRecords.h"
#include "menubar/api/ControllerRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::api {

// One entry per proxy-table key; a group's children are its members that the table lists.
QList<Proxy> buildProxies(const ProxiesResponse& proxies);

// The same list kept compact: each entry with its members' names, the child records made when
// the list is read. A heavy profile's groups have a hundred thousand members, and a child record
// each took about 14 MB for as long as the list was kept.
class ProxyList {
public:
    ProxyList() = default;
    static ProxyList of(const ProxiesResponse& proxies);

    bool isEmpty() const { return entries_.isEmpty(); }
    qsizetype size() const { return entries_.size(); }
    // What buildProxies gives for the same table.
    QList<Proxy> proxies() const;

private:
    struct Entry {
        QString id;
        QString name;
        QString type;
        std::optional<QString> now;
        std::optional<QList<QString>> members;
    };
    // The entry under `key`, or nullptr.
    const Entry* find(const QString& key) const;

    QList<Entry> entries_; // in ascending key order, as the table
};

} // namespace tarnwick::api
