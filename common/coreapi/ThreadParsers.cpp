#include "common/coreapi/ThreadParsers.h"

#include <algorithm>
#include <mutex>

namespace tarnwick::api {

namespace {

constexpr size_t kSmallestCapacity = 64 * 1024;
// Buffers grow to a quarter more than the document that outgrew them, so a reply polled every
// second that grows a little does not reallocate them each time.
constexpr size_t kHeadroomDivisor = 4;

size_t roomFor(size_t size) {
    return std::max(kSmallestCapacity, size + size / kHeadroomDivisor);
}

// The DOM parser's tape and strings live in its document, which the parse would size to exactly
// each new largest document: a reply that grows by a few bytes a second (its counters gain
// digits) would get a fresh tape of eight bytes per input byte, paged in anew, every second.
void makeDocumentRoom(simdjson::dom::parser& parser, size_t size) {
    if (size <= parser.doc.capacity())
        return;
    if (parser.doc.allocate(roomFor(size)) != simdjson::SUCCESS)
        return; // the parse allocates what it needs, or fails
}

void makeDocumentRoom(simdjson::ondemand::parser&, size_t) {}

// Allocated here with room to spare; the parse would allocate exactly the document's size. A
// failure leaves the parser as it was, and the parse allocates what it needs or fails.
template <typename Parser> void makeRoom(Parser& parser, qsizetype documentSize) {
    const auto size = size_t(std::max<qsizetype>(documentSize, 0));
    makeDocumentRoom(parser, size);
    if (size <= parser.capacity())
        return;
    if (parser.allocate(roomFor(size)) != simdjson::SUCCESS)
        return;
}

template <typename Parser> struct SharedParser {
    std::mutex mutex;
    std::unique_ptr<Parser> parser;
    std::chrono::steady_clock::time_point leasedAt; // the last lease that took it
};

template <typename Parser> SharedParser<Parser>& sharedParser() {
    static SharedParser<Parser> shared;
    return shared;
}

template <typename Parser> void dropIdle(std::chrono::steady_clock::duration idle) {
    SharedParser<Parser>& shared = sharedParser<Parser>();
    std::unique_ptr<Parser> idleParser;
    {
        const std::lock_guard lock(shared.mutex);
        if (shared.parser && std::chrono::steady_clock::now() - shared.leasedAt >= idle)
            idleParser = std::move(shared.parser);
    }
    // Freed outside the lock.
}

qsizetype& threadDocumentLimit() {
    static thread_local qsizetype limit = kKeepParserBuffersUpTo;
    return limit;
}

} // namespace

qsizetype keptParserDocumentLimit() {
    return threadDocumentLimit();
}

void setKeptParserDocumentLimit(qsizetype bytes) {
    threadDocumentLimit() = bytes;
}

void dropIdleSharedParsers(std::chrono::steady_clock::duration idle) {
    dropIdle<simdjson::dom::parser>(idle);
    dropIdle<simdjson::ondemand::parser>(idle);
}

template <typename Parser> Parser& ParserLease<Parser>::threadParser() {
    static thread_local Parser parser;
    return parser;
}

template <typename Parser> size_t ParserLease<Parser>::sharedCapacity() {
    SharedParser<Parser>& shared = sharedParser<Parser>();
    const std::lock_guard lock(shared.mutex);
    return shared.parser ? shared.parser->capacity() : 0;
}

template <typename Parser>
ParserLease<Parser>::ParserLease(qsizetype documentSize)
    : documentSize_(documentSize) {
    if (documentSize <= kThreadParserDocumentsUpTo) {
        parser_ = &threadParser();
    } else {
        SharedParser<Parser>& shared = sharedParser<Parser>();
        {
            const std::lock_guard lock(shared.mutex);
            large_ = std::move(shared.parser);
            shared.leasedAt = std::chrono::steady_clock::now();
        }
        if (!large_)
            large_ = std::make_unique<Parser>();
        parser_ = large_.get();
    }
    makeRoom(*parser_, documentSize);
}

template <typename Parser> ParserLease<Parser>::~ParserLease() {
    if (!large_)
        return;
    if (documentSize_ > threadDocumentLimit())
        return; // its buffers go with it
    SharedParser<Parser>& shared = sharedParser<Parser>();
    // Of two large parsers (two threads read large documents at once) the roomier one stays;
    // the other goes when this lease ends, outside the lock.
    const std::lock_guard lock(shared.mutex);
    if (!shared.parser || shared.parser->capacity() < large_->capacity())
        std::swap(shared.parser, large_);
}

template class ParserLease<simdjson::dom::parser>;
template class ParserLease<simdjson::ondemand::parser>;

} // namespace tarnwick::api
