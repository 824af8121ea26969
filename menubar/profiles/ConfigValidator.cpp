#include "menubar/profiles/ConfigValidator.h"

#include "common/process/ProcessRun.h"
#include "menubar/services/Logger.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace tarnwick::profiles {

namespace {

const QString kConfig = QStringLiteral("Config");
const QString kGeo = QStringLiteral("Geo");

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

QString trimDoubleQuotes(QString text) {
    while (text.startsWith(u'"'))
        text.remove(0, 1);
    while (text.endsWith(u'"'))
        text.chop(1);
    return text;
}

} // namespace

ConfigValidator::ConfigValidator(DataFolder folder, BundleResources resources,
                                 std::chrono::milliseconds timeout)
    : folder_(std::move(folder))
    , resources_(std::move(resources))
    , timeout_(timeout) {}

QCoro::Task<std::optional<QString>> ConfigValidator::validate(QString configPath) const {
    const QString core = folder_.corePath();
    if (!QFileInfo::exists(core)) {
        logDebug(kConfig, QStringLiteral("Validation skipped: mihomo not installed"));
        co_return std::nullopt;
    }
    const QString work = folder_.workDirectory();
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
    if (!run.crashed && run.exitCode == 0) {
        logDebug(kConfig, QStringLiteral("Validation passed: ") + configPath);
        co_return std::nullopt;
    }
    const QString text = decodeUtf8(run.output).value_or(QStringLiteral("Unknown validation error"));
    const QString message = extractErrorMessage(text);
    if (isRecoverableError(message)) {
        logDebug(kConfig, QStringLiteral("Ignored recoverable: ") + message);
        co_return std::nullopt;
    }
    logWarning(kConfig, QStringLiteral("Validation failed: ") + message);
    co_return message;
}

QString ConfigValidator::extractErrorMessage(const QString& output) {
    static const QRegularExpression lineBreaks(
        QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    QStringList lines;
    for (const QString& raw : output.split(lineBreaks)) {
        const QString line = trimSpacesAndTabs(raw);
        if (!line.isEmpty())
            lines.append(line);
    }
    if (lines.isEmpty())
        return output.trimmed();

    const QString* chosen = nullptr;
    for (const QString& line : lines) {
        if (line.contains(QLatin1String("level=error")) || line.contains(QLatin1String("level=fatal"))) {
            chosen = &line;
            break;
        }
    }
    if (!chosen) {
        for (const QString& line : lines) {
            if (line.toLower().contains(QLatin1String("error"))) {
                chosen = &line;
                break;
            }
        }
    }
    if (!chosen)
        return lines.last();
    const qsizetype at = chosen->indexOf(QLatin1String("msg="));
    if (at < 0)
        return *chosen;
    return trimDoubleQuotes(chosen->mid(at + 4));
}

bool ConfigValidator::isRecoverableError(const QString& message) {
    return message.contains(QLatin1String("[Smart] DB Cache file load failed")) ||
           message.contains(QLatin1String("Smart] DB Cache file load failed"));
}

const QList<GeoSeed>& ConfigValidator::geoSeeds() {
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
        if (QFileInfo::exists(target)) {
            ++skipped;
            continue;
        }
        if (copyGeoFile(seed, target))
            ++copied;
    }
    if (copied > 0)
        logInfo(kGeo, QStringLiteral("GEO initialized: %1 copied, %2 skipped").arg(copied).arg(skipped));
}

bool ConfigValidator::copyGeoFile(const GeoSeed& seed, const QString& target) const {
    const std::optional<QString> source = resources_.resource(seed.resourceName, seed.extension);
    if (!source) {
        logWarning(kGeo, QStringLiteral("GEO not in bundle: ") + seed.resourceName + QLatin1Char('.') +
                             seed.extension);
        return false;
    }
    const QString name = QFileInfo(target).fileName();
    if (!QFile::copy(*source, target)) {
        logWarning(kGeo, QStringLiteral("GEO copy failed: ") + name);
        return false;
    }
    logDebug(kGeo, QStringLiteral("GEO copied: ") + name);
    return true;
}

} // namespace tarnwick::profiles
