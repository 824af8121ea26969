#pragma once
// The statistics sampler's running tally: each "/connections" reply read against the previous
// one (api::ConnectionChangeReader), and per open connection only its counters and the names it
// is counted under, as numbers into one table of names. A sample adds up the connections whose
// counters moved, without building or hashing their texts again; its rows are the ones
// tallySample gives for the whole replies.

#include "common/coreapi/ConnectionChanges.h"
#include "menubar/stats/ConnectionSampling.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick::stats {

class ConnectionTally {
public:
    // Rows of the reply `body` taken at `timestamp` (`baselineBefore` as in tallySample); none
    // for a reply without a list, which leaves the previous one as the reference. Throws
    // json::JsonDecodeError for a reply the decoder refuses, with nothing changed. `stats` as
    // in ConnectionChangeReader::read: the reply's count and totals, also when it throws.
    // `spent`, when given, holds the rows of a sample written before: the rows are made in its
    // vectors and names, which spares an allocation for each of thousands of names a sample.
    std::optional<SampleRows> sample(const QByteArray& body, std::int64_t timestamp,
                                     std::optional<std::int64_t> baselineBefore = std::nullopt,
                                     api::ConnectionStats* stats = nullptr, SampleRows* spent = nullptr);

    // The remote addresses a sample gave that are now stored: later samples leave a proxy out of
    // their remote addresses while it is seen at the address stored for it.
    void noteStoredAddresses(const RemoteAddressMap& stored);

    // The tally part of the last sample and its connections, for the benchmark.
    double lastTallyMs() const { return lastTallyMs_; }
    std::size_t lastConnectionCount() const { return lastConnections_; }
    // Names kept for the open connections (and since-closed ones until the table is compacted).
    std::size_t nameCount() const { return names_.size(); }

private:
    static constexpr std::uint32_t kNoName = UINT32_MAX;
    enum Field { proxy, process, source, host, rule, remote, fieldCount };
    struct Open {
        qint64 upload = 0; // as of the last reply that listed it, never below zero
        qint64 download = 0;
        qint64 lastUpload = 0; // the reply before, while one reply lists it more than once
        qint64 lastDownload = 0;
        std::uint32_t sample = 0;    // the sample that last listed it
        bool countedEarlier = false; // started before the baseline of the sample that opened it
        std::uint32_t names[fieldCount] = {kNoName, kNoName, kNoName, kNoName, kNoName, kNoName};
    };
    struct Sums {
        qint64 upload = 0;
        qint64 download = 0;
        qint64 count = 0;
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    SampleRows add(const api::ConnectionChanges& changes, std::int64_t timestamp,
                   std::optional<std::int64_t> baselineBefore, SampleRows* spent);
    std::uint32_t nameOf(const QString& text);
    void nameFields(Open& open, const api::ConnectionInfo& info);
    void compactNames();

    api::ConnectionChangeReader reader_;
    std::vector<Open> open_; // by the reader's slot
    std::uint32_t samples_ = 0;
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> nameIds_;
    std::vector<Sums> sums_[4 + 1]; // per name: the four traffic categories, then the rules
    std::vector<std::uint32_t> touched_[4 + 1];
    std::vector<std::uint32_t> remoteAt_;      // per proxy name: its place in the sample's remote list
    std::vector<std::uint32_t> storedAddress_; // per proxy name: the address stored for it
    double lastTallyMs_ = 0;
    std::size_t lastConnections_ = 0;
};

} // namespace tarnwick::stats
