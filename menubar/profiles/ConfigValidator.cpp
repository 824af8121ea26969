/*
 * Runs the core's test mode on a configuration and turns the outcome into no message or one for
 * the user, and fills the work folder with GEO databases. The two jobs share the folders but do
 * not call each other, so a caller that wants the databases in place for a test must run
 * initializeGeoFiles first.
 */
#include "menubar/profiles/ConfigValidator.h"

#include "menubar/profiles/OnceNotes.h"

#include "common/process/CoreTestMessage.h"
#include "common/process/ProcessRun.h"
#include "menubar/foundation/Logger.h"

#include <QFile>
#include <QFileInfo>

namespace tarnwick::profiles {

namespace {

const QString kConfig = QStringLiteral("Config");
const QString kGeo = QStringLiteral("Geo");

} // namespace

ConfigValidator::ConfigValidator(DataFolder folder, BundleResources resources,
                                 std::chrono::milliseconds timeout)
    : folder_(std::move(folder))
    , resources_(std::move(resources))
    , timeout_(timeout) {}

// The path is taken by value because the coroutine still needs it after it resumes, when a
// caller's string may be gone.
QCoro::Task<std::optional<QString>> ConfigValidator::validate(QString configPath) const {
    const QString core = folder_.corePath();
    if (!QFileInfo::exists(core)) {
        logDebug(kConfig, QStringLiteral("Validation skipped: mihomo not installed"));
        co_return std::nullopt;
    }
    const QString work = folder_.workDirectory();
    // Copied so that nothing after the co_await reads a member; the coroutine does not keep the
    // validator alive while the core runs.
    const std::chrono::milliseconds timeout = timeout_;
    const process::ProcessRunResult run =
        co_await process::runCoreTest(core, work, configPath, timeout, kMaxOutputBytes);
    if (!run.started) {
        const QString message = QStringLiteral("Validator run failed: ") + run.errorString;
        logError(kConfig, message);
        co_return message;
    }
    if (run.timedOut) {
        const QString message = QStringLiteral("Validation timed out after %1 seconds")
                                    .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
        logWarning(kConfig, QStringLiteral("Validation failed: ") + message);
        co_return message;
    }
    // The exit code counts only once a failed start and a time-out are ruled out. A crashed run
    // goes on to the message below even if its code reads 0.
    if (!run.crashed && run.exitCode == 0) {
        logDebug(kConfig, QStringLiteral("Validation passed: ") + configPath);
        co_return std::nullopt;
    }
    const QString message = process::coreTestMessage(run.output);
    if (isRecoverableError(message)) {
        logDebug(kConfig, QStringLiteral("Ignored recoverable: ") + message);
        co_return std::nullopt;
    }
    logWarning(kConfig, QStringLiteral("Validation failed: ") + message);
    co_return message;
}

bool ConfigValidator::isRecoverableError(const QString& message) {
    return message.contains(QLatin1String("[Smart] DB Cache file load failed")) ||
           message.contains(QLatin1String("Smart] DB Cache file load failed"));
}

const QList<GeoSeed>& ConfigValidator::geoSeeds() {
    // Only the first seed changes its name: geoip-lite.dat is installed as geoip.dat.
    static const QList<GeoSeed> seeds{
        {QStringLiteral("geoip-lite"), QStringLiteral("dat"), QStringLiteral("geoip.dat")},
        {QStringLiteral("geosite"), QStringLiteral("dat"), QStringLiteral("geosite.dat")},
        {QStringLiteral("geoip"), QStringLiteral("metadb"), QStringLiteral("geoip.metadb")},
        {QStringLiteral("GeoLite2-ASN"), QStringLiteral("mmdb"), QStringLiteral("GeoLite2-ASN.mmdb")},
    };
    return seeds;
}

void ConfigValidator::initializeGeoFiles() const {
    const QString work = folder_.workDirectory();
    int copied = 0;
    int skipped = 0;
    for (const GeoSeed& seed : geoSeeds()) {
        const QString target = work + QLatin1Char('/') + seed.fileName;
        // A file already there is kept whatever its content, so one the core downloaded or the
        // user placed is not replaced.
        if (QFileInfo::exists(target)) {
            ++skipped;
            continue;
        }
        // A failed copy enters neither count and does not stop the loop: with one file present and
        // one not installed, the four seeds give 2 copied, 1 skipped.
        if (copyGeoFile(seed, target))
            ++copied;
    }
    if (copied > 0)
        logInfo(kGeo, QStringLiteral("GEO initialized: %1 copied, %2 skipped").arg(copied).arg(skipped));
}

bool ConfigValidator::copyGeoFile(const GeoSeed& seed, const QString& target) const {
    const std::optional<QString> source = resources_.resource(seed.resourceName, seed.extension);
    if (!source) {
        // An installation without GEO data stays so: said once for this work folder.
        const QString missing = seed.resourceName + QLatin1Char('.') + seed.extension;
        // The arguments fill only the last literal, with the name in the work folder: for
        // geoip-lite.dat the message asks for geoip.dat.
        if (firstTimeFor(folder_.workDirectory(), QStringLiteral("geo-not-in-bundle:") + missing))
            logInfo(kGeo, QStringLiteral("GEO not in bundle: ") + missing +
                              QStringLiteral(" (the core downloads %1 into %2 when its rules need it; to "
                                             "work without that download, put the file there)")
                                  .arg(seed.fileName, folder_.workDirectory()));
        return false;
    }
    const QString name = QFileInfo(target).fileName();
    // QFile::copy does not overwrite, so a direct call with an existing target fails here and
    // returns false.
    if (!QFile::copy(*source, target)) {
        logWarning(kGeo, QStringLiteral("GEO copy failed: ") + name);
        return false;
    }
    logDebug(kGeo, QStringLiteral("GEO copied: ") + name);
    return true;
}

} // namespace tarnwick::profiles
