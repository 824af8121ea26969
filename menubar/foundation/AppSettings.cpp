/*
 * Turns the settings record into JSON and back. Enumerations are stored as words, and each parser
 * compares against the words its writer gives, so the two directions cannot drift apart.
 * encodeAppSettings writes every key, while decodeAppSettings starts from a default record and
 * overwrites only what the object holds. The nested records go through their own helpers, which
 * are strict about their keys. A failure is thrown and no partly filled record is returned, so the
 * caller decides what to use instead.
 */
#include "menubar/foundation/AppSettings.h"

#include "common/json/JsonReader.h"

#include <QJsonArray>

namespace tarnwick {

using json::JsonDecodeError;
using json::JsonObjectReader;

QString proxyModeRawValue(ProxyMode mode) {
    switch (mode) {
    case ProxyMode::rule:
        return "rule";
    case ProxyMode::direct:
        return "direct";
    case ProxyMode::global:
        return "global";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; it then
    // gets the word of the default mode.
    return "rule";
}

std::optional<ProxyMode> proxyModeFromRawValue(const QString& raw) {
    // A new mode must be added to this list as well as to the switch. Otherwise its word would be
    // saved but not recognised, and decoding the file would throw.
    for (ProxyMode m : {ProxyMode::rule, ProxyMode::direct, ProxyMode::global}) {
        if (proxyModeRawValue(m) == raw)
            return m;
    }
    return std::nullopt;
}

QString proxyModeDisplayNameKey(ProxyMode mode) {
    // Built from the stored word, so renaming that word also changes the key: global gives
    // "proxy_mode.global".
    return "proxy_mode." + proxyModeRawValue(mode);
}

QString statusBarDisplayModeRawValue(StatusBarDisplayMode mode) {
    switch (mode) {
    case StatusBarDisplayMode::iconAndSpeed:
        return "iconAndSpeed";
    case StatusBarDisplayMode::iconOnly:
        return "iconOnly";
    case StatusBarDisplayMode::speedOnly:
        return "speedOnly";
    }
    // As with the proxy mode, a value outside the enumerators gets the word of the default,
    // iconOnly.
    return "iconOnly";
}

std::optional<StatusBarDisplayMode> statusBarDisplayModeFromRawValue(const QString& raw) {
    // This list too must name each mode the switch knows, or a saved word could not be read back.
    for (StatusBarDisplayMode m : {StatusBarDisplayMode::iconAndSpeed, StatusBarDisplayMode::iconOnly,
                                   StatusBarDisplayMode::speedOnly}) {
        if (statusBarDisplayModeRawValue(m) == raw)
            return m;
    }
    return std::nullopt;
}

namespace {

QJsonObject encodeEnhanced(const EnhancedModeSettings& e) {
    return QJsonObject{
        {"managed", e.managed},
        {"enabled", e.enabled},
        {"stack", e.stack},
        {"dnsHijack", QJsonArray::fromStringList(e.dnsHijack)},
        {"autoRoute", e.autoRoute},
        {"autoRedirect", e.autoRedirect},
        {"autoDetectInterface", e.autoDetectInterface},
    };
}

// Each field is required once the object is present: a missing key throws, and the member defaults
// of EnhancedModeSettings are not used to fill the gap.
EnhancedModeSettings decodeEnhanced(JsonObjectReader& r) {
    EnhancedModeSettings e;
    e.managed = r.required<bool>("managed");
    e.enabled = r.required<bool>("enabled");
    e.stack = r.required<QString>("stack");
    e.dnsHijack = r.requiredList<QString>("dnsHijack");
    e.autoRoute = r.required<bool>("autoRoute");
    e.autoRedirect = r.required<bool>("autoRedirect");
    e.autoDetectInterface = r.required<bool>("autoDetectInterface");
    return e;
}

// Field name and member of each visibility flag, in declared order.
struct VisibilityFlag {
    const char* key;
    // A pointer to member, so one loop can read or write the matching flag of whichever record it
    // is given.
    bool MenuItemVisibility::*member;
};
// Both encodeVisibility and decodeVisibility walk this table. A flag left out of it is neither
// saved nor loaded and stays at its default. A key added to it becomes mandatory, so a stored
// menuItemVisibility object without that key fails to decode.
constexpr VisibilityFlag kVisibilityFlags[] = {
    {"showStatistics", &MenuItemVisibility::showStatistics},
    {"showSubscriptionTraffic", &MenuItemVisibility::showSubscriptionTraffic},
    {"showKernelManagement", &MenuItemVisibility::showKernelManagement},
    {"showProxyGroups", &MenuItemVisibility::showProxyGroups},
    {"showDashboard", &MenuItemVisibility::showDashboard},
    {"showConfigSwitch", &MenuItemVisibility::showConfigSwitch},
    {"showDirectoryLocations", &MenuItemVisibility::showDirectoryLocations},
    {"showCheckUpdate", &MenuItemVisibility::showCheckUpdate},
    {"showCopyProxyCommand", &MenuItemVisibility::showCopyProxyCommand},
    {"showAddRuleForWebsite", &MenuItemVisibility::showAddRuleForWebsite},
};

QJsonObject encodeVisibility(const MenuItemVisibility& v) {
    QJsonObject o;
    for (const auto& flag : kVisibilityFlags)
        o.insert(flag.key, v.*flag.member);
    return o;
}

MenuItemVisibility decodeVisibility(JsonObjectReader& r) {
    MenuItemVisibility v;
    for (const auto& flag : kVisibilityFlags)
        v.*flag.member = r.required<bool>(flag.key);
    return v;
}

// Keeps two cases apart: no value gives the fallback, while a word that parse does not know throws
// with the key's path. For proxyMode, a missing key yields rule, but "Rule" with a capital is an
// error.
template <typename E>
E decodeEnum(const JsonObjectReader& r, const QString& key, E fallback,
             std::optional<E> (*parse)(const QString&)) {
    const std::optional<QString> raw = r.optional<QString>(key);
    if (!raw)
        return fallback;
    const std::optional<E> value = parse(*raw);
    if (!value)
        throw JsonDecodeError(r.pathOf(key), "unknown value \"" + *raw + "\"");
    return *value;
}

} // namespace

QJsonObject encodeAppSettings(const AppSettings& s) {
    return QJsonObject{
        {"systemProxyEnabled", s.systemProxyEnabled},
        {"proxyExceptionsText", s.proxyExceptionsText},
        {"enhancedMode", encodeEnhanced(s.enhancedMode)},
        {"proxyMode", proxyModeRawValue(s.proxyMode)},
        {"logLevel", s.logLevel},
        {"kernelLogLevel", s.kernelLogLevel},
        {"statusBarDisplayMode", statusBarDisplayModeRawValue(s.statusBarDisplayMode)},
        {"menuItemVisibility", encodeVisibility(s.menuItemVisibility)},
        {"autoStopKernelOnDisconnect", s.autoStopKernelOnDisconnect},
    };
}

AppSettings decodeAppSettings(const QJsonObject& object) {
    const JsonObjectReader r(object, "AppSettings");
    // Starts with all defaults. Each value_or below passes the field's present value, so the
    // defaults are spelled only in the struct.
    AppSettings s;
    s.systemProxyEnabled = r.optional<bool>("systemProxyEnabled").value_or(s.systemProxyEnabled);
    s.proxyExceptionsText = r.optional<QString>("proxyExceptionsText").value_or(s.proxyExceptionsText);
    // An absent object leaves the default record whole; a present one replaces it as a unit, with
    // no merging field by field.
    if (auto e = r.optionalRecord("enhancedMode", decodeEnhanced))
        s.enhancedMode = *e;
    s.proxyMode = decodeEnum<ProxyMode>(r, "proxyMode", s.proxyMode, proxyModeFromRawValue);
    s.logLevel = r.optional<QString>("logLevel").value_or(s.logLevel);
    s.kernelLogLevel = r.optional<QString>("kernelLogLevel").value_or(s.kernelLogLevel);
    s.statusBarDisplayMode = decodeEnum<StatusBarDisplayMode>(
        r, "statusBarDisplayMode", s.statusBarDisplayMode, statusBarDisplayModeFromRawValue);
    if (auto v = r.optionalRecord("menuItemVisibility", decodeVisibility))
        s.menuItemVisibility = *v;
    s.autoStopKernelOnDisconnect =
        r.optional<bool>("autoStopKernelOnDisconnect").value_or(s.autoStopKernelOnDisconnect);
    return s;
}

} // namespace tarnwick
