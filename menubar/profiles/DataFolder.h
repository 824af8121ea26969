#pragma once
// Finds every file of the data folder; each call resolves the folder afresh and creates what is
// missing on the way, ignoring failures (the caller's own file operation reports them).

#include "common/profiles/ProfileFileNames.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::yaml {
class Node;
}

namespace tarnwick::profiles {

class DataFolder {
public:
    // The app's data folder (`paths::appSupportDirectory()`, resolved on every call).
    DataFolder() = default;
    // A fixed folder, for tests and tools.
    explicit DataFolder(QString root);

    // The data folder itself; created when missing.
    QString root() const;

    // Folders below the data folder; each is created when missing.
    QString profilesDirectory() const; // "profiles"
    QString workDirectory() const;     // "work", the core's "-d" folder
    QString logsDirectory() const;     // "logs"
    QString coreDirectory() const;     // "core"
    QString webUIDirectory() const;    // "work/ui/zashboard"
    // "staging", beside the core's home and never in it: where a runtime configuration waits for
    // the core's test before it takes the place of "work/config.yaml". The core keeps no file
    // outside its home, so nothing but the app writes there. Only the path: its user makes it
    // private (paths::privateFolderProblem).
    QString stagingDirectory() const;

    // Files; their folder is created, the file need not exist.
    QString runtimeConfigPath() const;     // "work/config.yaml"
    QString minimalConfigPath() const;     // "work/.minimal-config.yaml"
    QString subscriptionsFilePath() const; // "subscriptions.json"
    QString coreLogPath() const;           // "logs/mihomo.log"

    // "core/mihomo"; makes an existing file executable (see ensureExecutable).
    QString corePath() const;

    // "profiles/<fileName>". Throws ProfileError(invalidFileName) unless `fileName` is a bare
    // name (isBareFileName), so no caller can reach outside "profiles".
    QString profilePath(const QString& fileName) const;
    // Whether something exists at "profiles/<fileName>"; false for a name that is not bare.
    bool profileExists(const QString& fileName) const;
    // Names ending ".yaml" or ".yml" (with case), oldest creation first (undated first),
    // ties in listing order; empty when the folder cannot be listed.
    QStringList listProfileFiles() const;
    // "mixed-port" of the runtime configuration when it is a plain integer, else 17890. A port
    // remembered for the file as it is now (rememberRuntimeMixedPort) is taken without reading it.
    int runtimeMixedPort() const;

    static constexpr int kDefaultMixedPort = 17890;

private:
    std::optional<QString> root_;
};

// The port runtimeMixedPort reads from a runtime configuration's loaded tree, and from its bytes.
int runtimeMixedPortOf(const yaml::Node& root);
int runtimeMixedPortOf(const QByteArray& bytes);

// Records `port` as what runtimeMixedPort reads from the file at `path` as it is now: its writer
// knows it from the tree it wrote, and a start need not parse megabytes again for one number.
// The record holds while the file keeps its device, inode, size and times; one file is remembered.
void rememberRuntimeMixedPort(const QString& path, int port);

// Adds the execute bits (octal 111) to an existing file that has none; a file whose mode cannot
// be read gets 0755. Failures are ignored; a missing file is left alone.
void ensureExecutable(const QString& path);

} // namespace tarnwick::profiles
