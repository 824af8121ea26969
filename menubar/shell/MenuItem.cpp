/*
 * Holds the small conversions behind menu entries: a group and node packed into an action's
 * payload and read back, the symbol for a proxy mode, and the shortening of long labels.
 */
#include "menubar/shell/MenuItem.h"

#include <QTextBoundaryFinder>
#include <QVariantMap>

namespace tarnwick::shell {

namespace {

const QString kGroupKey = QStringLiteral("group");
const QString kNodeKey = QStringLiteral("node");

// Where each user-perceived character ends, so a cut never splits a flag or an accent.
QList<qsizetype> graphemeEnds(const QString& text) {
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The start of the text is not listed, so entry n - 1 is the offset just past the nth
    // character.
    while (finder.toNextBoundary() != -1)
        ends.append(finder.position());
    return ends;
}

} // namespace

QVariant nodeChoicePayload(const QString& group, const QString& node) {
    return QVariantMap{{kGroupKey, group}, {kNodeKey, node}};
}

// Types are compared exactly because QVariant would otherwise convert, turning a number into text.
// A missing key yields an invalid variant and fails the same check; empty strings pass.
std::optional<NodeChoice> nodeChoiceFrom(const QVariant& payload) {
    if (payload.metaType() != QMetaType::fromType<QVariantMap>())
        return std::nullopt;
    const QVariantMap map = payload.toMap();
    const QVariant group = map.value(kGroupKey);
    const QVariant node = map.value(kNodeKey);
    if (group.metaType() != QMetaType::fromType<QString>() ||
        node.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    return NodeChoice{group.toString(), node.toString()};
}

QString proxyModeSymbol(ProxyMode mode) {
    switch (mode) {
    case ProxyMode::rule:
        return QStringLiteral("arrow.trianglehead.merge");
    case ProxyMode::direct:
        return QStringLiteral("arrow.left.arrow.right");
    case ProxyMode::global:
        return QStringLiteral("globe");
    }
    return {};
}

QString shortenedLabel(const QString& label) {
    constexpr qsizetype kWhole = 20;
    constexpr qsizetype kKept = 17;
    if (label.size() <= kWhole)
        return label; // no more code units than characters allowed
    const QList<qsizetype> ends = graphemeEnds(label);
    // Counts characters, not code units: ten flags are 40 units but 10 characters and stay whole.
    // 25 plain letters become 17 plus three dots, 20 in all. Beyond this check there are over 20
    // ends, so index 16 exists.
    if (ends.size() <= kWhole)
        return label;
    return label.left(ends.at(kKept - 1)) + QStringLiteral("...");
}

} // namespace tarnwick::shell
