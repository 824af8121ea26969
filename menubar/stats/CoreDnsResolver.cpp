#include "menubar/stats/CoreDnsResolver.h"

#include "common/coreapi/ClashAPIClientState.h"
#include "common/coreapi/ExchangeHalt.h"
#include "common/error/Error.h"
#include "menubar/api/TrayOperations.h"
#include "menubar/foundation/Logger.h"
#include "menubar/stats/ProxyListReader.h"

#include <QElapsedTimer>
#include <simdjson.h>

#include <arpa/inet.h>

namespace tarnwick::stats {

namespace {

constexpr double kTypeA = 1;
constexpr std::size_t kLongestIPv4 = 15; // "255.255.255.255"
constexpr qsizetype kKeptParserBytes = 64 * 1024;

// What one piece of queries gave: an answer for each host asked from its first on, and the
// failures to log on the caller's thread (the client's own, and any other by host and reason).
struct DnsPiece {
    std::vector<std::optional<QString>> answers;
    std::vector<std::pair<api::ApiRequest, api::ClashAPIError>> failures;
    std::vector<std::pair<QString, std::string>> otherFailures;
    // The core is being stopped: nothing more is asked.
    bool halted = false;
};

// One query: its bytes made from the fixed parts when they could be, sent on the piece's kept
// connection, else the general request on a connection of its own. A failure carries the
// request for the caller's log line.
std::optional<QString> resolveOne(const api::ClashAPIClient::State* state,
                                  const std::optional<api::DnsQueryBytes>& fixed,
                                  api::KeptConnection& connection, QByteArray& head, const QString& host) {
    if (fixed && fixed->head.build(head, host))
        return api::detail::exchangeKeptAndDecode(state, connection, head, fixed->policy, &firstARecord);
    return api::detail::exchangeAndDecode(state, api::dnsQueryRequest(*state, host), &firstARecord);
}

// Worker thread: the hosts from `from` on, one query after the other, until all are asked or the
// piece has run kDnsPieceTime (at least one query). A core that stops answering holds the worker
// for one query's time-out, as a single query would.
DnsPiece resolvePiece(const api::ClashAPIClient::State* state,
                      std::shared_ptr<const std::vector<QString>> hosts, std::size_t from) {
    DnsPiece piece;
    QElapsedTimer running;
    running.start();
    // 20,000 queries at a heavy first start: each request's bytes go in the same buffer, and
    // all of them over one connection, which spares each its own socket, connect and close
    // (most of a look-up's cost). Closed at the piece's end: nothing stays open between pieces.
    const std::optional<api::DnsQueryBytes> fixed = api::dnsQueryBytes(*state);
    api::KeptConnection connection(state->endpoint);
    QByteArray head;
    for (std::size_t i = from; i < hosts->size(); ++i) {
        if (i > from && running.elapsed() >= kDnsPieceTime.count())
            break;
        const QString& host = (*hosts)[i];
        try {
            piece.answers.push_back(resolveOne(state, fixed, connection, head, host));
        } catch (const api::ExchangeHalted&) {
            // Not a failure: the rest wait for the next refresh, unasked and unlogged.
            piece.halted = true;
            break;
        } catch (const api::ClashAPIError& error) {
            // Logged by the caller; an unresolved server is looked up again on the next refresh.
            piece.failures.emplace_back(api::dnsQueryRequest(*state, host), error);
            piece.answers.emplace_back();
        } catch (const std::exception& error) {
            piece.otherFailures.emplace_back(host, logTextOf(error));
            piece.answers.emplace_back();
        }
    }
    return piece;
}

// `state` is held by the frame, so the queries finish even when the resolver is released.
QCoro::Task<std::vector<std::optional<QString>>> resolveAll(std::shared_ptr<api::ClashAPIClient::State> state,
                                                            std::vector<QString> hosts) {
    const auto list = std::make_shared<const std::vector<QString>>(std::move(hosts));
    std::vector<std::optional<QString>> answers;
    answers.reserve(list->size());
    while (answers.size() < list->size()) {
        DnsPiece piece;
        try {
            piece = co_await state->worker.run(&resolvePiece, state.get(), list, answers.size());
        } catch (const std::exception&) {
            break; // the rest stay unresolved, as after failed queries
        }
        for (const auto& [request, error] : piece.failures)
            state->logRequestFailure(request, error);
        for (const auto& [host, why] : piece.otherFailures)
            logWarning(QStringLiteral("ProxyLocation"), QStringLiteral("Server look-up failed: ") + host +
                                                            QStringLiteral(": ") +
                                                            QString::fromStdString(why));
        for (std::optional<QString>& answer : piece.answers)
            answers.push_back(std::move(answer));
        if (piece.halted)
            break;
    }
    answers.resize(list->size());
    co_return answers;
}

} // namespace

std::optional<QString> firstARecord(const QByteArray& answer) {
    // One answer per server, 20,000 at a heavy first start: read with a kept parser instead of a
    // QJsonDocument each.
    thread_local simdjson::dom::parser kept;
    // An answer larger than a DNS message can be is read by a parser that goes with it.
    simdjson::dom::parser own;
    simdjson::dom::parser& parser = answer.size() <= kKeptParserBytes ? kept : own;
    simdjson::dom::element root;
    if (parser.parse(answer.constData(), static_cast<std::size_t>(answer.size())).get(root) !=
        simdjson::SUCCESS)
        return std::nullopt;
    simdjson::dom::object object;
    simdjson::dom::array records;
    if (root.get(object) != simdjson::SUCCESS || object["Answer"].get(records) != simdjson::SUCCESS)
        return std::nullopt;
    for (const simdjson::dom::element r : records) {
        simdjson::dom::object record;
        std::string_view data;
        double type = 0;
        if (r.get(record) != simdjson::SUCCESS || record["type"].get(type) != simdjson::SUCCESS ||
            record["data"].get(data) != simdjson::SUCCESS || type != kTypeA)
            continue;
        // inet_pton stops at a NUL: "198.51.100.4\0junk" would pass as an address with its junk.
        if (data.find('\0') != std::string_view::npos || data.size() > kLongestIPv4)
            continue;
        char text[kLongestIPv4 + 1] = {};
        data.copy(text, data.size());
        in_addr address{};
        if (::inet_pton(AF_INET, text, &address) == 1)
            return QString::fromLatin1(data.data(), static_cast<qsizetype>(data.size()));
    }
    return std::nullopt;
}

DnsResolver coreDnsResolver(const api::ClashAPIClient& like) {
    auto client = std::make_shared<api::ClashAPIClient>(
        api::trayClientSettings(like.socketPath(), like.secret(), kDnsQueryTimeout));
    return [client](std::vector<QString> hosts) { return resolveAll(client->state(), std::move(hosts)); };
}

} // namespace tarnwick::stats
