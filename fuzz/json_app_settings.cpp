// "app-settings.json" as the store reads it; what the store writes for the record reads back
// as the same record.
#include "common/json/JsonDecodeError.h"
#include "common/json/JsonReader.h"
#include "common/json/JsonWriter.h"
#include "fuzz/support/FuzzSupport.h"
#include "menubar/foundation/AppSettings.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AppSettings settings;
    try {
        settings = decodeAppSettings(json::parseJsonObject(fuzz::bytesOf(data, size), "AppSettings"));
    } catch (const json::JsonDecodeError&) {
        return 0;
    }
    const QByteArray written = json::prettyJson(encodeAppSettings(settings));
    const AppSettings again = decodeAppSettings(json::parseJsonObject(written, "AppSettings"));
    fuzz::require(again == settings, "the written settings read back equal");
    return 0;
}
