/*
 * Orders version strings, picks the archive to download and words versions for display.
 * compareVersions cuts each version into base and suffix, lets the bases decide, and looks at the
 * suffixes only on a tie. Nothing is kept between calls.
 */
#include "menubar/update/VersionRules.h"

#include "menubar/controller/VersionCompare.h"

#include <QRegularExpression>

namespace tarnwick::update {

namespace {

struct SplitVersion {
    QString base;
    std::optional<QString> suffix;
};

// Split once at the first "-", empty pieces dropped.
SplitVersion split(const QString& version) {
    // Leading dashes count as empty pieces: "-1.2-beta" gives base "1.2" and suffix "beta". A
    // trailing dash adds no suffix, so "1.2-" equals "1.2".
    qsizetype start = 0;
    while (start < version.size() && version[start] == '-')
        ++start;
    const QString rest = version.mid(start);
    const qsizetype dash = rest.indexOf('-');
    if (dash < 0)
        return {rest, std::nullopt};
    SplitVersion result{rest.left(dash), std::nullopt};
    const QString suffix = rest.mid(dash + 1);
    if (!suffix.isEmpty())
        result.suffix = suffix;
    return result;
}

qint64 suffixNumber(QString suffix) {
    suffix.remove(QStringLiteral("beta."));
    // toLongLong alone would also accept surrounding spaces, so the pattern admits only an
    // optional sign and digits: "beta.4" gives 4, "beta.4.1" gives 0.
    static const QRegularExpression integer(QStringLiteral(R"(^[+-]?[0-9]+$)"));
    if (!integer.match(suffix).hasMatch())
        return 0;
    bool ok = false;
    const qint64 value = suffix.toLongLong(&ok);
    // A number too large for 64 bits counts as 0 too.
    return ok ? value : 0;
}

VersionOrder orderOf(int comparison) {
    if (comparison < 0)
        return VersionOrder::ascending;
    if (comparison > 0)
        return VersionOrder::descending;
    return VersionOrder::same;
}

} // namespace

VersionOrder compareVersions(const QString& a, const QString& b) {
    const SplitVersion left = split(a);
    const SplitVersion right = split(b);
    if (const int order = controller::compareVersionsNumerically(left.base, right.base); order != 0)
        return orderOf(order);
    if (!left.suffix && !right.suffix)
        return VersionOrder::same;
    // Only one side has a suffix here: "2.1.0" against "2.1.0-beta.4" is descending, the reverse
    // ascending.
    if (!left.suffix)
        return VersionOrder::descending;
    if (!right.suffix)
        return VersionOrder::ascending;
    const qint64 x = suffixNumber(*left.suffix);
    const qint64 y = suffixNumber(*right.suffix);
    return x < y ? VersionOrder::ascending : (x > y ? VersionOrder::descending : VersionOrder::same);
}

QString releaseVersion(const QString& tagName) {
    QString version = tagName;
    version.remove(QLatin1Char('v'));
    return version;
}

std::optional<InstallableAsset> selectDownloadAsset(const QList<ReleaseAsset>& assets,
                                                    const QString& architecture) {
    const QString platform = QStringLiteral("linux-") + architecture;
    for (const ReleaseAsset& asset : assets) {
        // With an empty architecture the pattern would be just "linux-" and fit an archive for any
        // machine, so nothing is selected.
        if (architecture.isEmpty() || !asset.name.contains(platform) ||
            !asset.name.endsWith(QStringLiteral(".tar.gz")))
            continue;
        const QString checksumName = asset.name + QStringLiteral(".sha256");
        // An archive without its checksum file is passed over, and the search goes on with the
        // next asset.
        for (const ReleaseAsset& sibling : assets) {
            if (sibling.name == checksumName)
                return InstallableAsset{asset.browserDownloadUrl, sibling.browserDownloadUrl};
        }
    }
    return std::nullopt;
}

QString formatVersion(const QString& version, const std::optional<QString>& build) {
    QString text = version;
    if (version.toLower().contains(QStringLiteral("beta"))) {
        const QStringList pieces = version.split('-', Qt::SkipEmptyParts);
        // value() gives an empty string for a missing piece, where a plain index would be out of
        // range.
        const QString base = pieces.value(0);
        QString suffix = pieces.value(1);
        suffix.remove(QStringLiteral("beta."));
        text = base + QStringLiteral(" Beta ") + suffix;
    }
    // "2.1.0-beta.4" with build "57" ends up as "2.1.0 Beta 4 (57)".
    if (build)
        text += QStringLiteral(" (") + *build + QStringLiteral(")");
    return text;
}

} // namespace tarnwick::update
