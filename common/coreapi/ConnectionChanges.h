#pragma once
// "/connections" replies read one after the other, each against the one before: a connection
// whose text is the same as in the previous reply but for its byte counters keeps its slot and
// only its counters are read; new and changed connections are decoded whole. A poll of ten
// thousand connections, most of them only counting bytes, costs one pass over the reply instead
// of ten thousand records. Accepts and refuses exactly the replies ConnectionsResponse does.

#include "common/coreapi/ConnectionRecords.h"
#include "common/coreapi/ConnectionStats.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick::api {

class PaddedJson;

struct ConnectionChanges {
    struct Seen {
        // The connection's place in the reader's table: the same from reply to reply while it is
        // open; a closed connection's slot goes to a later new one.
        std::uint32_t slot = 0;
        std::optional<qint64> upload;
        std::optional<qint64> download;
        // Its id was in the previous reply that listed connections.
        bool known = false;
        // Index into `decoded` when the connection is new or changed, else -1.
        qsizetype decoded = -1;
    };
    // "connections" was a list (the core sends null when there are none).
    bool listed = false;
    std::vector<Seen> connections; // in the reply's order
    QList<ConnectionInfo> decoded; // the new and changed connections, whole
    std::optional<qint64> downloadTotal;
    std::optional<qint64> uploadTotal;
    std::optional<qint64> memory;
};

class ConnectionChangeReader {
public:
    // Throws json::JsonDecodeError for a reply ConnectionsResponse::fromJson refuses; the table
    // then stays as the previous reply left it. A reply without a list (null) leaves it too.
    // `stats`, when given, receives what countConnections(body) gives, also when the read throws:
    // taken from the parse the read does anyway.
    ConnectionChanges read(const QByteArray& body, ConnectionStats* stats = nullptr);

    // Open connections in the table.
    std::size_t size() const { return slotOf_.size(); }
    // Slots in use or free: the caller's per-slot records need no more than this.
    std::size_t slotCount() const { return slots_.size(); }

private:
    struct Slot {
        const std::string* id = nullptr; // the key in slotOf_; null for a free slot
        std::uint64_t shape = 0;         // the text's hash without the counters; 0: decode again
        std::uint32_t seenIn = 0;        // the last read that listed it
        std::uint32_t bornIn = 0;        // the read that opened it
    };
    struct Undo {
        std::uint32_t slot;
        Slot before;
    };
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    // The slot of `id` in read `pass`, opened when new; `known` tells whether it was listed before.
    std::uint32_t slotFor(std::string_view id, std::uint32_t pass, bool& known);
    void touch(std::uint32_t slot);
    void rollBack();
    void closeUnseen(std::uint32_t pass);
    ConnectionChanges readFast(const PaddedJson& padded, std::uint32_t pass);
    ConnectionChanges readWhole(const QByteArray& body, std::uint32_t pass);

    std::unordered_map<std::string, std::uint32_t, IdHash, std::equal_to<>> slotOf_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    std::vector<Undo> undo_;          // this read's changes to slots that were in use before it
    std::vector<std::uint32_t> born_; // this read's new slots
    std::uint32_t pass_ = 0;
};

} // namespace tarnwick::api
