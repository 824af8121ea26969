#pragma once
// The shell command that points a terminal's proxy variables at the core's mixed port, and the
// address the "external" variant uses.

#include <QString>

#include <optional>

namespace tarnwick::shell {

inline const QString kLoopbackHost = QStringLiteral("127.0.0.1");

// "export https_proxy=http://H:P;export http_proxy=http://H:P;export all_proxy=socks5://H:P"
QString proxyExportCommand(const QString& host, int port);

// The first IPv4 address of the first physical interface that is up and running, in the
// system's order (loopback, tunnels, bridges and other virtual devices are skipped); none when
// there is no such interface.
std::optional<QString> primaryIPv4Address();

} // namespace tarnwick::shell
