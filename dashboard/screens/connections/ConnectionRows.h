#pragma once
// The connections table's rows and what is done to them off the main thread: the thirteen
// columns, the rows built from one answer of the core with their speeds, the search filter, the
// sort by a column, and the plan that turns the rows on screen into the new ones. Plain values:
// everything here runs on any thread.

#include "dashboard/api/ConnectionObject.h"
#include "dashboard/screens/tables/RowDiff.h"

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tarnwick::dashboard {

enum class ConnectionColumn {
    process,
    host,
    type,
    rule,
    chain,
    dlSpeed,
    ulSpeed,
    dl,
    ul,
    time,
    sniffHost,
    source,
    destinationIP,
};
inline constexpr int kConnectionColumnCount = 13;

// "Process", "Host", …, "Destination IP".
QString rawValue(ConnectionColumn column);
QString titleKey(ConnectionColumn column);
QString title(ConnectionColumn column);
int minimumWidth(ConnectionColumn column);
// Texts start ascending, numbers and the time descending.
Qt::SortOrder firstSortOrder(ConnectionColumn column);

struct ConnectionRow {
    std::shared_ptr<const ConnectionObject> object;
    // Lower-cased host, process, chain, rule, source, destination and type, one per line.
    QString searchKey;

    const QString& id() const { return object->id(); }
    // Same id, counters and speeds (what makes a row worth redrawing).
    bool sameFigures(const ConnectionRow& other) const { return *object == *other.object; }
};

ConnectionRow makeConnectionRow(ConnectionObject object);
// The text the column's cell shows.
QString cellText(const ConnectionObject& row, ConnectionColumn column);
// Literal, case-sensitive texts; numbers by value; the start by time.
int compareRows(const ConnectionObject& a, const ConnectionObject& b, ConnectionColumn column);

// What the table shows of the rows: the search text and the sort column (none: the core's order).
struct ConnectionsView {
    QString filterText;
    std::optional<ConnectionColumn> sortColumn;
    Qt::SortOrder sortOrder = Qt::DescendingOrder;
};

// `lowerFilter` is the search text already lower-cased.
bool rowMatches(const ConnectionRow& row, const QString& lowerFilter);
// Filtered, then sorted (stable: equal keys keep the core's order).
QList<ConnectionRow> visibleRows(const QList<ConnectionRow>& all, const ConnectionsView& view);

// Beyond this many runs of row changes an update is applied as one change of layout, the
// selected and current rows followed by their ids: a view pays for every run it is told of.
inline constexpr int kMaxRowRanges = 64;

struct RowPlan {
    QList<ConnectionRow> shown;
    std::optional<RowDiff> diff; // none: reload the whole table
    bool relayout = false;       // the difference has more than kMaxRowRanges runs
};
RowPlan planRows(const QList<ConnectionRow>& all, const ConnectionsView& view,
                 const QList<QString>& shownIds);

// A connection as the previous good answer listed it, and the row made of it: the next answer
// keeps the row when nothing shown of it changed, and its texts when only the counters did.
struct KeptConnection {
    ConnectionInfo info;
    ConnectionRow row;
};
using TrafficHistoryMap = QHash<QString, KeptConnection>;

// Bytes per second from the growth of a counter over `elapsed`; a counter that went down, or a
// connection not seen in the previous answer, gives 0.
qint64 speedOf(qint64 now, std::optional<qint64> before, std::chrono::milliseconds elapsed);

struct PollInput {
    std::shared_ptr<const ConnectionsResponse> answer;
    TrafficHistoryMap history;
    // Between the previous good answer and this one.
    std::chrono::milliseconds elapsed{1000};
    QDateTime now;
    ConnectionsView view;
    QList<QString> shownIds;
};

struct PollOutcome {
    QList<ConnectionRow> rows; // in the core's order
    TrafficHistoryMap history; // exactly the ids of this answer
    RowPlan plan;
    int keptRows = 0;  // rows of the previous answer used as they were
    int refigured = 0; // rows whose texts were kept and figures made anew
};

// One answer turned into rows, speeds, the new history and the plan for the table. Only a few
// connections in a hundred change between two answers: the others keep their rows.
PollOutcome buildPoll(const PollInput& input);

} // namespace tarnwick::dashboard
