#include "menubar/profiles/CoreControlGuard.h"

#include "common/names/ShownName.h"
#include "common/yaml/MergeKeys.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/YamlNodeOps.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

namespace tarnwick::profiles {

namespace {

const QString kCoreControlCategory = QStringLiteral("Config");

bool isUsableSecret(const yaml::Node* secret) {
    return secret && secret->isScalar() && !secret->isNull() && !secret->text().empty();
}

QString shownText(std::string_view text) {
    return names::shownName(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Binds each listener that would be reachable from other machines to the loopback address.
void bindListenersToLoopback(yaml::Node& root, QStringList& changes) {
    yaml::Node* listeners = yamlMappingValue(root, QStringLiteral("listeners"));
    if (!listeners || !listeners->isSequence())
        return;
    int index = 0;
    for (yaml::Node& listener : listeners->items()) {
        ++index;
        if (!listener.isMapping())
            continue;
        const yaml::Node* listen = yamlMappingValue(listener, QStringLiteral("listen"));
        const bool hasAddress = listen && listen->isScalar() && !listen->isNull();
        if (hasAddress && isLoopbackAddress(listen->text()))
            continue;
        const yaml::Node* name = yamlMappingValue(listener, QStringLiteral("name"));
        const QString label = name && name->isScalar() ? shownText(name->text()) : QString::number(index);
        // The core listens on every address when "listen" is missing.
        const QString was = hasAddress ? shownText(listen->text()) : QStringLiteral("all addresses");
        setYamlMappingValue(listener, QStringLiteral("listen"), yaml::Node::scalar(kLoopbackListen));
        changes.append(QStringLiteral("listener %1 bound to %2 instead of %3 (Allow LAN is off)")
                           .arg(label, QLatin1String(kLoopbackListen), was));
    }
}

} // namespace

bool isLoopbackAddress(std::string_view text) {
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
        return false;
    const std::string address(text);
    if (address.find('\0') != std::string::npos)
        return false;
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

QStringList keepCoreControl(yaml::Node& root, const QString& appSecret, bool allowLan) {
    QStringList changes;
    if (!root.isMapping())
        return changes;
    if (yaml::hasMergeKey(root))
        root = yaml::withMergeKeys(std::move(root));

    yaml::Node* secret = yamlMappingValue(root, QStringLiteral("secret"));
    if (secret && !isUsableSecret(secret) && !appSecret.isEmpty()) {
        // No secret would open the control API to every local user.
        *secret = yaml::Node::scalar(appSecret.toStdString());
        changes.append(QStringLiteral("empty secret replaced by the app's own"));
    }
    for (const char* key : kForeignControllerKeys) {
        const QString name = QString::fromLatin1(key);
        if (!yamlMappingValue(root, name))
            continue;
        setYamlMappingValue(root, name, std::nullopt);
        changes.append(name + QStringLiteral(" removed: the app's controller is the only one"));
    }
    if (!allowLan)
        bindListenersToLoopback(root, changes);
    return changes;
}

void logCoreControlChanges(const QString& profileName, const QStringList& changes) {
    for (const QString& change : changes)
        logWarning(kCoreControlCategory,
                   QStringLiteral("Profile ") + profileName + QStringLiteral(": ") + change);
}

} // namespace tarnwick::profiles
