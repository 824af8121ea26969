/*
 * Sets up a throwaway identity folder for tests. The constructor writes the machine id file, and
 * the signing helper and both stores work from that same id and key table, so a record written by
 * writeSigned carries a signature made from the key material the stores are given. Raw writes and
 * reads go to the one settings path, which lets a test plant altered bytes or inspect what a store
 * left behind.
 */
#include "tests/dashboard/identity/IdentityKit.h"

#include "common/identity/IdentityEnvelope.h"
#include "common/identity/IdentityKey.h"

#include <QJsonDocument>

namespace tarnwick::test {

namespace {

const QByteArray kMachineId = "5d41402abc4b2a76b9719d911017c592";
const QByteArray kKeyTable = QByteArray::fromHex("0f1e2d3c4b5a6978");

} // namespace

IdentityKit::IdentityKit() {
    // The file ends with a newline but signatureOf uses the bare id, so signatures match only if
    // the newline is dropped on reading.
    TempDir::writeFile(dir.filePath("machine-id"), kMachineId + "\n");
}

QString IdentityKit::filePath() const {
    return dir.filePath("data/identity-settings.json");
}

IdentitySettingsStore::Options IdentityKit::options(IdentitySettingsStore::ReadPolicy policy) const {
    return {dir.filePath("data"), {dir.filePath("machine-id")}, kKeyTable, true, policy};
}

QString IdentityKit::signatureOf(const IdentitySettings& record) const {
    return identity::identitySignature(record, identity::signingKey(kMachineId, kKeyTable));
}

// The signature is computed from the record alone, so changing the version leaves "s" the same.
void IdentityKit::writeSigned(const IdentitySettings& record, int version) const {
    const QJsonObject envelope{
        {"v", version}, {"d", encodeIdentitySettings(record)}, {"s", signatureOf(record)}};
    writeRaw(QJsonDocument(envelope).toJson());
}

void IdentityKit::writeRaw(const QByteArray& bytes) const {
    TempDir::writeFile(filePath(), bytes);
}

QByteArray IdentityKit::fileBytes() const {
    return TempDir::readFile(filePath());
}

// Bytes that are not a JSON object give an empty object here, not an error.
QJsonObject IdentityKit::fileObject() const {
    return QJsonDocument::fromJson(fileBytes()).object();
}

IdentitySettingsStore& IdentityKit::dashboardStore() {
    // Built on first use, so a test can write the settings file before the store exists. Later
    // calls return the same store, which the kit owns.
    if (!dashboardStore_)
        dashboardStore_ = std::make_unique<IdentitySettingsStore>(
            options(IdentitySettingsStore::ReadPolicy::verifyOnly), nullptr);
    return *dashboardStore_;
}

IdentitySettingsStore IdentityKit::makeTrayStore() const {
    return IdentitySettingsStore(options(IdentitySettingsStore::ReadPolicy::repair), nullptr);
}

std::unique_ptr<dashboard::identity::IdentityDataService> IdentityKit::makeService(async::Clock& clock,
                                                                                   QString fullName) {
    return std::make_unique<dashboard::identity::IdentityDataService>(dashboardStore(), clock,
                                                                      [fullName] { return fullName; });
}

async::Clock::TimePoint atSeconds(double seconds) {
    return async::Clock::TimePoint(std::chrono::duration_cast<async::Clock::TimePoint::duration>(
        std::chrono::duration<double>(seconds)));
}

} // namespace tarnwick::test
