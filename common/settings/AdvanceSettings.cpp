/*
 * Converts the settings record to a JSON object and back, one key per field under the field's own
 * name. Both functions have to change together, since the decoder requires what the encoder
 * writes. AdvanceSettingsStore also merges records by comparing their encoded keys, so a field
 * left out of the encoder would be lost in a merge.
 */
#include "common/settings/AdvanceSettings.h"

#include "common/json/JsonReader.h"

#include <QJsonArray>

namespace tarnwick {

QJsonObject encodeAdvanceSettings(const AdvanceSettings& s) {
    return QJsonObject{
        {"unifiedDelay", s.unifiedDelay},
        {"tcpConcurrent", s.tcpConcurrent},
        {"ipv6", s.ipv6},
        {"quicBlockMode", s.quicBlockMode},
        {"allowLan", s.allowLan},
        {"authentication", s.authentication},
        {"skipAuthPrefixes", QJsonArray::fromStringList(s.skipAuthPrefixes)},
        {"findProcessMode", s.findProcessMode},
        {"storeSelected", s.storeSelected},
        {"storeFakeIP", s.storeFakeIP},
        {"kernelLogLevel", s.kernelLogLevel},
        {"closeConnectionsOnSwitch", s.closeConnectionsOnSwitch},
    };
}

// A missing or mistyped key throws before the return, so the caller gets a complete record or
// none. The member defaults do not fill in for an absent key.
AdvanceSettings decodeAdvanceSettings(const QJsonObject& object) {
    const json::JsonObjectReader r(object, "AdvanceSettings");
    AdvanceSettings s;
    s.unifiedDelay = r.required<bool>("unifiedDelay");
    s.tcpConcurrent = r.required<bool>("tcpConcurrent");
    s.ipv6 = r.required<bool>("ipv6");
    s.quicBlockMode = r.required<QString>("quicBlockMode");
    s.allowLan = r.required<bool>("allowLan");
    s.authentication = r.required<QString>("authentication");
    s.skipAuthPrefixes = r.requiredList<QString>("skipAuthPrefixes");
    s.findProcessMode = r.required<QString>("findProcessMode");
    s.storeSelected = r.required<bool>("storeSelected");
    s.storeFakeIP = r.required<bool>("storeFakeIP");
    s.kernelLogLevel = r.required<QString>("kernelLogLevel");
    s.closeConnectionsOnSwitch = r.required<bool>("closeConnectionsOnSwitch");
    return s;
}

} // namespace tarnwick
