#include "dashboard/screens/connections/rows/ConnectionRows.h"

#include "common/i18n/Localization.h"
#include "common/reltime/RelativeTime.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numeric>
#include <vector>

namespace tarnwick::dashboard {

namespace {

struct ColumnInfo {
    const char* raw;
    const char* key;
    int minimumWidth;
    Qt::SortOrder first;
};

constexpr ColumnInfo kColumns[kConnectionColumnCount] = {
    {"Process", "dashboard.connections.column.process", 60, Qt::AscendingOrder},
    {"Host", "dashboard.connections.column.host", 150, Qt::AscendingOrder},
    {"Type", "dashboard.connections.column.type", 60, Qt::AscendingOrder},
    {"Rule", "dashboard.connections.column.rule", 60, Qt::AscendingOrder},
    {"Chain", "dashboard.connections.column.chain", 120, Qt::AscendingOrder},
    {"DL Speed", "dashboard.connections.column.dlSpeed", 60, Qt::DescendingOrder},
    {"UL Speed", "dashboard.connections.column.ulSpeed", 60, Qt::DescendingOrder},
    {"DL", "dashboard.connections.column.dl", 60, Qt::DescendingOrder},
    {"UL", "dashboard.connections.column.ul", 60, Qt::DescendingOrder},
    {"Time", "dashboard.connections.column.time", 60, Qt::DescendingOrder},
    // Mostly "-": it gives way first.
    {"Sniff Host", "dashboard.connections.column.sniffHost", 24, Qt::AscendingOrder},
    {"Source", "dashboard.connections.column.source", 60, Qt::AscendingOrder},
    {"Destination IP", "dashboard.connections.column.destinationIP", 60, Qt::AscendingOrder},
};

const ColumnInfo& info(ConnectionColumn column) {
    return kColumns[static_cast<int>(column)];
}

template <typename T> int compareValues(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

QString rawValue(ConnectionColumn column) {
    return QString::fromLatin1(info(column).raw);
}

QString titleKey(ConnectionColumn column) {
    return QString::fromLatin1(info(column).key);
}

QString title(ConnectionColumn column) {
    return i18n::localized(titleKey(column));
}

int minimumWidth(ConnectionColumn column) {
    return info(column).minimumWidth;
}

int startingWidth(ConnectionColumn column) {
    switch (column) {
    case ConnectionColumn::host:
        return 200;
    case ConnectionColumn::chain:
        return 160;
    case ConnectionColumn::process:
    case ConnectionColumn::rule:
        return 130;
    default:
        return 0;
    }
}

Qt::SortOrder firstSortOrder(ConnectionColumn column) {
    return info(column).first;
}

QStringList usualValues(ConnectionColumn column) {
    constexpr qint64 kKB = 1024;
    constexpr qint64 kMB = 1024 * kKB;
    constexpr qint64 kGB = 1024 * kMB;
    // Just under the next unit: the widest each unit writes.
    const qint64 counters[] = {kMB - kKB / 10, kGB - kMB / 10, 100 * kGB - kGB / 100};
    QStringList values;
    switch (column) {
    case ConnectionColumn::dlSpeed:
    case ConnectionColumn::ulSpeed:
        for (qint64 bytes : {counters[0], counters[1]})
            values.append(ConnectionObject::formatBytes(bytes) + QStringLiteral("/s"));
        break;
    case ConnectionColumn::dl:
    case ConnectionColumn::ul:
        for (qint64 bytes : counters)
            values.append(ConnectionObject::formatBytes(bytes));
        break;
    case ConnectionColumn::time: {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (qint64 seconds : {59, 59 * 60, 23 * 3600})
            values.append(
                reltime::formatRelative(now.addSecs(-seconds), now, reltime::RelativeStyle::short_));
        break;
    }
    case ConnectionColumn::type:
        values = {QStringLiteral("HTTPS | tcp"), QStringLiteral("Socks5 | udp")};
        break;
    // Addresses are read whole or not at all: the usual source (this machine, with its port) and
    // an IPv4 address keep their width while the text columns, a column of dashes among them, give
    // way first.
    case ConnectionColumn::source:
        values = {QStringLiteral("127.0.0.1:65535")};
        break;
    case ConnectionColumn::destinationIP:
        values = {QStringLiteral("255.255.255.255")};
        break;
    default:
        break;
    }
    return values;
}

namespace {

// The fields lower-cased and joined by line breaks, as QString::toLower lower-cases the joined
// text, in one pass: letters are ASCII or have no lower case in nearly every row (the chain's
// arrow, the flags in proxy names). Any other letter takes QString::toLower itself.
std::optional<QString> lowerJoinedInOnePass(std::initializer_list<const QString*> fields) {
    qsizetype size = qsizetype(fields.size()) - 1;
    for (const QString* field : fields)
        size += field->size();
    QString joined(size, Qt::Uninitialized);
    char16_t* at = reinterpret_cast<char16_t*>(joined.data());
    bool first = true;
    for (const QString* field : fields) {
        if (!first)
            *at++ = u'\n';
        first = false;
        const char16_t* from = reinterpret_cast<const char16_t*>(field->constData());
        const qsizetype n = field->size();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t u = from[i];
            if (u < 0x80) {
                *at++ = (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
                continue;
            }
            if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(from[i + 1])) {
                const char32_t ucs4 = QChar::surrogateToUcs4(u, from[i + 1]);
                if (QChar::toLower(ucs4) != ucs4)
                    return std::nullopt;
                *at++ = u;
                *at++ = from[++i];
                continue;
            }
            if (u == 0x130 || (!QChar::isSurrogate(u) && QChar::toLower(u) != u))
                return std::nullopt;
            *at++ = u;
        }
    }
    return joined;
}
} // namespace

ConnectionRow makeConnectionRow(ConnectionObject object) {
    ConnectionRow row;
    if (std::optional<QString> key =
            lowerJoinedInOnePass({&object.host(), &object.process(), &object.chain(), &object.rule(),
                                  &object.source(), &object.destinationIP(), &object.type()})) {
        row.searchKey = std::move(*key);
    } else {
        const QChar sep(u'\n');
        row.searchKey = (object.host() + sep + object.process() + sep + object.chain() + sep + object.rule() +
                         sep + object.source() + sep + object.destinationIP() + sep + object.type())
                            .toLower();
    }
    row.object = std::make_shared<const ConnectionObject>(std::move(object));
    return row;
}

QString cellText(const ConnectionObject& row, ConnectionColumn column) {
    switch (column) {
    case ConnectionColumn::process:
        return row.process();
    case ConnectionColumn::host:
        return row.host();
    case ConnectionColumn::type:
        return row.type();
    case ConnectionColumn::rule:
        return row.rule();
    case ConnectionColumn::chain:
        return row.chain();
    case ConnectionColumn::dlSpeed:
        return row.downloadSpeedString();
    case ConnectionColumn::ulSpeed:
        return row.uploadSpeedString();
    case ConnectionColumn::dl:
        return row.downloadString();
    case ConnectionColumn::ul:
        return row.uploadString();
    case ConnectionColumn::time:
        return row.startString();
    case ConnectionColumn::sniffHost:
        return row.sniffHost();
    case ConnectionColumn::source:
        return row.source();
    case ConnectionColumn::destinationIP:
        return row.destinationIP();
    }
    return {};
}

int compareRows(const ConnectionObject& a, const ConnectionObject& b, ConnectionColumn column) {
    switch (column) {
    case ConnectionColumn::process:
        return QString::compare(a.process(), b.process(), Qt::CaseSensitive);
    case ConnectionColumn::host:
        return QString::compare(a.host(), b.host(), Qt::CaseSensitive);
    case ConnectionColumn::type:
        return QString::compare(a.type(), b.type(), Qt::CaseSensitive);
    case ConnectionColumn::rule:
        return QString::compare(a.rule(), b.rule(), Qt::CaseSensitive);
    case ConnectionColumn::chain:
        return QString::compare(a.chain(), b.chain(), Qt::CaseSensitive);
    case ConnectionColumn::dlSpeed:
        return compareValues(a.downloadSpeed(), b.downloadSpeed());
    case ConnectionColumn::ulSpeed:
        return compareValues(a.uploadSpeed(), b.uploadSpeed());
    case ConnectionColumn::dl:
        return compareValues(a.download(), b.download());
    case ConnectionColumn::ul:
        return compareValues(a.upload(), b.upload());
    case ConnectionColumn::time:
        return compareValues(a.startDate().toMSecsSinceEpoch(), b.startDate().toMSecsSinceEpoch());
    case ConnectionColumn::sniffHost:
        return QString::compare(a.sniffHost(), b.sniffHost(), Qt::CaseSensitive);
    case ConnectionColumn::source:
        return QString::compare(a.source(), b.source(), Qt::CaseSensitive);
    case ConnectionColumn::destinationIP:
        return QString::compare(a.destinationIP(), b.destinationIP(), Qt::CaseSensitive);
    }
    return 0;
}

namespace {

// The value a number column sorts by; none for a text column.
std::optional<qint64> numericKey(const ConnectionObject& row, ConnectionColumn column) {
    switch (column) {
    case ConnectionColumn::dlSpeed:
        return row.downloadSpeed();
    case ConnectionColumn::ulSpeed:
        return row.uploadSpeed();
    case ConnectionColumn::dl:
        return row.download();
    case ConnectionColumn::ul:
        return row.upload();
    case ConnectionColumn::time:
        return row.startDate().toMSecsSinceEpoch();
    default:
        return std::nullopt;
    }
}

} // namespace

bool rowMatches(const ConnectionRow& row, const QString& lowerFilter) {
    if (lowerFilter.isEmpty())
        return true;
    // A line break cannot come from one field; test field by field then.
    if (!lowerFilter.contains(u'\n'))
        return row.searchKey.contains(lowerFilter);
    const ConnectionObject& o = *row.object;
    for (const QString* field :
         {&o.host(), &o.process(), &o.chain(), &o.rule(), &o.source(), &o.destinationIP(), &o.type()}) {
        if (field->toLower().contains(lowerFilter))
            return true;
    }
    return false;
}

QList<ConnectionRow> visibleRows(const QList<ConnectionRow>& all, const ConnectionsView& view) {
    QList<ConnectionRow> rows;
    if (view.filterText.isEmpty()) {
        rows = all;
    } else {
        const QString lower = view.filterText.toLower();
        rows.reserve(all.size());
        for (const ConnectionRow& row : all) {
            if (rowMatches(row, lower))
                rows.append(row);
        }
    }
    if (!view.sortColumn || rows.isEmpty())
        return rows;
    // Offsets are sorted, not rows, and numbers are read once: ten thousand rows sort each poll.
    const ConnectionColumn column = *view.sortColumn;
    const bool descending = view.sortOrder == Qt::DescendingOrder;
    std::vector<int> order(std::size_t(rows.size()));
    std::iota(order.begin(), order.end(), 0);
    if (numericKey(*rows.first().object, column)) {
        std::vector<qint64> keys;
        keys.reserve(order.size());
        for (const ConnectionRow& row : rows)
            keys.push_back(*numericKey(*row.object, column));
        std::stable_sort(order.begin(), order.end(), [&keys, descending](int a, int b) {
            return descending ? keys[std::size_t(a)] > keys[std::size_t(b)]
                              : keys[std::size_t(a)] < keys[std::size_t(b)];
        });
    } else {
        std::stable_sort(order.begin(), order.end(), [&rows, column, descending](int a, int b) {
            const int c = compareRows(*rows[a].object, *rows[b].object, column);
            return descending ? c > 0 : c < 0;
        });
    }
    QList<ConnectionRow> sorted;
    sorted.reserve(rows.size());
    for (int i : order)
        sorted.append(std::move(rows[i]));
    return sorted;
}

RowPlan planRows(const QList<ConnectionRow>& all, const ConnectionsView& view,
                 const QList<QString>& shownIds) {
    RowPlan plan;
    plan.shown = visibleRows(all, view);
    QList<QString> newIds;
    newIds.reserve(plan.shown.size());
    for (const ConnectionRow& row : plan.shown)
        newIds.append(row.id());
    plan.diff = diffRowIds(shownIds, newIds);
    plan.relayout =
        plan.diff &&
        offsetRanges(plan.diff->removals).size() + offsetRanges(plan.diff->insertions).size() > kMaxRowRanges;
    return plan;
}

qint64 speedOf(qint64 now, std::optional<qint64> before, std::chrono::milliseconds elapsed) {
    if (!before)
        return 0;
    const qint64 growth = now - *before;
    if (growth < 1)
        return 0;
    // A clock that stood still or went back counts as the nominal second.
    const double seconds = elapsed.count() > 0 ? double(elapsed.count()) / 1000.0 : 1.0;
    return qint64(std::llround(double(growth) / seconds));
}

struct ConnectionRowKeeper::Kept {
    ConnectionRow row; // made from the slot's connection as the reader last decoded it
    qint64 download = 0;
    qint64 upload = 0;
    std::uint32_t seenIn = 0; // the answer the counters are from
    // The counters of the answer before `seenIn`: a connection listed twice in one answer (the
    // later one counts) takes both speeds from the answer before.
    qint64 downloadBefore = 0;
    qint64 uploadBefore = 0;
    std::uint32_t seenBefore = 0;
};

ConnectionRowKeeper::ConnectionRowKeeper()
    : reader_(std::make_unique<api::ConnectionChangeReader>()) {}

ConnectionRowKeeper::~ConnectionRowKeeper() = default;

std::size_t ConnectionRowKeeper::keptCount() const {
    return reader_->size();
}

void ConnectionRowKeeper::forget() {
    // No answer is the one before the next.
    answer_ += 2;
    lastAnswer_.reset();
    lastNow_.reset();
}

PollOutcome ConnectionRowKeeper::poll(const QByteArray& body, const PollInput& input) {
    if (input.forgetCounters)
        forget();
    PollOutcome out;
    api::ConnectionChanges changes = reader_->read(body, &out.stats);
    const auto rowMissing = [this](const api::ConnectionChanges::Seen& seen) {
        return seen.decoded < 0 && (seen.slot >= kept_.size() || !kept_[seen.slot].row.object);
    };
    // Whether the previous answer lists every connection that was open then: one that this
    // answer lists and that one did not has opened since.
    bool previousListsAll = lastAnswer_.has_value();
    const std::optional<QDateTime> previousNow = std::exchange(lastNow_, input.now.toUTC());
    if (std::any_of(changes.connections.cbegin(), changes.connections.cend(), rowMissing)) {
        // The reader vouches for a text this has no row of: start again from the whole reply.
        reader_ = std::make_unique<api::ConnectionChangeReader>();
        kept_.clear();
        changes = reader_->read(body, &out.stats);
        previousListsAll = false;
    }
    const std::uint32_t answer = ++answer_;
    const std::chrono::milliseconds elapsed =
        lastAnswer_ ? std::chrono::duration_cast<std::chrono::milliseconds>(input.answeredAt - *lastAnswer_)
                    : std::chrono::milliseconds(1000);
    lastAnswer_ = input.answeredAt;
    if (kept_.size() < reader_->slotCount())
        kept_.resize(reader_->slotCount());

    out.rows.reserve(qsizetype(changes.connections.size()));
    // The decoded connections come in the list's order: each is taken from the front, which frees
    // it as its row is made, instead of holding a first answer's whole decode beside the rows.
    qsizetype taken = 0;
    const auto decodedOf = [&](const api::ConnectionChanges::Seen& seen) -> api::ConnectionInfo* {
        const qsizetype at = seen.decoded - taken;
        return seen.decoded >= 0 && at >= 0 && at < qsizetype(changes.decoded.size())
                   ? &changes.decoded[std::size_t(at)]
                   : nullptr;
    };
    // Relative times compare each start with now: a local time would go through the time zone
    // (and a stat of its file) on every row.
    const QDateTime now = input.now.toUTC();
    for (const api::ConnectionChanges::Seen& seen : changes.connections) {
        Kept& kept = kept_[seen.slot];
        if (kept.seenIn != answer) {
            kept.downloadBefore = kept.download;
            kept.uploadBefore = kept.upload;
            kept.seenBefore = kept.seenIn;
        }
        const qint64 dl = seen.download.value_or(0);
        const qint64 ul = seen.upload.value_or(0);
        const bool counted = seen.known && kept.seenBefore == answer - 1;
        // A connection opened since the previous answer moved all its bytes since then: counted
        // from 0. With the newest on top and thousands opening every second, these are the rows
        // in sight. One that started before it (left out of it) has no count to start from.
        bool opened = false;
        api::ConnectionInfo* const decoded = decodedOf(seen);
        if (!seen.known && previousListsAll && previousNow && previousNow->isValid() && decoded) {
            const std::optional<QDateTime> start = parseConnectionStart(decoded->start.value_or(QString()));
            opened = start && *start >= previousNow->addMSecs(-kStartSlack.count());
        }
        const std::optional<qint64> dlBefore = counted  ? std::optional<qint64>(kept.downloadBefore)
                                               : opened ? std::optional<qint64>(0)
                                                        : std::nullopt;
        const std::optional<qint64> ulBefore = counted  ? std::optional<qint64>(kept.uploadBefore)
                                               : opened ? std::optional<qint64>(0)
                                                        : std::nullopt;
        const qint64 dlSpeed = speedOf(dl, dlBefore, elapsed);
        const qint64 ulSpeed = speedOf(ul, ulBefore, elapsed);
        if (decoded) {
            kept.row = makeConnectionRow(ConnectionObject(*decoded, dlSpeed, ulSpeed, now));
            if (decoded == &changes.decoded.front()) {
                changes.decoded.pop_front();
                ++taken;
            } else {
                *decoded = api::ConnectionInfo(); // what the row did not take goes now
            }
            ++out.built;
        } else {
            const ConnectionObject& before = *kept.row.object;
            ConnectionObject refigured(before, dl, ul, dlSpeed, ulSpeed, now);
            if (before.identical(refigured)) {
                ++out.keptRows;
            } else {
                kept.row.object = std::make_shared<const ConnectionObject>(std::move(refigured));
                ++out.refigured;
            }
        }
        kept.download = dl;
        kept.upload = ul;
        kept.seenIn = answer;
        out.rows.append(kept.row);
    }
    if (changes.listed) {
        // The reader has closed what this answer did not list: their rows go now.
        for (Kept& kept : kept_) {
            if (kept.seenIn != answer && kept.row.object)
                kept = Kept{};
        }
    }
    out.plan = planRows(out.rows, input.view, input.shownIds);
    return out;
}

} // namespace tarnwick::dashboard
