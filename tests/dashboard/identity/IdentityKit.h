#pragma once
// Identity files signed with a test key table in a temporary folder, and the dashboard's store
// and service over them.

#include "common/async/Clock.h"
#include "common/identity/IdentitySettingsStore.h"
#include "dashboard/identity/IdentityDataService.h"
#include "tests/support/TempDir.h"

#include <QJsonObject>

#include <memory>

namespace tarnwick::test {

class IdentityKit {
public:
    IdentityKit();

    QString filePath() const;
    IdentitySettingsStore::Options options(IdentitySettingsStore::ReadPolicy policy) const;
    QString signatureOf(const IdentitySettings& record) const;
    void writeSigned(const IdentitySettings& record, int version = 1) const;
    void writeRaw(const QByteArray& bytes) const;
    QByteArray fileBytes() const;
    QJsonObject fileObject() const;

    // The dashboard's store (verify only) and the tray app's (repairing), both over the folder.
    IdentitySettingsStore& dashboardStore();
    IdentitySettingsStore makeTrayStore() const;

    std::unique_ptr<dashboard::identity::IdentityDataService>
    makeService(async::Clock& clock, QString fullName = QStringLiteral("Ada"));

    TempDir dir;

private:
    std::unique_ptr<IdentitySettingsStore> dashboardStore_;
};

// Whole seconds since 1970 as a clock's time.
async::Clock::TimePoint atSeconds(double seconds);

} // namespace tarnwick::test
