#pragma once
// The simdjson parsers that decoding threads keep for all their replies. Paging in fresh parse
// buffers for every reply of several megabytes costs more than decoding it, so parsers are kept
// between replies, sized with some room above the largest document they have read. Each thread
// keeps one of each kind for the small replies it reads every second; the parsers for large
// documents are shared by all threads of the process, one of each kind: a DOM parser holds
// about eight times its document in buffers, and several workers that each read the same
// megabytes of "/proxies" now and then would each keep that much for good.

#include <QtGlobal>

#include <simdjson.h>

#include <chrono>
#include <memory>

namespace tarnwick::api {

// Documents up to this size are read by the thread's own parser.
inline constexpr qsizetype kThreadParserDocumentsUpTo = 1024 * 1024;

// Documents up to this size leave their buffers for the next one (twenty thousand connections
// are about 14 MiB); a larger one gets buffers that go with it. A thread may set its own bound.
inline constexpr qsizetype kKeepParserBuffersUpTo = 16 * 1024 * 1024;

// The calling thread's bound on the documents whose parser keeps its buffers when the lease ends
// (kKeepParserBuffersUpTo until the thread sets another): a worker that reads a larger document
// every second keeps the buffers for it.
qsizetype keptParserDocumentLimit();
void setKeptParserDocumentLimit(qsizetype bytes);

// Lets go of the process's large-document parsers (both kinds) that no lease has taken for
// `idle` or longer: a parser kept for a reply read every second stays, one kept since the start's
// group load goes with its buffers (several times that document's size).
void dropIdleSharedParsers(std::chrono::steady_clock::duration idle);

// A parser of `Parser`'s kind (simdjson::dom::parser or simdjson::ondemand::parser), ready for
// a document of `documentSize` bytes while the lease lives: the calling thread's own for a small
// document, the process's large-document parser for a larger one (a fresh one while another
// thread holds it). Leases of one kind on one thread must not nest for small documents: the
// second would parse over the first one's document.
template <typename Parser> class ParserLease {
public:
    explicit ParserLease(qsizetype documentSize);
    ~ParserLease();
    ParserLease(const ParserLease&) = delete;
    ParserLease& operator=(const ParserLease&) = delete;

    Parser& parser() const { return *parser_; }

    // For tests and benchmarks that look at what is kept: the thread's parser, and the capacity
    // of the process's large-document parser (0 when none is kept).
    static Parser& threadParser();
    static size_t sharedCapacity();

private:
    qsizetype documentSize_;
    std::unique_ptr<Parser> large_;
    Parser* parser_ = nullptr;
};

using DomParserLease = ParserLease<simdjson::dom::parser>;
using OnDemandParserLease = ParserLease<simdjson::ondemand::parser>;

extern template class ParserLease<simdjson::dom::parser>;
extern template class ParserLease<simdjson::ondemand::parser>;

} // namespace tarnwick::api
