#pragma once
// What a profile may not decide in the runtime configuration: who controls the core and whether
// its inbounds reach beyond this machine. A profile or subscription is outside input; the app's
// own controller (the socket and 127.0.0.1:9090 with the user's secret) stays the only one.

#include "common/yaml/Node.h"

#include <QString>
#include <QStringList>

#include <array>
#include <string_view>

namespace tarnwick::profiles {

// Controllers besides the app's own; never written into the runtime configuration.
inline constexpr std::array<const char*, 4> kForeignControllerKeys = {
    "external-controller-tls", "external-controller-unix", "external-controller-pipe", "external-doh-server"};

// The address a listener is bound to while "Allow LAN" is off.
inline constexpr const char* kLoopbackListen = "127.0.0.1";

// True for an IPv4 address in 127.0.0.0/8, "::1" or an IPv4-mapped loopback address, written
// as an address (no host name, port or zone).
bool isLoopbackAddress(std::string_view text);

// Applied to the tree after the managed keys are written: "<<" at the top is resolved first (the
// core merges it, so it could carry the keys below); an empty or null "secret" (or one that is no
// text) becomes `appSecret`; the foreign controller keys go; unless `allowLan`, each listener
// whose "listen" is missing or not a loopback address is bound to kLoopbackListen. Returns one
// line per change, for the log. Throws yaml::YamlError for a "<<" the core refuses.
QStringList keepCoreControl(yaml::Node& root, const QString& appSecret, bool allowLan);

// Logs each change (WARN, "Config") with the profile's name.
void logCoreControlChanges(const QString& profileName, const QStringList& changes);

} // namespace tarnwick::profiles
