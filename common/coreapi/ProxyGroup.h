#pragma once
// A proxy group as both apps show it, made by `assembleProxyGroups`: names, the selection, the
// members, `fixed`, the final node and the member keys without their quotes; the icon as the core
// reports it.

#include "common/coreapi/NodeDelays.h"
#include "common/coreapi/NodeTypes.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::api {

struct ProxyGroupNode;

struct ProxyGroup {
    QString id;
    QString name;
    QString type;
    std::optional<QString> now;
    QList<QString> all;
    bool hidden = false;
    std::optional<QString> icon;
    std::optional<NodeDelays> nodeDelays;
    std::optional<NodeTypes> nodeTypes; // when asked for
    std::optional<QString> fixed;
    std::optional<QString> finalNode; // when asked for, and only where a selection leads on

    // The group picks its member itself ("smart", "urltest", "url-test", "fallback", any case).
    bool isAutoSelect() const;
    bool operator==(const ProxyGroup&) const = default;
};

// A group of the core's group list with its texts cleaned, no delays, types or final node.
ProxyGroup shownGroup(const ProxyGroupNode& node);

size_t qHash(const ProxyGroup& group, size_t seed = 0);

} // namespace tarnwick::api
