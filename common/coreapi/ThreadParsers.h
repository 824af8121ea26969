#pragma once
// The simdjson parsers a decoding thread keeps for all its replies. Paging in fresh parse
// buffers for every reply of several megabytes costs more than decoding it, so each thread keeps
// one parser of each kind: sized with some room above the largest reply it has read, reused by
// every reply after it, and given up only after a reply too large to keep buffers for.

#include <QtGlobal>

#include <simdjson.h>

namespace tarnwick::api {

// Replies up to this size leave their buffers to the thread (twenty thousand connections are
// about 14 MiB); a larger one gets buffers that go with it.
inline constexpr qsizetype kKeepParserBuffersUpTo = 16 * 1024 * 1024;

// The calling thread's parser of `Parser`'s kind (simdjson::dom::parser or
// simdjson::ondemand::parser), ready for a document of `documentSize` bytes while the lease
// lives. Leases of one kind on one thread must not nest: the second would parse over the
// first one's document.
template <typename Parser> class ParserLease {
public:
    explicit ParserLease(qsizetype documentSize);
    ~ParserLease();
    ParserLease(const ParserLease&) = delete;
    ParserLease& operator=(const ParserLease&) = delete;

    Parser& parser() const { return threadParser(); }

    // The thread's parser, for tests and benchmarks that look at what it keeps.
    static Parser& threadParser();

private:
    qsizetype documentSize_;
};

using DomParserLease = ParserLease<simdjson::dom::parser>;
using OnDemandParserLease = ParserLease<simdjson::ondemand::parser>;

extern template class ParserLease<simdjson::dom::parser>;
extern template class ParserLease<simdjson::ondemand::parser>;

} // namespace tarnwick::api
