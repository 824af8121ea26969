/*
 * Turns a decoded group node into the ProxyGroup the menu shows, with the delays the caller
 * supplies.
 */
#include "menubar/api/ControllerRecords.h"

#include "common/coreapi/StripQuotes.h"

namespace tarnwick::api {

ProxyGroup ProxyGroup::fromNode(const ProxyGroupNode& node, std::optional<NodeDelays> nodeDelays) {
    ProxyGroup g;
    g.id = stripQuotes(node.name);
    g.name = g.id;
    g.type = node.type;
    if (node.now)
        g.now = stripQuotes(*node.now);
    // Stripped just as now and fixed are, so either can still be matched against this list.
    g.all = stripQuotes(node.all);
    g.hidden = node.hidden;
    g.icon = node.icon;
    g.nodeDelays = std::move(nodeDelays);
    if (node.fixed)
        g.fixed = stripQuotes(*node.fixed);
    return g;
}

} // namespace tarnwick::api
