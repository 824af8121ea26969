/*
 * Runs one fakecore process per proxy count on demand and hands out the control-API replies
 * captured from it. The first request for a count generates a profile, starts the process,
 * triggers delay tests and then fetches the replies over its socket; later requests return the
 * stored replies without asking the process again. The running cores sit in one function-local
 * map, so a returned reference lasts until that map is cleared.
 */
#include "bench/api/FakeCoreReplies.h"

#include "tools/fakecore/FakeCoreProcess.h"
#include "tools/fakecore/RawHttpClient.h"

#include <QTemporaryDir>

#include <map>
#include <memory>
#include <stdexcept>

namespace tarnwick::bench {

namespace {

constexpr int kGroups = 100;
constexpr int kMembersPerProxy = 20; // 5,000 proxies: 100 groups of 1,000
constexpr int kConnections = 10000;
constexpr int kTestedGroups = 8;

// Index 7 gives "JP-0007". The padding does not truncate, so a five-digit index just yields a
// longer name that is still unique.
QByteArray proxyName(int i) {
    static const char* const regions[] = {"HK", "JP", "SG", "US", "TW", "DE"};
    return QByteArray(regions[i % 6]) + "-" + QByteArray::number(i).rightJustified(4, '0');
}

QByteArray profile(int proxies) {
    const int memberships = proxies * kMembersPerProxy;
    QByteArray yaml = "mixed-port: 0\nproxies:\n";
    for (int i = 0; i < proxies; ++i) {
        yaml += "  - {name: " + proxyName(i) + ", type: ss, server: 10.0." + QByteArray::number(i / 250) +
                "." + QByteArray::number(i % 250) + ", port: 443, cipher: aes-128-gcm, password: x}\n";
    }
    yaml += "proxy-groups:\n";
    for (int g = 0; g < kGroups; ++g) {
        // At 5,000 proxies group 1 lists indexes 37, 42 and so on up to 4997, then wraps to 2 and
        // ends at 32. A stride of 5 over a fifth of the proxies makes exactly one lap; a larger
        // kMembersPerProxy would repeat names within a group.
        QByteArray members;
        for (int m = 0; m < memberships / kGroups; ++m) {
            // Distinct members per group, as a profile lists them.
            members += (m ? ", " : "") + proxyName((g * 37 + m * 5) % proxies);
        }
        yaml += "  - {name: \"Group " + QByteArray::number(g) +
                "\", type: " + (g % 2 ? "url-test" : "select") + ", proxies: [" + members + "]}\n";
    }
    yaml += "rules:\n  - MATCH,Group 0\n";
    return yaml;
}

QByteArray fetch(const std::string& socket, const char* target) {
    const fakecore::RawReply reply = fakecore::RawHttpClient::request(socket, "GET", target);
    if (reply.status != 200)
        throw std::runtime_error(std::string("GET ") + target + " failed: " + reply.statusLine);
    return QByteArray::fromStdString(reply.body);
}

struct Running {
    // Declared before the process because members are destroyed in reverse order: the process goes
    // first, then the directory it was given.
    QTemporaryDir dir;
    std::unique_ptr<fakecore::FakeCoreProcess> process;
    CoreReplies replies;
};

std::map<int, std::unique_ptr<Running>>& running() {
    static std::map<int, std::unique_ptr<Running>> cores; // by proxy count
    return cores;
}

} // namespace

const CoreReplies& coreReplies(int proxies) {
    std::unique_ptr<Running>& r = running()[proxies];
    if (!r) {
        r = std::make_unique<Running>();
        r->process = std::make_unique<fakecore::FakeCoreProcess>(r->dir.path());
        fakecore::FakeCoreOptions options;
        options.configText = profile(proxies);
        options.requestLog = false;
        options.environment = {{"FAKECORE_CONNECTIONS", QString::number(kConnections)},
                               {"FAKECORE_TICK_MS", "60000"}};
        options.startTimeout = std::chrono::seconds(60);
        r->process->start(options);
        const std::string socket = r->process->socketPath().toStdString();
        // Delay tests give most proxies a history, as a running core's URL tests do.
        for (int g = 1; g < 2 * kTestedGroups; g += 2) {
            // The loop visits groups 1, 3 and so on to 15, which the profile made url-test; the
            // space in the name must be percent-encoded.
            const std::string target = "/group/Group%20" + std::to_string(g) +
                                       "/delay?url=https://www.gstatic.com/generate_204&timeout=5000";
            fetch(socket, target.c_str());
        }
        // The order must match the fields of CoreReplies: three share a type, so a swap would
        // still compile.
        r->replies = {r->process->socketPath(), fetch(socket, "/group"), fetch(socket, "/proxies"),
                      fetch(socket, "/connections")};
    }
    return r->replies;
}

void stopCore() {
    running().clear();
}

} // namespace tarnwick::bench
