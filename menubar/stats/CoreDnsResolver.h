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

namespace tarnwick::stats {

// A host name to one IPv4 address, or none; never throws.
using DnsResolver = std::function<QCoro::Task<std::optional<QString>>(QString host)>;

// How long one DNS query over the control socket may take.
inline constexpr std::chrono::milliseconds kDnsQueryTimeout{5000};

// The first A record's address of a "/dns/query" answer; none when the answer holds no A
// record whose data is an IPv4 address (a CNAME first is skipped, never taken for an address).
std::optional<QString> firstARecord(const QByteArray& answer);

// Asks GET "/dns/query?name=<host>&type=A" on a client of its own (same socket and secret as
// `like`, time-out kDnsQueryTimeout); the host travels as one encoded query value.
DnsResolver coreDnsResolver(const api::ClashAPIClient& like);

} // namespace tarnwick::stats
