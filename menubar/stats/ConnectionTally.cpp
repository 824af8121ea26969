/*
 * Keeps a running tally so that a sample costs little for connections that didn't change. The
 * reader reports what a reply lists, by slot; add() works out deltas from the counters kept in
 * open_ and books them in sums_ under numbers that index names_. touched_ records which sums were
 * used, so just those become rows and are zeroed again. Between samples the sums are zero and
 * remoteAt_ holds no places, which the next sample relies on. noteStoredAddresses() feeds back
 * what was saved, and compactNames() renumbers everything that outlives a sample.
 */
#include "menubar/stats/ConnectionTally.h"

#include <QElapsedTimer>

#include <algorithm>
#include <limits>

namespace tarnwick::stats {

namespace {

// Counters come from the core: a sum that would pass the largest count stays there.
qint64 tallySaturatingSum(qint64 a, qint64 b) {
    qint64 sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<qint64>::max() : sum;
}

// The rule sums sit behind the four traffic categories, at index 4 of sums_ and touched_.
constexpr int kRuleSums = 4;

} // namespace

std::optional<SampleRows> ConnectionTally::sample(const QByteArray& body, std::int64_t timestamp,
                                                  std::optional<std::int64_t> baselineBefore,
                                                  api::ConnectionStats* stats, SampleRows* spent) {
    const api::ConnectionChanges changes = reader_.read(body, stats);
    // Leaving before add() keeps the sample number, the counters and the timing figures of the
    // last listed reply.
    if (!changes.listed)
        return std::nullopt;
    // Started after the read, so the figure excludes decoding.
    QElapsedTimer timer;
    timer.start();
    SampleRows rows = add(changes, timestamp, baselineBefore, spent);
    lastTallyMs_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    lastConnections_ = changes.connections.size();
    return rows;
}

std::uint32_t ConnectionTally::nameOf(const QString& text) {
    const std::string utf8 = text.toStdString();
    // The transparent hash lets the map be searched by a view. A new number is the table's size
    // before the push, so names_[id] and nameIds_ must be extended together.
    if (const auto it = nameIds_.find(std::string_view(utf8)); it != nameIds_.end())
        return it->second;
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.push_back(utf8);
    nameIds_.emplace(utf8, id);
    return id;
}

// May add names, so the vectors indexed by name have to be resized before they are used with the
// new numbers.
void ConnectionTally::nameFields(Open& open, const api::ConnectionInfo& info) {
    const CountedNames names = countedNames(info);
    open.names[proxy] = nameOf(names.proxy);
    open.names[process] = names.process ? nameOf(*names.process) : kNoName;
    open.names[source] = names.source ? nameOf(*names.source) : kNoName;
    open.names[host] = names.host ? nameOf(*names.host) : kNoName;
    open.names[rule] = nameOf(names.rule);
    open.names[remote] = names.remote ? nameOf(*names.remote) : kNoName;
}

SampleRows ConnectionTally::add(const api::ConnectionChanges& changes, std::int64_t timestamp,
                                std::optional<std::int64_t> baselineBefore, SampleRows* spent) {
    // Incremented before use, so the first sample is 1 and the 0 in a fresh Open means it has not
    // been listed yet.
    const std::uint32_t sample = ++samples_;
    if (open_.size() < reader_.slotCount())
        open_.resize(reader_.slotCount());
    for (std::vector<Sums>& sums : sums_)
        sums.resize(names_.size());

    // Per proxy the latest remote address, proxies in the order first seen.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> remotes;
    // Fills just the added entries with kNoName; the older ones were put back to it at the end of
    // the previous sample.
    remoteAt_.resize(names_.size(), kNoName);

    for (const api::ConnectionChanges::Seen& seen : changes.connections) {
        Open& open = open_[seen.slot];
        // The reference moves once per sample. If a reply lists a connection twice at 150 after an
        // earlier 100, both entries are measured against 100 and add 50 each, as in tallySample,
        // where the old snapshot isn't altered either.
        if (open.sample != sample) {
            open.lastUpload = open.upload;
            open.lastDownload = open.download;
            open.sample = sample;
        }
        // Without a decoded record the names found earlier for this slot stay in force.
        const api::ConnectionInfo* info = seen.decoded >= 0 ? &changes.decoded[seen.decoded] : nullptr;
        if (info) {
            nameFields(open, *info);
            // Has to come before the references into sums_ taken below, since growing a vector
            // would invalidate them.
            for (std::vector<Sums>& sums : sums_)
                sums.resize(names_.size());
            remoteAt_.resize(names_.size(), kNoName);
            std::optional<std::int64_t> started;
            if (baselineBefore && info->start)
                started = parseCoreTime(*info->start);
            open.countedEarlier = started && *started < *baselineBefore;
        }
        // A counter below zero is no count (and would wrap the deltas).
        const qint64 up = std::max<qint64>(0, seen.upload.value_or(0));
        const qint64 down = std::max<qint64>(0, seen.download.value_or(0));
        // Stored before the skips, so the next reply is measured from here even when this one adds
        // nothing.
        open.upload = up;
        open.download = down;
        qint64 du = up;
        qint64 dd = down;
        if (seen.known) {
            du = std::max<qint64>(0, up - open.lastUpload);
            dd = std::max<qint64>(0, down - open.lastDownload);
        } else if (open.countedEarlier) {
            continue; // counted by the run that stored the last sample
        }
        if (du == 0 && dd == 0)
            continue;

        // The positions must match those of the category list used for the rows below.
        const Field categories[4] = {proxy, process, source, host};
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t name = open.names[categories[i]];
            if (name == kNoName)
                continue;
            Sums& s = sums_[i][name];
            // A count of zero means the name is unused in this sample, so it enters touched_
            // exactly once however many connections share it.
            if (s.count++ == 0)
                touched_[i].push_back(name);
            s.upload = tallySaturatingSum(s.upload, du);
            s.download = tallySaturatingSum(s.download, dd);
        }
        Sums& r = sums_[kRuleSums][open.names[rule]];
        if (r.count++ == 0)
            touched_[kRuleSums].push_back(open.names[rule]);
        r.upload = tallySaturatingSum(r.upload, du);
        r.download = tallySaturatingSum(r.download, dd);

        if (open.names[remote] != kNoName) {
            const std::uint32_t via = open.names[proxy];
            // remoteAt_ gives the proxy's place in remotes, so a later address replaces the
            // earlier one without a search and the first-seen order holds.
            if (remoteAt_[via] == kNoName) {
                remoteAt_[via] = static_cast<std::uint32_t>(remotes.size());
                remotes.emplace_back(via, open.names[remote]);
            } else {
                remotes[remoteAt_[via]].second = open.names[remote];
            }
        }
    }

    SampleRows rows;
    // The caller's two vectors are moved from, so their rows must no longer be needed.
    if (spent) {
        rows.traffic = std::move(spent->traffic);
        rows.rules = std::move(spent->rules);
    }
    using trafficdb::TrafficCategory;
    const TrafficCategory order[4] = {TrafficCategory::proxy, TrafficCategory::process,
                                      TrafficCategory::interface, TrafficCategory::hostname};
    std::size_t trafficRows = 0;
    for (int i = 0; i < 4; ++i)
        trafficRows += touched_[i].size();
    rows.traffic.reserve(trafficRows);
    // Rows of the spent sample are written over, their names' room kept; the rest are added.
    std::size_t row = 0;
    for (int i = 0; i < 4; ++i) {
        for (const std::uint32_t name : touched_[i]) {
            Sums& s = sums_[i][name];
            if (row < rows.traffic.size()) {
                TrafficRecord& r = rows.traffic[row];
                r.id.reset();
                r.timestamp = timestamp;
                r.category = order[i];
                // Assigning into the old string reuses its buffer when that is large enough.
                r.name.assign(names_[name]);
                r.upload = s.upload;
                r.download = s.download;
            } else {
                rows.traffic.push_back(
                    TrafficRecord{std::nullopt, timestamp, order[i], names_[name], s.upload, s.download});
            }
            ++row;
            // Zeroed as soon as it is written out; otherwise the next sample would add to it and,
            // seeing a count above zero, never list the name.
            s = Sums{};
        }
        touched_[i].clear();
    }
    // Drops what is left of a longer spent sample: with 10 old rows and 7 new ones, the last 3 go.
    rows.traffic.erase(rows.traffic.begin() + std::ptrdiff_t(row), rows.traffic.end());
    rows.rules.reserve(touched_[kRuleSums].size());
    row = 0;
    for (const std::uint32_t name : touched_[kRuleSums]) {
        Sums& s = sums_[kRuleSums][name];
        if (row < rows.rules.size()) {
            RuleMatchRecord& r = rows.rules[row];
            r.id.reset();
            r.timestamp = timestamp;
            r.ruleKey.assign(names_[name]);
            r.count = s.count;
            r.upload = s.upload;
            r.download = s.download;
        } else {
            rows.rules.push_back(
                RuleMatchRecord{std::nullopt, timestamp, names_[name], s.count, s.upload, s.download});
        }
        ++row;
        s = Sums{};
    }
    rows.rules.erase(rows.rules.begin() + std::ptrdiff_t(row), rows.rules.end());
    touched_[kRuleSums].clear();
    for (const auto& [via, address] : remotes) {
        // Reset before the skip below, so that proxies whose address is already stored are cleared
        // too.
        remoteAt_[via] = kNoName;
        // The size check covers proxies named since addresses were last noted. Equal texts share
        // one number, so comparing numbers compares addresses.
        if (via < storedAddress_.size() && storedAddress_[via] == address)
            continue; // thousands a sample for a heavy user, each already in the file
        rows.remoteAddresses.emplace_back(names_[via], names_[address]);
    }

    // Names of closed connections go when they are most of the table.
    if (names_.size() > 4096 && names_.size() > 4 * fieldCount * reader_.size())
        compactNames();
    return rows;
}

void ConnectionTally::noteStoredAddresses(const RemoteAddressMap& stored) {
    // Names may have been added since the last call. A stored pair with either text no longer in
    // the table is passed over, so that address may be handed out again.
    storedAddress_.resize(names_.size(), kNoName);
    for (const auto& [proxyName, address] : stored) {
        const auto via = nameIds_.find(std::string_view(proxyName));
        const auto at = nameIds_.find(std::string_view(address));
        if (via != nameIds_.end() && at != nameIds_.end())
            storedAddress_[via->second] = at->second;
    }
}

// Rebuilds the table from the connections listed in the latest sample. It must run after the rows
// are made, since they copy their texts and the old numbers die here. With six fields the caller's
// limit is 24 names per connection: at 100 connections that is 2400 and the floor of 4096 decides,
// at 1000 it is 24,000.
void ConnectionTally::compactNames() {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> ids;
    std::vector<std::uint32_t> renamed(names_.size(), kNoName); // by the old number
    const std::uint32_t latest = samples_;
    for (Open& open : open_) {
        if (open.sample != latest) {
            open = Open{}; // closed: a new connection in its slot is named again
            continue;
        }
        for (std::uint32_t& name : open.names) {
            if (name == kNoName)
                continue;
            // The candidate number is the new table's current size, so the text must be pushed
            // exactly when the insertion happened.
            const auto [it, added] = ids.try_emplace(names_[name], static_cast<std::uint32_t>(names.size()));
            if (added)
                names.push_back(names_[name]);
            renamed[name] = it->second;
            name = it->second;
        }
    }
    // Stored addresses of proxies no open connection names are forgotten: such a proxy's address
    // is handed out once more when it is seen again.
    std::vector<std::uint32_t> storedAddress(names.size(), kNoName);
    for (std::uint32_t via = 0; via < storedAddress_.size(); ++via) {
        const std::uint32_t address = storedAddress_[via];
        // Both the proxy and its address need a new number; with either gone the pair can't be
        // expressed and is dropped.
        if (address != kNoName && renamed[via] != kNoName && renamed[address] != kNoName)
            storedAddress[renamed[via]] = renamed[address];
    }
    storedAddress_ = std::move(storedAddress);
    names_ = std::move(names);
    nameIds_ = std::move(ids);
    // Nothing is lost, as the sums are zero by now; the next sample sizes them for the smaller
    // table.
    for (std::vector<Sums>& sums : sums_) {
        sums.clear();
        sums.shrink_to_fit();
    }
    remoteAt_.clear();
    remoteAt_.shrink_to_fit();
}

} // namespace tarnwick::stats
