#pragma once
// Where the diagram's node labels go: right-aligned, ending a gap left of their node, and no wider
// than the room between that node and the column to its left (the first column: the diagram's
// left edge), so a long name never runs over another column's labels, bars or bands. A label cut
// to that room keeps what tells it apart from the other labels of its column: forty rules that all
// begin "DomainSuffix: site" show their differing part, not forty times that beginning.

#include "dashboard/topology/SankeyRecords.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwick::dashboard::topology {

inline constexpr double kLabelGap = 6;

struct LabelSpace {
    double left = 0;
    double right = 0;
    double width() const { return right > left ? right - left : 0; }
};

// One per node of the layout, in its order.
QList<LabelSpace> labelSpaces(const SankeyLayout& layout);

// How wide a text is drawn, in points.
using TextWidth = std::function<double(const QString&)>;

// For each label, where it first differs from the most alike other label of the list: the length
// of the longest beginning it shares with another one (its whole length when another one equals it
// or starts with it). A single label differs from nothing: 0.
QList<qsizetype> differsAt(const QStringList& labels);

// `label` as it fits `room`. Whole when it fits. Otherwise cut with "…" so that the character at
// `differs` stays in view, trying in turn: the shared beginning dropped up to the word that holds
// the difference ("…site35.example.org"), and the end cut too when needed ("…site35.exam…"); the
// end cut alone ("DomainSuffix: si…" where the difference is early); the cut moved up to the
// difference. When nothing shows it, the end cut alone.
// Cuts fall between whole characters (grapheme clusters), never inside one.
QString fitLabel(const QString& label, qsizetype differs, double room, const TextWidth& width);

// Every label of a layout cut to its room (labelSpaces), each told apart from the labels of its
// own column. `texts` holds one text per node of the layout, in its order.
QStringList fitLabels(const SankeyLayout& layout, const QStringList& texts, const TextWidth& width);

} // namespace tarnwick::dashboard::topology
