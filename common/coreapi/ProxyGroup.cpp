/*
 * Turns a node of the group list into the ProxyGroup that is shown, and hashes such groups in step
 * with their equality. shownGroup fills what the node itself holds; delays, types and the final
 * node stay empty for the assembly to add.
 */
#include "common/coreapi/ProxyGroup.h"

#include "common/coreapi/GroupRecords.h"
#include "common/coreapi/StripQuotes.h"

#include <QHashFunctions>

namespace tarnwick::api {

namespace {

std::optional<QString> stripped(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    return stripQuotes(*text);
}

} // namespace

bool ProxyGroup::isAutoSelect() const {
    const QString lower = type.toLower();
    return lower == QLatin1String("smart") || lower == QLatin1String("urltest") ||
           lower == QLatin1String("url-test") || lower == QLatin1String("fallback");
}

ProxyGroup shownGroup(const ProxyGroupNode& node) {
    ProxyGroup g;
    g.id = stripQuotes(node.name);
    g.name = g.id;
    g.type = node.type;
    g.now = stripped(node.now);
    g.all = stripQuotes(node.all);
    g.hidden = node.hidden;
    g.icon = node.icon;
    g.fixed = stripped(node.fixed);
    return g;
}

size_t qHash(const ProxyGroup& g, size_t seed) {
    // Tables hash by their entries in any order, as they compare.
    size_t delays = 0;
    if (g.nodeDelays) {
        const QHash<QString, qint64> entries = g.nodeDelays->toHash();
        // Adding the entry hashes makes their order irrelevant. Entries use the fixed seed 0; the
        // caller's seed enters once, in the final mix.
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            delays += qHashMulti(0, it.key(), it.value());
    }
    size_t types = 0;
    if (g.nodeTypes) {
        const QHash<QString, QString> entries = g.nodeTypes->toHash();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            types += qHashMulti(0, it.key(), it.value());
    }
    // has_value() goes in beside each value because value_or makes an absent text look like an
    // empty one, and the two compare unequal.
    return qHashMulti(seed, g.id, g.name, g.type, g.now.value_or(QString()), g.now.has_value(), g.all,
                      g.hidden, g.icon.value_or(QString()), g.icon.has_value(), g.nodeDelays.has_value(),
                      delays, g.nodeTypes.has_value(), types, g.fixed.value_or(QString()),
                      g.fixed.has_value(), g.finalNode.value_or(QString()), g.finalNode.has_value());
}

} // namespace tarnwick::api
