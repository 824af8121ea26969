#pragma once
// Resolving proxy server names through the core's own DNS ("/dns/query"), over the project's
// control-API client with a short time-out.

#include "menubar/api/TrayOperations.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::stats {

// Host names to one IPv4 address each, or none, in the order given, asked one after the other;
// never throws.
using DnsResolver =
    std::function<QCoro::Task<std::vector<std::optional<QString>>>(std::vector<QString> hosts)>;

// How long one DNS query over the control socket may take.
inline constexpr std::chrono::milliseconds kDnsQueryTimeout{5000};

// The first A record's address of a "/dns/query" answer; none when the answer holds no A
// record whose data is an IPv4 address (a CNAME first is skipped, never taken for an address).
std::optional<QString> firstARecord(const QByteArray& answer);

// Asks GET "/dns/query?name=<host>&type=A" for each host on a client of its own (same socket and
// secret as `like`, time-out kDnsQueryTimeout); the host travels as one encoded query value. The
// queries run on the client's worker in pieces of about kDnsPieceTime, each answer read there (a
// profile of 20,000 servers paid a hop between threads for each of them), one after the other
// over a connection kept for the piece.
inline constexpr std::chrono::milliseconds kDnsPieceTime{20};
DnsResolver coreDnsResolver(const api::ClashAPIClient& like);

} // namespace tarnwick::stats
