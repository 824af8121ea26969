#pragma once
// The control API router and its endpoints, answering as the core does.

#include "tools/fakecore/CoreHost.h"
#include "tools/fakecore/DelayTester.h"
#include "tools/fakecore/HttpSession.h"
#include "tools/fakecore/PathCodec.h"
#include "tools/fakecore/StateJson.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::fakecore {

class ControlApi : public RequestHandler {
public:
    // `secret` is checked only when FAKECORE_CHECK_SECRET asks for it (the real core never
    // checks on its Unix socket).
    ControlApi(CoreHost& host, std::string secret);

    Reply handle(const HttpRequest& request) override;

private:
    struct Call {
        const HttpRequest& request;
        std::vector<std::string> segments;
        QueryItems query;
        const std::string& method() const { return request.method; }
    };

    Reply route(Call& call);

    // Endpoint groups, one file each.
    Reply configs(Call& call);
    Reply proxies(Call& call);
    Reply groups(Call& call);
    Reply proxyDelay(const std::string& name, Call& call);
    Reply proxyProviders(Call& call);
    Reply ruleProviders(Call& call);
    Reply rules(Call& call);
    Reply connections(Call& call);
    Reply traffic(Call& call);
    Reply memory(Call& call);
    Reply logs(Call& call);
    Reply dnsQuery(Call& call);

    RenderOptions renderOptions() const { return {host_.behaviour().laterShape}; }
    static Reply notFound();
    static Reply methodNotAllowed(const std::string& allow);
    static Reply resourceNotFound();
    static Reply bodyInvalid();

    CoreHost& host_;
    std::string secret_;
    DelayTester delays_;
    std::uint64_t requests_ = 0;
};

} // namespace tarnwick::fakecore
