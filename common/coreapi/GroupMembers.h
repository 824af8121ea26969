#pragma once
// What a group assembly needs to know of each member name, worked out once per name for a whole
// refresh: its name without quotes, its own latest delay, the delay found by following the
// current selections of nested groups, and (when asked for) the type of the node of that name.
// Both apps' proxy tables fit: any node record with `name`, `type`, `now` and `history`.

#include "common/coreapi/StripQuotes.h"

#include <QHash>
#include <QMap>
#include <QString>

#include <bit>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tarnwick::api {

// "smart" in any letter case. The core's type names are ASCII, and no other character lower-cases
// to one of these letters, so this is QString::toLower's verdict without the lower-cased copy.
inline bool isSmartType(const QString& type) {
    static constexpr char16_t kSmart[] = u"smart";
    if (type.size() != 5)
        return false;
    for (qsizetype i = 0; i < 5; ++i) {
        const char16_t c = type.at(i).unicode();
        if ((c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c) != kSmart[i])
            return false;
    }
    return true;
}

template <typename Node> class GroupMembers {
public:
    using Delay = std::optional<qint64>;

    struct Member {
        QString name;
        QString cleaned; // stripQuotes(name)
        Delay own;       // the last entry of the history of the node of this name
        // resolveNodeDelay from an empty visited set: the latest delay of the node furthest
        // along the chain of selections that has one (the name itself included). Left out for
        // a name with a delay of its own unless every name's was asked for.
        Delay resolved;
        const QString* type = nullptr; // the type of the node of this name, when types were asked for
        qint64 typeKind = -1;          // that type's place in typeKinds()
    };

    enum class Types { skip, collect };
    enum class Resolution { withoutOwnDelay, every };

    // Delays and types are keyed by each node's own `name` (with two nodes of one name the later
    // walked wins); selections are followed through the table's keys. `table` outlives this.
    explicit GroupMembers(const QMap<QString, Node>& table, Types types = Types::skip,
                          Resolution resolution = Resolution::withoutOwnDelay)
        : resolveEvery_(resolution == Resolution::every) {
        latest_.reserve(table.size());
        if (types == Types::collect)
            types_.reserve(table.size());
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            const Node& node = it.value();
            if (node.now && !node.now->isEmpty())
                next_.insert(it.key(), &*node.now);
            if (node.history && !node.history->isEmpty())
                latest_.insert(node.name, node.history->constLast().delay);
            if (types == Types::collect)
                types_.insert(node.name, &node.type);
            if (node.all && isSmartType(node.type))
                smart_.push_back(&node);
        }
        slots_.resize(1024);
    }

    const Member& member(const QString& name) {
        // Equal names of one reply share their text (the decoder pools them), so the text's
        // address and length find a name again without hashing or comparing it. An address and
        // length name one text for as long as the replies live: shared text never changes.
        const QChar* data = name.constData();
        const qsizetype size = name.size();
        const size_t mask = slots_.size() - 1;
        for (size_t i = slotOf(data, size) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (!slot.member) {
                const Member& found = byText(name);
                slot = Slot{data, size, &found};
                if (++used_ * 2 > slots_.size())
                    grow();
                return found;
            }
            if (slot.data == data && slot.size == size)
                return *slot.member;
        }
    }

    // The nodes of type smart that list members, in the table's order (walking a large map is
    // slow enough to do it once).
    const std::vector<const Node*>& smartNodes() const { return smart_; }

    // The distinct types of the members met so far, in the order met.
    const QList<QString>& typeKinds() const { return kinds_; }

    Delay latestOf(const QString& name) const {
        const auto found = latest_.constFind(name);
        return found != latest_.constEnd() ? Delay(*found) : std::nullopt;
    }

private:
    struct Slot {
        const QChar* data = nullptr;
        qsizetype size = 0;
        const Member* member = nullptr;
    };

    static size_t slotOf(const QChar* data, qsizetype size) {
        const std::uint64_t key =
            std::uint64_t(reinterpret_cast<quintptr>(data)) ^ (std::uint64_t(size) << 48);
        return size_t((key * 0x9E3779B97F4A7C15ull) >> 20);
    }

    void grow() {
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.size() * 2));
        const size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.member)
                continue;
            size_t i = slotOf(slot.data, slot.size) & mask;
            while (slots_[i].member)
                i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    // A name met under another copy of its text (the other reply's pool, hand-built records).
    const Member& byText(const QString& name) {
        const Member*& known = byText_[name];
        if (!known) {
            Member m{name, stripQuotes(name), latestOf(name), std::nullopt, nullptr};
            if (resolveEvery_ || !m.own)
                m.resolved = resolve(name);
            if (const auto type = types_.constFind(name); type != types_.constEnd()) {
                m.type = *type;
                m.typeKind = kindOf(**type);
            }
            members_.push_back(std::move(m));
            known = &members_.back();
        }
        return *known;
    }

    qint64 kindOf(const QString& type) {
        const auto known = kindOf_.constFind(type);
        if (known != kindOf_.constEnd())
            return *known;
        kindOf_.insert(type, kinds_.size());
        kinds_.append(type);
        return kinds_.size() - 1;
    }

    // Follows `now` from group to group until a name repeats, a name has no selection or the
    // table lacks it; the delay is that of the furthest node on the way that has one. Every
    // name met on the way is settled at once, so the whole table costs one pass however the
    // selections nest (a core that reports a loop of thousands of groups included).
    Delay resolve(const QString& start) {
        if (const auto known = resolved_.constFind(start); known != resolved_.constEnd())
            return *known;
        if (!next_.contains(start))
            return latestOf(start); // no selection to follow: most names
        chain_.clear();
        position_.clear();
        QString name = start;
        Delay tail;            // the result of the rest of the walk, where it is known
        qsizetype loopAt = -1; // where the walk met a name for the second time
        for (;;) {
            if (const auto known = resolved_.constFind(name); known != resolved_.constEnd()) {
                tail = *known;
                break;
            }
            if (const auto seen = position_.constFind(name); seen != position_.constEnd()) {
                loopAt = *seen;
                break;
            }
            position_.insert(name, qsizetype(chain_.size()));
            chain_.push_back(name);
            const auto next = next_.constFind(name);
            if (next == next_.constEnd())
                break;
            name = **next;
        }
        qsizetype end = qsizetype(chain_.size());
        if (loopAt >= 0) {
            // A walk from a name on the loop goes once round from itself, so its delay is that of
            // the last delayed name before it on the loop, else the last one on the whole loop.
            Delay lastOnLoop;
            for (qsizetype i = loopAt; i < end; ++i) {
                if (const Delay d = latestOf(chain_[size_t(i)]))
                    lastOnLoop = d;
            }
            Delay lastBefore;
            for (qsizetype i = loopAt; i < end; ++i) {
                resolved_.insert(chain_[size_t(i)], lastBefore ? lastBefore : lastOnLoop);
                if (const Delay d = latestOf(chain_[size_t(i)]))
                    lastBefore = d;
            }
            tail = lastOnLoop; // what the names leading into the loop find at its entry
            end = loopAt;
        }
        // The names before: each takes what the rest of the walk finds, else its own delay.
        Delay result = tail;
        for (qsizetype i = end - 1; i >= 0; --i) {
            if (!result)
                result = latestOf(chain_[size_t(i)]);
            resolved_.insert(chain_[size_t(i)], result);
        }
        return resolved_.value(start);
    }

    QHash<QString, const QString*> next_; // table key → the selection of the node under it
    bool resolveEvery_;
    QHash<QString, qint64> latest_;
    QHash<QString, const QString*> types_;
    QHash<QString, qint64> kindOf_;
    QList<QString> kinds_;
    std::vector<const Node*> smart_;
    std::vector<Slot> slots_;
    size_t used_ = 0;
    QHash<QString, const Member*> byText_;
    std::deque<Member> members_;
    QHash<QString, Delay> resolved_;
    std::vector<QString> chain_;
    QHash<QString, qsizetype> position_;
};

} // namespace tarnwick::api
