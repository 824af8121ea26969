/*
 * Starts a fakecore process for a test and sends it HTTP requests over its Unix socket. A test
 * calls startCore first, because core is null until then and the request helpers dereference it.
 * Requests go through call to the socket of the current process, and getJson adds a status check
 * and JSON parsing on top.
 */
#pragma once
// One fakecore per test, in the test's temporary folder, with raw HTTP helpers.

#include "tools/fakecore/FakeCoreProcess.h"
#include "tools/fakecore/RawHttpClient.h"

#include "tests/support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <memory>

namespace tarnwick::fakecore::test {

// A small profile with every kind of group the clients meet.
inline const QByteArray kProfile = R"(mixed-port: 0
mode: rule
log-level: info
dns:
  enable: true
  nameserver: [223.5.5.5]
hosts:
  fixed.example: 203.0.113.7
proxies:
  - {name: hk-01, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: x, udp: true}
  - {name: jp-01, type: vmess, server: jp.example.com, port: 443, uuid: x}
  - {name: "香港 02", type: trojan, server: 5.6.7.8, port: 443, password: x}
  - {name: "a/b", type: http, server: 9.9.9.9, port: 8080}
proxy-groups:
  - {name: Proxy, type: select, proxies: [Auto, hk-01, jp-01, "香港 02", "a/b", DIRECT], icon: "https://icons.example/p.png"}
  - {name: Auto, type: url-test, proxies: [hk-01, jp-01], url: "https://www.gstatic.com/generate_204", interval: 300}
  - {name: Backup, type: fallback, proxies: [jp-01, hk-01]}
  - {name: Balance, type: load-balance, proxies: [hk-01, jp-01], hidden: true}
rule-providers:
  ads: {type: inline, behavior: domain, payload: [ads.example, +.track.example]}
rules:
  - DOMAIN-SUFFIX,google.com,Proxy
  - RULE-SET,ads,REJECT
  - DOMAIN-KEYWORD,github,Auto
  - GEOIP,CN,DIRECT
  - MATCH,Proxy
)";

class FakeCoreFixture : public ::testing::Test {
protected:
    // Packs the configuration and environment into options and leaves the rest at their defaults;
    // a test that needs another option passes FakeCoreOptions itself.
    void startCore(const QByteArray& config = kProfile, const QMap<QString, QString>& env = {}) {
        FakeCoreOptions options;
        options.configText = config;
        options.environment = env;
        startCore(options);
    }

    // A second call replaces the first process: the assignment destroys the old object before the
    // new one starts in the same "core" path.
    void startCore(const FakeCoreOptions& options) {
        core = std::make_unique<FakeCoreProcess>(dir.filePath("core"));
        core->start(options);
    }

    std::string socket() const { return core->socketPath().toStdString(); }

    RawReply call(std::string_view method, std::string_view target, std::string_view body = {},
                  const RawHttpClient::Headers& headers = {}) {
        return RawHttpClient::request(socket(), method, target, body, headers);
    }
    RawReply get(std::string_view target) { return call("GET", target); }

    // A parse error fails the test without stopping it. Valid JSON that is not an object, such as
    // an array, gives an empty object with no failure.
    static QJsonObject json(const RawReply& reply) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body), &err);
        EXPECT_EQ(err.error, QJsonParseError::NoError) << reply.body;
        return doc.object();
    }
    QJsonObject getJson(std::string_view target) {
        const RawReply r = get(target);
        EXPECT_EQ(r.status, 200) << target << ": " << r.body;
        return json(r);
    }
    // The "message" of a JSON error reply.
    static std::string message(const RawReply& reply) {
        // A missing or non-string "message" gives an empty string.
        return json(reply).value("message").toString().toStdString();
    }

    ::tarnwick::test::TempDir dir;
    // Declared after dir, so it is destroyed first, while the folder still exists.
    std::unique_ptr<FakeCoreProcess> core;
};

} // namespace tarnwick::fakecore::test
