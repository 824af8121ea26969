#pragma once
// "/connections" replies read one after the other, each against the one before: a connection
// that holds the same as in the previous reply but for its byte counters keeps its slot and only
// its counters are read; new and changed connections are decoded whole. A poll of ten thousand
// connections, most of them only counting bytes, costs a walk over the reply in place, one
// connection at a time, instead of ten thousand records, a tree of the whole reply (several times
// its size) or an index of it (four bytes per structural character). Accepts and refuses exactly
// the replies ConnectionsResponse does.

#include "common/coreapi/ConnectionRecords.h"
#include "common/coreapi/ConnectionStats.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick::api {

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
    // The new and changed connections, whole, in the reply's order. Each is a node of its own:
    // a reader that takes them from the front as it goes frees each one then, instead of holding
    // the whole first read (tens of megabytes at 50,000 connections) until it is done.
    std::deque<ConnectionInfo> decoded;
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
    std::size_t size() const { return openCount_; }
    // Slots in use or free: the caller's per-slot records need no more than this.
    std::size_t slotCount() const { return slots_.size(); }

private:
    // Ids up to this long (a UUID has 36 characters) are kept in the slot itself, which a look-up
    // reads anyway: one cache line for each of ten thousand look-ups instead of two.
    static constexpr std::size_t kInlineIdBytes = 38;
    static constexpr std::uint8_t kLongId = 0xff; // `idSize` of an id kept in longIds_
    struct alignas(64) Slot {
        std::uint64_t idHash = 0; // of the id, for the index
        std::uint64_t shape = 0;  // its content's hash without the counters; 0: decode again
        std::uint32_t seenIn = 0; // the last read that listed it
        std::uint32_t bornIn = 0; // the read that opened it
        std::uint8_t idSize = 0;  // 0 in a free slot (`open` false)
        bool open = false;
        char id[kInlineIdBytes];
    };
    // What a read may change in a slot that was in use before it (its id stays).
    struct Undo {
        std::uint32_t slot;
        std::uint64_t shape;
        std::uint32_t seenIn;
        std::uint32_t bornIn;
    };
    // Open slots by id: open addressing over a power-of-two table, probed in a row, each entry
    // the slot (plus one; 0 is empty) and the upper half of its id's hash. Ten thousand look-ups
    // a read were most of the read's own time in a node-based map (a division and three
    // dependent loads each).
    struct IndexEntry {
        std::uint32_t slotPlusOne = 0;
        std::uint32_t tag = 0;
    };

    // The slot of `id` in read `pass`, opened when new; `known` tells whether it was listed before.
    std::uint32_t slotFor(std::string_view id, std::uint32_t pass, bool& known);
    std::uint32_t lookUp(std::string_view id, std::uint32_t pass, bool& known);
    // The order of the read: which slot followed which, the guess for the next id.
    void startOrder();
    void follow(std::uint32_t slot);
    std::string_view idOf(std::uint32_t slot) const;
    void setId(std::uint32_t slot, std::string_view id);
    void touch(std::uint32_t slot);
    void rollBack();
    void closeUnseen(std::uint32_t pass);
    void freeSlot(std::uint32_t slot);
    void indexSlot(std::uint32_t slot);
    void unindexSlot(std::uint32_t slot);
    // The read without a tree of the reply; throws when anything needs the decoder's judgement.
    ConnectionChanges readQuick(const QByteArray& body, std::uint32_t pass, ConnectionStats* stats);
    // What reading one reply's connections shares: the padding's end, the decoder's pool.
    struct ListReading;
    // One connection of the list as the walk found it; the count's walk reads connections alike.
    struct ConnectionText;
    friend std::optional<ConnectionStats> scanConnectionsByPiece(const QByteArray& body);
    void readConnection(const ConnectionText& text, std::uint32_t pass, ListReading& reading,
                        ConnectionChanges& changes);
    ConnectionChanges readWhole(const QByteArray& body, std::uint32_t pass);

    std::vector<IndexEntry> index_;
    std::size_t openCount_ = 0;
    std::vector<Slot> slots_;
    std::unordered_map<std::uint32_t, std::string> longIds_; // by slot
    std::vector<std::uint32_t> free_;
    std::vector<Undo> undo_;          // this read's changes to slots that were in use before it
    std::vector<std::uint32_t> born_; // this read's new slots
    std::uint32_t pass_ = 0;
    static constexpr std::uint32_t kNoSlot = UINT32_MAX;
    std::vector<std::uint32_t> next_; // by slot: the slot listed after it when it was last listed
    std::uint32_t first_ = kNoSlot;   // the first slot of the last read with a list
    std::uint32_t firstThisRead_ = kNoSlot;
    std::uint32_t previous_ = kNoSlot;
    std::uint32_t guess_ = kNoSlot;
};

} // namespace tarnwick::api
