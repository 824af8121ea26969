/*
 * Answers control requests: handle applies the checks that come before routing, splits the path
 * and passes a Call to route, which picks the endpoint by its segments. The endpoints read and
 * change the core through CoreHost and return a Reply, so little state is kept here: the secret, a
 * request count and the delay tester.
 */
#include "tools/fakecore/ControlApi.h"

#include "tools/fakecore/GoJson.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick::fakecore {

namespace {
// Compares without stopping at the first difference, so timing tells nothing about the secret.
bool sameSecret(std::string_view given, std::string_view expected) {
    // An empty expected text matches nothing, and stopping here also keeps the modulo below from
    // dividing by zero.
    if (expected.empty())
        return false;
    // A length mismatch already decides the result, yet the loop still runs over the whole input;
    // the modulo keeps the index inside the expected text when the input is longer.
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
    return diff == 0;
}
} // namespace

// The host is held by reference and its state also feeds the delay tester, so it must outlive this
// object.
ControlApi::ControlApi(CoreHost& host, std::string secret)
    : host_(host)
    , secret_(std::move(secret))
    , delays_(host.state(), host.behaviour()) {}

Reply ControlApi::notFound() {
    return Reply::text(404, "404 page not found\n");
}

Reply ControlApi::methodNotAllowed(const std::string& allow) {
    Reply r;
    r.status = 405;
    r.headers.push_back({"Allow", allow});
    return r;
}

Reply ControlApi::resourceNotFound() {
    return Reply::error(404, "Resource not found");
}

Reply ControlApi::bodyInvalid() {
    return Reply::error(400, "Body invalid");
}

// The order decides which answer wins: a wrong secret gives 401 even on a path with a fixed
// status, and a fixed status is given even for a path that routingPath would refuse.
Reply ControlApi::handle(const HttpRequest& request) {
    ++requests_;
    const Behaviour& b = host_.behaviour();
    if (b.checkSecret && !secret_.empty()) {
        const auto auth = request.header("Authorization");
        if (!auth || !sameSecret(*auth, "Bearer " + secret_))
            return Reply::error(401, "Unauthorized");
    }
    const std::string rawPath(request.path());
    if (auto it = b.fixedStatus.find(rawPath); it != b.fixedStatus.end()) {
        if (it->second == 204 || it->second == 304)
            return Reply::noContent();
        Reply r = Reply::error(it->second, statusText(it->second));
        r.status = it->second;
        return r;
    }
    const auto routing = routingPath(rawPath);
    if (!routing) {
        Reply r = Reply::text(400, "400 Bad Request");
        r.close = true;
        return r;
    }
    Call call{request, pathSegments(*routing), QueryItems::parse(request.query())};
    return route(call);
}

// Where the segment count is capped here, a longer path falls through to 404, as "/configs/x"
// does. Paths under proxies, group and the two provider kinds go on at any depth, so their
// handlers have to settle the rest.
Reply ControlApi::route(Call& call) {
    const auto& s = call.segments;
    const std::string& m = call.method();
    if (s.empty()) {
        if (m != "GET")
            return methodNotAllowed("GET");
        JsonWriter w;
        w.beginObject().field("hello", "mihomo").endObject();
        return Reply::json(w.finish());
    }
    const std::string& first = s.front();
    if (first == "version" && s.size() == 1) {
        if (m != "GET")
            return methodNotAllowed("GET");
        JsonWriter w;
        w.beginObject().field("meta", true).field("version", host_.behaviour().version).endObject();
        return Reply::json(w.finish());
    }
    if (first == "configs" && s.size() == 1)
        return configs(call);
    if (first == "proxies")
        return proxies(call);
    if (first == "group")
        return groups(call);
    if (first == "providers" && s.size() >= 2 && s[1] == "proxies")
        return proxyProviders(call);
    if (first == "providers" && s.size() >= 2 && s[1] == "rules")
        return ruleProviders(call);
    if (first == "rules" && s.size() == 1)
        return rules(call);
    if (first == "connections" && s.size() <= 2)
        return connections(call);
    if (first == "traffic" && s.size() == 1)
        return traffic(call);
    if (first == "memory" && s.size() == 1)
        return memory(call);
    if (first == "logs" && s.size() == 1)
        return logs(call);
    if (first == "cache" && s.size() == 3 && s[1] == "fakeip" && s[2] == "flush") {
        if (m != "POST")
            return methodNotAllowed("POST");
        host_.logger().debug("[FakeIP] pool flushed");
        return Reply::noContent();
    }
    if (first == "dns" && s.size() == 2 && s[1] == "query")
        return dnsQuery(call);
    return notFound();
}

Reply ControlApi::configs(Call& call) {
    const std::string& m = call.method();
    if (m == "GET") {
        const GeneralConfig defaults;
        // Until a profile is loaded, default settings are shown instead of the host's.
        const GeneralConfig& shown = host_.state().loaded() ? host_.general() : defaults;
        return Reply::json(generalConfigJson(shown, host_.runningPorts(), host_.behaviour().version));
    }
    if (m == "PATCH") {
        // The patch works on a copy, so a refused body leaves the running settings as they were.
        GeneralConfig next = host_.general();
        const QByteArray body = QByteArray::fromStdString(call.request.body);
        if (!applyConfigPatch(body, next))
            return bodyInvalid();
        host_.applyGeneral(next);
        return Reply::noContent();
    }
    if (m == "PUT") {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(call.request.body), &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject())
            return bodyInvalid();
        const QJsonObject o = doc.object();
        const QJsonValue path = o.value(QLatin1String("path"));
        const QJsonValue payload = o.value(QLatin1String("payload"));
        // Missing and null both pass and become empty strings in the reload call, while a number
        // or an object is refused with 400.
        if ((!path.isUndefined() && !path.isNull() && !path.isString()) ||
            (!payload.isUndefined() && !payload.isNull() && !payload.isString()))
            return bodyInvalid();
        // Only the exact text "true" forces; "force=1" does not.
        const bool force = call.query.get("force").value_or("") == "true";
        const ReloadResult result =
            host_.reload(path.toString().toStdString(), payload.toString().toStdString(), force);
        if (result.status == 204)
            return Reply::noContent();
        return Reply::error(result.status, result.message);
    }
    return methodNotAllowed("GET, PATCH, PUT");
}

} // namespace tarnwick::fakecore
