#include "common/coreapi/ThreadParsers.h"

#include <algorithm>

namespace tarnwick::api {

namespace {

constexpr size_t kSmallestCapacity = 64 * 1024;
// Buffers grow to a quarter more than the reply that outgrew them, so a reply polled every
// second that grows a little does not reallocate them each time.
constexpr size_t kHeadroomDivisor = 4;

template <typename Parser> size_t capacityOf(const Parser& parser) {
    return parser.capacity();
}

} // namespace

template <typename Parser> Parser& ParserLease<Parser>::threadParser() {
    static thread_local Parser parser;
    return parser;
}

template <typename Parser>
ParserLease<Parser>::ParserLease(qsizetype documentSize)
    : documentSize_(documentSize) {
    Parser& kept = threadParser();
    const auto size = size_t(std::max<qsizetype>(documentSize, 0));
    if (size <= capacityOf(kept))
        return;
    // Allocated here with room to spare; the parse would allocate exactly the document's size.
    // A failure leaves the parser as it was, and the parse allocates what it needs or fails.
    const size_t wanted = std::max(kSmallestCapacity, size + size / kHeadroomDivisor);
    if (kept.allocate(wanted) != simdjson::SUCCESS)
        return;
}

template <typename Parser> ParserLease<Parser>::~ParserLease() {
    if (documentSize_ > kKeepParserBuffersUpTo)
        threadParser() = Parser();
}

template class ParserLease<simdjson::dom::parser>;
template class ParserLease<simdjson::ondemand::parser>;

} // namespace tarnwick::api
