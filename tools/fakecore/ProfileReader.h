#pragma once
// Reads and checks a Clash-format profile the way the core does, failing with the core's messages.

#include "tools/fakecore/Profile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fakecore {

struct ProfileContext {
    std::string homeDir;    // absolute; provider files must lie inside it
    std::uint64_t seed = 1; // for simulated provider contents
    int simulatedProviderNodes = 3;
};

struct LoadedProfile {
    Profile profile;
    // Problems the core logs and survives (a provider file that cannot be read, …).
    std::vector<std::string> warnings;
};

// Throws FakeCoreError(BadProfile) whose text is the core's error message for the profile:
// "yaml: line 3: …", "proxy group[0]: G: 'x' not found", "rules[2] [MATCH,Foo] error: …".
LoadedProfile readProfile(std::string_view yaml, const ProfileContext& context);

// The core's type text for a proxy "type:" ("ss" -> "Shadowsocks"); empty when unknown.
std::string proxyTypeName(std::string_view configType);
// The core's type text for a rule keyword ("DOMAIN-SUFFIX" -> "DomainSuffix"); empty when unknown.
std::string ruleTypeName(std::string_view keyword);

} // namespace tarnwick::fakecore
