#pragma once
// The connections table's rows and what is done to them off the main thread: the thirteen
// columns, the rows built from one answer of the core with their speeds, the search filter, the
// sort by a column, and the plan that turns the rows on screen into the new ones. Plain values:
// everything here runs on any thread.

#include "common/coreapi/ConnectionChanges.h"
#include "dashboard/api/ConnectionObject.h"
#include "dashboard/shell/tables/RowDiff.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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
// The width a text column starts with, in points (the names it usually shows read whole); 0 for
// the others, which start at their minimum.
int startingWidth(ConnectionColumn column);
// The widest texts a value column usually shows ("1023.9 KB/s", "59 sec. ago", an IPv4 address);
// empty for a text column.
QStringList usualValues(ConnectionColumn column);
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

// Bytes per second from the growth of a counter over `elapsed`; a counter that went down, or no
// earlier counter (`before` none), gives 0.
qint64 speedOf(qint64 now, std::optional<qint64> before, std::chrono::milliseconds elapsed);

// What a poll reads its reply to GET "/connections" with.
struct PollInput {
    // When the reply came, on the page's clock: speeds are per second since the previous one.
    std::chrono::system_clock::time_point answeredAt;
    QDateTime now; // what relative times count from
    // The page emptied its rows since the last answer (close-all, a list too large to read):
    // this answer's speeds start from nothing.
    bool forgetCounters = false;
    ConnectionsView view;
    QList<QString> shownIds;
};

struct PollOutcome {
    QList<ConnectionRow> rows;  // in the core's order
    api::ConnectionStats stats; // the answer's count and totals, as api::countConnections reads them
    RowPlan plan;
    int keptRows = 0;  // rows of the previous answer used as they were
    int refigured = 0; // rows whose texts were kept and figures made anew
    int built = 0;     // rows made from a decoded connection (new or changed)
};

// The rows of the answers read so far, kept from one answer to the next on the page's worker. Each
// reply is read against the previous one (api::ConnectionChangeReader): a connection whose text
// but for its counters is unchanged is not decoded and keeps its row, or its row's texts when
// only its figures moved; new and changed connections are decoded and get new rows. Speeds count
// from the counters of the previous answer; a connection absent from it that started after it
// (within kStartSlack) has opened since and counts from 0. The first answer, and the first after the counters
// were forgotten, give every row 0. Not thread safe: one poll at a time.
class ConnectionRowKeeper {
public:
    // How much earlier than the previous answer's `now` a connection may have started and still
    // count as opened since: the core's clock and the request's moment are this close.
    static constexpr std::chrono::milliseconds kStartSlack{1000};

    ConnectionRowKeeper();
    ~ConnectionRowKeeper();
    ConnectionRowKeeper(const ConnectionRowKeeper&) = delete;
    ConnectionRowKeeper& operator=(const ConnectionRowKeeper&) = delete;

    // Throws json::JsonDecodeError for a reply the decoder refuses; the rows kept and the counters
    // stay as the previous answer left them.
    PollOutcome poll(const QByteArray& body, const PollInput& input);

    // Connections whose rows are kept.
    std::size_t keptCount() const;

private:
    struct Kept;
    void forget();

    std::unique_ptr<api::ConnectionChangeReader> reader_;
    std::vector<Kept> kept_; // by the reader's slot
    // Answers are numbered; a counter seen in answer n - 1 is the previous one for answer n.
    std::uint32_t answer_ = 1;
    std::optional<std::chrono::system_clock::time_point> lastAnswer_;
    std::optional<QDateTime> lastNow_; // the previous answer's `now`, in UTC
};

} // namespace tarnwick::dashboard
