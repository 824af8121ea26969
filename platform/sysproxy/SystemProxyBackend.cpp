#include "platform/sysproxy/SystemProxyBackend.h"

namespace tarnwick::platform {

QString proxyStateMessage(bool enabled) {
    return proxytext::kStatePrefix + (enabled ? proxytext::kStateOn : proxytext::kStateOff);
}

SystemProxyResult NoSystemProxyBackend::applySystemProxySettings(bool enabled, const QString&, int,
                                                                 const QStringList&) {
    return {true, enabled ? proxytext::kEnabled : proxytext::kDisabled};
}

ProxyExceptionsResult NoSystemProxyBackend::readSystemProxyExceptions() {
    return {QStringList{}, QString()};
}

ProxyEnabledResult NoSystemProxyBackend::readSystemProxyEnabled() {
    return {false, proxyStateMessage(false)};
}

SystemProxyResult UnavailableProxyBackend::applySystemProxySettings(bool, const QString&, int,
                                                                    const QStringList&) {
    return {false, proxytext::kNoBackend};
}

ProxyExceptionsResult UnavailableProxyBackend::readSystemProxyExceptions() {
    return {std::nullopt, proxytext::kNoReadBackend};
}

ProxyEnabledResult UnavailableProxyBackend::readSystemProxyEnabled() {
    return {std::nullopt, proxytext::kNoReadBackend};
}

} // namespace tarnwick::platform
