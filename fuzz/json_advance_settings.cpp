// "advance-settings.json" as the store reads it; what the store writes reads back equal.
#include "common/json/JsonDecodeError.h"
#include "common/json/JsonReader.h"
#include "common/json/JsonWriter.h"
#include "common/settings/AdvanceSettings.h"
#include "fuzz/support/FuzzSupport.h"

using namespace tarnwick;

// Decodes the input, writes the settings out and decodes them again, comparing the two records
// rather than the input's bytes with the written ones.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AdvanceSettings settings;
    try {
        settings = decodeAdvanceSettings(json::parseJsonObject(fuzz::bytesOf(data, size), "AdvanceSettings"));
    } catch (const json::JsonDecodeError&) {
        return 0;
    }
    // Outside the try on purpose: a JsonDecodeError from here on means the written form was
    // refused, and must end the run as a failure.
    const QByteArray written = json::prettyJson(encodeAdvanceSettings(settings));
    const AdvanceSettings again = decodeAdvanceSettings(json::parseJsonObject(written, "AdvanceSettings"));
    fuzz::require(again == settings, "the written settings read back equal");
    return 0;
}
