#include "dashboard/topology/SankeyLabels.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <numeric>

namespace tarnwick::dashboard::topology {

namespace {

const QString kEllipsis = QString(QChar(0x2026));

// Where a word starts after: what splits a rule's kind from its value, or a name's parts.
bool endsWord(QChar c) {
    return c.isSpace() || c == u':' || c == u'/' || c == u'|' || c == u',';
}

qsizetype sharedBeginning(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < n && a.at(i) == b.at(i))
        ++i;
    return i;
}

class LabelCutter {
public:
    LabelCutter(const QString& label, double room, const TextWidth& width)
        : label_(label)
        , room_(room)
        , width_(width) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, label);
        bounds_.append(0);
        for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
            bounds_.append(at);
        if (bounds_.last() != label.size())
            bounds_.append(label.size());
    }

    const QList<qsizetype>& bounds() const { return bounds_; }

    // The text from `start` to `end`, with "…" where it leaves something out.
    QString text(qsizetype start, qsizetype end) const {
        QString shown = label_.mid(start, end - start);
        if (start > 0)
            shown.prepend(kEllipsis);
        if (end < label_.size())
            shown.append(kEllipsis);
        return shown;
    }

    // The furthest end at which the text from `start` fits; `start` when none does.
    qsizetype fit(qsizetype start) const {
        auto first = std::upper_bound(bounds_.cbegin(), bounds_.cend(), start);
        auto last = bounds_.cend();
        // Widths grow with the end: find the first end that no longer fits.
        auto tooWide = std::partition_point(first, last, [&](qsizetype end) { return fits(start, end); });
        return tooWide == first ? start : *std::prev(tooWide);
    }

    bool fits(qsizetype start, qsizetype end) const { return width_(text(start, end)) <= room_; }

private:
    const QString& label_;
    double room_;
    const TextWidth& width_;
    QList<qsizetype> bounds_;
};

} // namespace

QList<LabelSpace> labelSpaces(const SankeyLayout& layout) {
    // The right edges of the columns: a handful, however many nodes.
    QList<double> columnRights;
    for (const LayoutNode& node : layout.nodes) {
        const double right = node.x + node.width;
        if (!columnRights.contains(right))
            columnRights.append(right);
    }
    QList<LabelSpace> spaces;
    spaces.reserve(layout.nodes.size());
    for (const LayoutNode& node : layout.nodes) {
        LabelSpace space{0, node.x - kLabelGap};
        for (double right : std::as_const(columnRights)) {
            if (right < node.x)
                space.left = std::max(space.left, right + kLabelGap);
        }
        spaces.append(space);
    }
    return spaces;
}

QList<qsizetype> differsAt(const QStringList& labels) {
    QList<qsizetype> result(labels.size(), 0);
    // In sorted order the most alike other label is a neighbour.
    QList<qsizetype> order(labels.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](qsizetype a, qsizetype b) { return labels.at(a) < labels.at(b); });
    for (qsizetype i = 0; i + 1 < order.size(); ++i) {
        const qsizetype a = order.at(i);
        const qsizetype b = order.at(i + 1);
        const qsizetype shared = sharedBeginning(labels.at(a), labels.at(b));
        result[a] = std::max(result[a], shared);
        result[b] = std::max(result[b], shared);
    }
    return result;
}

QString fitLabel(const QString& label, qsizetype differs, double room, const TextWidth& width) {
    if (width(label) <= room)
        return label;
    const LabelCutter cutter(label, room, width);
    const qsizetype size = label.size();
    differs = std::clamp<qsizetype>(differs, 0, size);
    // The difference is in view when its character is (or, for a label that is the beginning of
    // another one, when its end is).
    auto shows = [&](qsizetype start, qsizetype end) {
        return differs < size ? start <= differs && end > differs : end == size;
    };
    const QList<qsizetype>& bounds = cutter.bounds();
    const auto atOrBefore = [&](qsizetype at) {
        return *std::prev(std::upper_bound(bounds.cbegin(), bounds.cend(), at));
    };
    // The start of the word that holds the difference.
    qsizetype word = atOrBefore(std::min(differs, size));
    while (word > 0 && !endsWord(label.at(word - 1)))
        word = atOrBefore(word - 1);

    // Labels of a column that share a head all drop it alike, rather than some cutting their end.
    if (word > 0) {
        const qsizetype end = cutter.fit(word);
        if (shows(word, end))
            return cutter.text(word, end);
    }
    const qsizetype endFromStart = cutter.fit(0);
    if (shows(0, endFromStart))
        return cutter.text(0, endFromStart);
    // A long word: start a few characters before the difference.
    auto near = std::upper_bound(bounds.cbegin(), bounds.cend(), std::min(differs, size - 1));
    for (int back = 3; back >= 0; --back) {
        auto at = std::prev(near);
        for (int i = 0; i < back && at != bounds.cbegin(); ++i)
            --at;
        if (*at <= word)
            continue;
        const qsizetype end = cutter.fit(*at);
        if (shows(*at, end))
            return cutter.text(*at, end);
    }
    if (endFromStart > 0)
        return cutter.text(0, endFromStart);
    return width(kEllipsis) <= room ? kEllipsis : QString();
}

QStringList fitLabels(const SankeyLayout& layout, const QStringList& texts, const TextWidth& width) {
    const QList<LabelSpace> spaces = labelSpaces(layout);
    QHash<double, QList<qsizetype>> columns;
    for (qsizetype i = 0; i < layout.nodes.size() && i < texts.size(); ++i)
        columns[layout.nodes.at(i).x].append(i);
    QStringList fitted(texts.size());
    for (const QList<qsizetype>& column : std::as_const(columns)) {
        QStringList labels;
        labels.reserve(column.size());
        for (qsizetype i : column)
            labels.append(texts.at(i));
        const QList<qsizetype> differs = differsAt(labels);
        for (qsizetype k = 0; k < column.size(); ++k) {
            const qsizetype i = column.at(k);
            fitted[i] = fitLabel(texts.at(i), differs.at(k), spaces.at(i).width(), width);
        }
    }
    return fitted;
}

} // namespace tarnwick::dashboard::topology
