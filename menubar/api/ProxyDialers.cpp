/*
 * Reduces the core's proxy list to two sets of names, either from an already decoded map or
 * straight from the reply's bytes.
 */
#include "menubar/api/ProxyDialers.h"

#include "common/coreapi/FastJsonReader.h"

namespace tarnwick::api {

ProxyDialers ProxyDialers::of(const ProxiesResponse& proxies) {
    ProxyDialers out;
    // Map keys are unique, so this is the final size, and no earlier entry has to be undone as in
    // fromJson.
    out.names.reserve(proxies.proxies.size());
    for (auto it = proxies.proxies.cbegin(); it != proxies.proxies.cend(); ++it) {
        out.names.insert(it.key());
        if (it->dialerProxy && !it->dialerProxy->isEmpty())
            out.dialed.insert(it.key());
    }
    return out;
}

ProxyDialers ProxyDialers::fromJson(const QByteArray& bytes) {
    return fastjson::decodeRecord(bytes, QStringLiteral("ProxiesResponse"), [](fastjson::ObjectReader& r) {
        ProxyDialers out;
        // Each node is decoded and checked in full, but only its name is kept. The callback may
        // hold out by reference because it runs before out is returned.
        r.requiredRecordEach("proxies", &ProxyNode::decode,
                             [&out](const QString& name, const ProxyNode& node) {
                                 out.names.insert(name);
                                 // A key listed twice counts as its last entry, as in the decoded map.
                                 if (node.dialerProxy && !node.dialerProxy->isEmpty())
                                     out.dialed.insert(name);
                                 else
                                     out.dialed.remove(name);
                             });
        return out;
    });
}

} // namespace tarnwick::api
