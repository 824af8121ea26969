#include "bench/api/FakeCoreReplies.h"

#include "tools/fakecore/FakeCoreProcess.h"
#include "tools/fakecore/RawHttpClient.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace tarnwick::bench {

namespace {

constexpr int kProxies = 5000;
constexpr int kGroups = 100;
constexpr int kMemberships = 100000;
constexpr int kConnections = 10000;
constexpr int kTestedGroups = 8;

QByteArray proxyName(int i) {
    static const char* const regions[] = {"HK", "JP", "SG", "US", "TW", "DE"};
    return QByteArray(regions[i % 6]) + "-" + QByteArray::number(i).rightJustified(4, '0');
}

QByteArray profile() {
    QRandomGenerator rng(42);
    QByteArray yaml = "mixed-port: 0\nproxies:\n";
    for (int i = 0; i < kProxies; ++i) {
        yaml += "  - {name: " + proxyName(i) + ", type: ss, server: 10.0." + QByteArray::number(i / 250) +
                "." + QByteArray::number(i % 250) + ", port: 443, cipher: aes-128-gcm, password: x}\n";
    }
    yaml += "proxy-groups:\n";
    for (int g = 0; g < kGroups; ++g) {
        QByteArray members;
        for (int m = 0; m < kMemberships / kGroups; ++m) {
            // Distinct members per group, as a profile lists them.
            members += (m ? ", " : "") + proxyName((g * 37 + m * 5) % kProxies);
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
    QTemporaryDir dir;
    std::unique_ptr<fakecore::FakeCoreProcess> process;
    CoreReplies replies;
};

std::unique_ptr<Running>& running() {
    static std::unique_ptr<Running> core;
    return core;
}

} // namespace

const CoreReplies& coreReplies() {
    std::unique_ptr<Running>& r = running();
    if (!r) {
        r = std::make_unique<Running>();
        r->process = std::make_unique<fakecore::FakeCoreProcess>(r->dir.path());
        fakecore::FakeCoreOptions options;
        options.configText = profile();
        options.requestLog = false;
        options.environment = {{"FAKECORE_CONNECTIONS", QString::number(kConnections)},
                               {"FAKECORE_TICK_MS", "60000"}};
        options.startTimeout = std::chrono::seconds(60);
        r->process->start(options);
        const std::string socket = r->process->socketPath().toStdString();
        // Delay tests give most proxies a history, as a running core's URL tests do.
        for (int g = 1; g < 2 * kTestedGroups; g += 2) {
            const std::string target = "/group/Group%20" + std::to_string(g) +
                                       "/delay?url=https://www.gstatic.com/generate_204&timeout=5000";
            fetch(socket, target.c_str());
        }
        r->replies = {r->process->socketPath(), fetch(socket, "/group"), fetch(socket, "/proxies"),
                      fetch(socket, "/connections")};
    }
    return r->replies;
}

void stopCore() {
    running().reset();
}

} // namespace tarnwick::bench
