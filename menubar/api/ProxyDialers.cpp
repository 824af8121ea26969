#include "menubar/api/ProxyDialers.h"

namespace tarnwick::api {

ProxyDialers ProxyDialers::of(const ProxiesResponse& proxies) {
    ProxyDialers out;
    out.names.reserve(proxies.proxies.size());
    for (auto it = proxies.proxies.cbegin(); it != proxies.proxies.cend(); ++it) {
        out.names.insert(it.key());
        if (it->dialerProxy && !it->dialerProxy->isEmpty())
            out.dialed.insert(it.key());
    }
    return out;
}

} // namespace tarnwick::api
