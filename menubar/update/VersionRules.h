#pragma once
// Which release is newer, which file of a release this machine can install, and how versions are
// written in the update window.

#include "menubar/update/ReleaseRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::update {

enum class VersionOrder { ascending, same, descending };

// Ascending when `a` is older than `b`. The part before the first "-" compares with digit runs
// as numbers ("1.10" is newer than "1.9"; a shorter prefix is older); at equal bases a version
// without a suffix is newer, and two suffixes compare as integers once every "beta." is
// removed (anything else counts as 0, so "rc.1" and "rc.2" are the same).
VersionOrder compareVersions(const QString& a, const QString& b);

// The release's version: its tag with every "v" removed.
QString releaseVersion(const QString& tagName);

// The file of a release that this build installs, with its published checksum.
struct InstallableAsset {
    QString downloadURL;
    QString checksumURL;

    bool operator==(const InstallableAsset&) const = default;
};

// The first asset, in feed order, whose name contains "linux-" plus `architecture` and ends with
// ".tar.gz", and that has a sibling named after it plus ".sha256". Names compare with case.
std::optional<InstallableAsset> selectDownloadAsset(const QList<ReleaseAsset>& assets,
                                                    const QString& architecture);

// "2.1.0-beta.4" reads "2.1.0 Beta 4"; anything without "beta" (in any case) stays as it is.
// With a build, " (" build ")" follows.
QString formatVersion(const QString& version, const std::optional<QString>& build = std::nullopt);

} // namespace tarnwick::update
