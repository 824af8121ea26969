// The release feed's answers as the update check reads them: one release or a list, then what the
// check and the update window do with each (version, order, the installable file, the notes'
// lines). A decoded release written back decodes equal.
#include "common/json/JsonDecodeError.h"
#include "fuzz/support/FuzzSupport.h"
#include "menubar/dialogs/update/ReleaseNotes.h"
#include "menubar/update/ReleaseRecords.h"
#include "menubar/update/VersionRules.h"

using namespace tarnwick;
using namespace tarnwick::update;

namespace {

void use(const GitHubRelease& release) {
    fuzz::require(GitHubRelease::decodeOne(release.encode()) == release,
                  "a written release reads back equal");
    const QString version = releaseVersion(release.tagName);
    fuzz::require(!version.contains(QLatin1Char('v')), "a version has no v");
    const VersionOrder order = compareVersions(QStringLiteral("1.4.2"), version);
    const VersionOrder back = compareVersions(version, QStringLiteral("1.4.2"));
    fuzz::require((order == VersionOrder::same) == (back == VersionOrder::same), "order is symmetric");
    fuzz::require(compareVersions(version, version) == VersionOrder::same, "a version equals itself");
    formatVersion(version, QStringLiteral("57"));
    for (const char* architecture : {"x86_64", "aarch64"})
        selectDownloadAsset(release.assets, QString::fromLatin1(architecture));
    if (release.body) {
        for (const QString& line : splitReleaseNotes(*release.body)) {
            const NoteLine note = classifyNoteLine(line);
            if (note.kind == NoteLineKind::sectionHeading)
                sectionColor(note.text);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    try {
        use(GitHubRelease::decodeOne(bytes));
    } catch (const json::JsonDecodeError&) {
    }
    try {
        for (const GitHubRelease& release : GitHubRelease::decodeList(bytes))
            use(release);
    } catch (const json::JsonDecodeError&) {
    }
    return 0;
}
