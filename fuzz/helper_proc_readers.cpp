// What the helper reads besides requests: a requesting process's /proc "status" (its real uid)
// and "environ" (the desktop session it passes on to programs it starts), the users file, and
// resolvectl's listing of DNS servers. Each reads the whole input.
#include "fuzz/support/FuzzSupport.h"
#include "helper/DnsCommands.h"
#include "helper/PeerCheck.h"
#include "helper/UserContext.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    if (const std::optional<uid_t> uid = helper::realUidOfStatus(input)) {
        // The uid is the number written there, never a part of it.
        const std::string line = input.substr(input.find("\nUid:") + 5);
        errno = 0;
        const unsigned long long written = std::strtoull(line.c_str(), nullptr, 10);
        fuzz::require(errno == 0 && written == *uid, "the real uid is the number written");
    }

    for (const auto& [key, value] : helper::sessionFromEnviron(input)) {
        fuzz::require(std::find(std::begin(helper::kSessionVariables), std::end(helper::kSessionVariables),
                                key) != std::end(helper::kSessionVariables),
                      "only the session's variables are kept");
        fuzz::require(!value.empty() &&
                          std::none_of(value.begin(), value.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
                      "no control character reaches a program's environment");
    }

    const helper::AllowedUsers allowed = helper::parseAllowedUsers(input);
    for (uid_t uid : allowed.uids)
        fuzz::require(uid != static_cast<uid_t>(-1), "\"no user\" is never allowed");
    helper::isPeerAllowed(helper::PeerCredentials{1, 1000, 1000}, allowed);

    helper::DnsCommands::parseLinkServers(input);
    return 0;
}
