// The runtime configuration generator over any profile: it writes a configuration or fails with
// YamlError (written in pieces, ProfileError for bytes that are not UTF-8), what it writes loads again (and
// generates again), the port it hands on with it is the port a read of what it wrote gives, and written in
// pieces it gives the same bytes. Input: [enhanced-mode flags][profile bytes].
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"
#include "fuzz/support/FuzzSupport.h"
#include "menubar/profiles/CoreControlGuard.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/ManagedConfig.h"
#include "menubar/profiles/ManagedSettingsSource.h"
#include "menubar/profiles/ProfileError.h"
#include "menubar/profiles/RuntimeConfigGenerator.h"
#include "menubar/profiles/RuntimeSecret.h"

using namespace tarnwick;

namespace {

struct FixedSettings final : profiles::ManagedSettingsSource {
    AdvanceSettings advance;
    AdvanceSettings advanceSettings() override { return advance; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static FixedSettings settings;
    profiles::RuntimeSecret secret(std::optional<QString>(QStringLiteral("fuzz-secret")));
    const profiles::ManagedConfigRegistry registry(settings, secret);
    const profiles::RuntimeConfigGenerator generator(
        registry, settings, secret, [] { return QStringList{"DOMAIN-SUFFIX,example.com,DIRECT"}; }, "1.0");
    EnhancedModeSettings enhanced;
    enhanced.managed = data[0] & 1;
    enhanced.enabled = data[0] & 2;
    enhanced.autoRoute = data[0] & 4;
    settings.advance.allowLan = data[0] & 8;
    const QByteArray profile = fuzz::bytesOf(data + 1, size - 1);

    profiles::GeneratedConfig generated;
    bool failed = false;
    try {
        generated = generator.generateFrom(generator.inputs(), profile, enhanced);
    } catch (const yaml::YamlError&) {
        failed = true;
    }
    // The start writes the same generation piece by piece into the file.
    QByteArray pieces;
    try {
        const profiles::GeneratedConfig streamed = generator.generateFrom(
            generator.inputs(), profile, enhanced,
            [&pieces](const char* piece, std::size_t length) { pieces.append(piece, qsizetype(length)); });
        fuzz::require(!failed && streamed.mixedPort == generated.mixedPort &&
                          streamed.secret == generated.secret,
                      "a generation written in pieces finds what the whole one finds");
    } catch (const yaml::YamlError&) {
        fuzz::require(failed, "a generation written in pieces fails where the whole one fails");
    } catch (const profiles::ProfileError&) {
        // Bytes that are not UTF-8 come back whole from the generation, and are never written.
        fuzz::require(!failed && pieces.isEmpty() && generated.bytes == profile && !generated.mixedPort,
                      "a generation written in pieces refuses only what it cannot read");
        return 0;
    }
    if (failed)
        return 0;
    fuzz::require(pieces == generated.bytes, "a generation written in pieces gives the same bytes");
    const QByteArray& written = generated.bytes;
    if (!generated.mixedPort)
        return 0; // not UTF-8 or empty: handed on unchanged
    fuzz::require(*generated.mixedPort == profiles::runtimeMixedPortOf(written),
                  "the generation's port is the written configuration's");
    yaml::Node root;
    try {
        root = yaml::load(std::string_view(written.constData(), std::size_t(written.size())));
        generator.generate(written, enhanced);
    } catch (const yaml::YamlError&) {
        fuzz::require(false, "a generated configuration loads and generates again");
    }
    if (!root.isMapping())
        return 0;
    fuzz::require(generated.secret && !generated.secret->isEmpty(),
                  "a profile's empty secret never replaces the app's");
    for (const char* key : profiles::kForeignControllerKeys)
        fuzz::require(!root.contains(key), "no controller besides the app's");
    const yaml::Node* listeners = root.find("listeners");
    if (settings.advance.allowLan || !listeners || !listeners->isSequence())
        return 0;
    for (const yaml::Node& listener : listeners->items()) {
        const yaml::Node* listen = listener.isMapping() ? listener.find("listen") : nullptr;
        fuzz::require(!listener.isMapping() ||
                          (listen && listen->isScalar() && profiles::isLoopbackAddress(listen->text())),
                      "no listener beyond loopback while Allow LAN is off");
    }
    return 0;
}
