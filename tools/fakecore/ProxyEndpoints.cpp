// The /proxies and /group endpoints: listing, selection, pins and delay tests.
#include "tools/fakecore/ControlApi.h"
#include "tools/fakecore/GoTime.h"

#include "tools/fakecore/GoJson.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

namespace tarnwick::fakecore {

namespace {

// strconv.ParseInt(text, 10, bits).
std::optional<std::int64_t> parseSigned(const std::string& text, int bits) {
    std::string_view t(text);
    // std::from_chars takes a minus sign but no plus sign, so the plus is removed first.
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be used up: "100ms" stops at the "m" and is refused, as is an empty
    // text.
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size())
        return std::nullopt;
    // For 16 bits the limit is 32768, so 32767 and -32768 pass and 32768 does not. The shift stays
    // defined for bits from 1 to 63.
    const std::int64_t limit = std::int64_t{1} << (bits - 1);
    if (v >= limit || v < -limit)
        return std::nullopt;
    return v;
}

} // namespace

// Dispatches on the number of path segments: 1 is the listing, 2 one proxy to show, select or
// unpin, 3 its delay test. Until the state is loaded, every name is not found.
Reply ControlApi::proxies(Call& call) {
    const auto& s = call.segments;
    const std::string& m = call.method();
    CoreState& state = host_.state();
    if (s.size() == 1) {
        if (m != "GET")
            return methodNotAllowed("GET");
        return Reply::json(proxiesJson(state, renderOptions()));
    }
    const auto name = percentDecode(s[1]);
    if (!name)
        return bodyInvalid();
    ProxyEntry* proxy = state.loaded() ? state.find(*name) : nullptr;
    if (!proxy)
        return resourceNotFound();
    if (s.size() == 2) {
        if (m == "GET")
            return Reply::json(proxyJson(state, *proxy, renderOptions()));
        if (m == "PUT") {
            QJsonParseError err{};
            const QJsonDocument doc =
                QJsonDocument::fromJson(QByteArray::fromStdString(call.request.body), &err);
            if (err.error != QJsonParseError::NoError || !doc.isObject())
                return bodyInvalid();
            const QJsonValue member = doc.object().value(QLatin1String("name"));
            // A missing or null name passes and reaches select() as an empty string; a value of
            // another type, such as a number, is refused here.
            if (!member.isUndefined() && !member.isNull() && !member.isString())
                return bodyInvalid();
            switch (state.select(*name, member.toString().toStdString())) {
            case CoreState::SelectResult::Ok:
                return Reply::noContent();
            case CoreState::SelectResult::NotSelectable:
                return Reply::error(400, "Must be a Selector");
            case CoreState::SelectResult::NotMember:
                return Reply::error(400, "Selector update error: proxy not exist");
            }
        }
        // Here a failed unpin is an error for the client, while the group delay test in groups()
        // ignores it.
        if (m == "DELETE")
            return state.unpin(*name) ? Reply::noContent() : bodyInvalid();
        return methodNotAllowed("GET, PUT, DELETE");
    }
    if (s.size() == 3 && s[2] == "delay") {
        if (m != "GET")
            return methodNotAllowed("GET");
        return proxyDelay(*name, call);
    }
    return notFound();
}

// Tests one proxy for both /proxies and the provider health check of a single proxy. A missing
// timeout becomes an empty text, which parseSigned refuses, so the parameter is required; a
// missing url is passed on as an empty string.
Reply ControlApi::proxyDelay(const std::string& name, Call& call) {
    // The 16-bit range caps the time-out at 32767 ms; the group test below accepts 32 bits.
    const auto timeout = parseSigned(call.query.get("timeout").value_or(""), 16);
    const auto expected = ExpectedStatus::parse(call.query.get("expected").value_or(""));
    if (!timeout || !expected)
        return bodyInvalid();
    const std::string url = call.query.get("url").value_or("");
    const DelayOutcome outcome = delays_.test(name, url, static_cast<int>(*timeout));
    CoreState* state = &host_.state();
    // Builds the hook for a given result. The time stamp is taken when the hook runs, not when the
    // test is computed, and the name and URL are copied because the request may be gone by then.
    const auto record = [state, name, url](int delay, bool expectedOk) {
        return [state, name, url, delay, expectedOk] {
            state->recordDelay(name, url, delay, expectedOk, nowRfc3339Nano());
        };
    };
    Reply reply;
    switch (outcome.kind) {
    case DelayOutcome::Kind::Ok: {
        JsonWriter w;
        w.beginObject().field("delay", outcome.delay).endObject();
        reply = Reply::json(w.finish());
        // A reply with an unexpected status still gives the client its delay; only the recorded
        // entry is marked as not ok.
        reply.beforeSend = record(outcome.delay, expected->accepts(outcome.status));
        break;
    }
    case DelayOutcome::Kind::Timeout:
        reply = Reply::error(504, "Timeout");
        reply.beforeSend = record(0, false);
        break;
    case DelayOutcome::Kind::Failed:
        reply = Reply::error(503, "An error occurred in the delay test");
        reply.beforeSend = record(0, false);
        break;
    }
    // Set after the switch because each case assigns a whole new reply, which would drop an
    // earlier value.
    reply.delayMs = outcome.waitMs;
    return reply;
}

Reply ControlApi::groups(Call& call) {
    const auto& s = call.segments;
    const std::string& m = call.method();
    CoreState& state = host_.state();
    if (s.size() == 1) {
        if (m != "GET")
            return methodNotAllowed("GET");
        // Mixing requests_ into the seed lets the listing vary as that member changes, yet the
        // same seed and the same requests_ give the same input again.
        return Reply::json(
            groupsJson(state, renderOptions(), host_.behaviour().seed ^ (requests_ * 0x9E37ull)));
    }
    const auto name = percentDecode(s[1]);
    if (!name)
        return bodyInvalid();
    ProxyEntry* group = state.loaded() ? state.find(*name) : nullptr;
    // A plain proxy is treated like an unknown name, since only entries with group data belong to
    // this endpoint.
    if (!group || !group->group)
        return resourceNotFound();
    if (s.size() == 2) {
        if (m != "GET")
            return methodNotAllowed("GET");
        return Reply::json(proxyJson(state, *group, renderOptions()));
    }
    if (s.size() != 3 || s[2] != "delay")
        return notFound();
    if (m != "GET")
        return methodNotAllowed("GET");

    const auto timeout = parseSigned(call.query.get("timeout").value_or(""), 32);
    const auto expected = ExpectedStatus::parse(call.query.get("expected").value_or(""));
    if (!timeout || !expected)
        return bodyInvalid();
    const std::string url = call.query.get("url").value_or("");
    // Comes after the parameter checks, so a refused request leaves the pin alone. The result is
    // ignored because a group without a pin can be tested too.
    state.unpin(*name);

    struct Result {
        std::string member;
        int delay;
        bool expectedOk;
    };
    std::vector<Result> results;
    // The map sorts the reply by member name and holds a name once, even if the group lists it
    // twice.
    std::map<std::string, int> answered;
    int wait = 0;
    for (const auto& member : group->all) {
        const DelayOutcome outcome = delays_.test(member, url, static_cast<int>(*timeout));
        // The longest single wait counts, as if the members were tested in parallel.
        wait = std::max(wait, outcome.waitMs);
        const bool ok = outcome.kind == DelayOutcome::Kind::Ok;
        // A member that answers with an unexpected status keeps its delay in the recorded results
        // but is left out of the reply. With delays of 40 (expected) and 70 (unexpected), the
        // client sees only the 40.
        const bool expectedOk = ok && expected->accepts(outcome.status);
        results.push_back({member, ok ? outcome.delay : 0, expectedOk});
        if (expectedOk)
            answered[member] = outcome.delay;
    }
    Reply reply;
    // Also the outcome for a group without members, as nothing was tested.
    if (answered.empty()) {
        reply = Reply::error(504, "get delay: all proxies timeout");
    } else {
        JsonWriter w;
        w.beginObject();
        for (const auto& [member, delay] : answered)
            w.field(member, delay);
        w.endObject();
        reply = Reply::json(w.finish());
    }
    // Must follow both branches above, because each replaces the reply object.
    reply.delayMs = wait;
    // Records all members, including the failed ones with delay 0, under one common time stamp.
    // The vector and URL are copied since they are locals of this call.
    reply.beforeSend = [state = &state, results, url] {
        const std::string when = nowRfc3339Nano();
        for (const auto& r : results)
            state->recordDelay(r.member, url, r.delay, r.expectedOk, when);
    };
    return reply;
}

} // namespace tarnwick::fakecore
