/*
 * Builds the paths below the app's data folder and works out which port the runtime configuration
 * listens on. Folder getters resolve the root on each call and, apart from the staging one, create
 * what they name, so a path can be used right after it is returned. The port comes from a single
 * remembered record while the file's stamp still matches it, and otherwise from parsing the file.
 * That record is shared by threads and guarded by a mutex; whoever writes the configuration should
 * record the port after the write, since the stamp is taken at that moment.
 */
#include "menubar/profiles/DataFolder.h"

#include "common/paths/AppPaths.h"
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"
#include "menubar/foundation/FileStamp.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/ProfileError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <mutex>
#include <sys/stat.h>

namespace tarnwick::profiles {

namespace {

QString child(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name;
}

// The runtime configuration is ours, but a huge file there is not worth parsing for one port.
constexpr qint64 kMaxRuntimeConfigBytes = 64 * 1024 * 1024;

struct RememberedPort {
    QString path;
    FileStamp stamp;
    int port = 0;
};

// Written by the sync worker, read on the main thread.
std::mutex rememberedMutex;
// One slot for one path: recording another file replaces it. Touch it only with rememberedMutex
// held.
std::optional<RememberedPort> remembered;

// Answers only when both the path and the file's present stamp equal the recorded ones, so a
// rewritten file falls back to parsing. The stamp is read before locking, which keeps the disk
// call outside the mutex.
std::optional<int> rememberedPortFor(const QString& path) {
    const std::optional<FileStamp> stamp = stampOf(path);
    if (!stamp)
        return std::nullopt;
    const std::lock_guard lock(rememberedMutex);
    if (remembered && remembered->path == path && remembered->stamp == *stamp)
        return remembered->port;
    return std::nullopt;
}

} // namespace

int runtimeMixedPortOf(const yaml::Node& root) {
    if (!root.isMapping())
        return DataFolder::kDefaultMixedPort;
    // One key that is not a string scalar makes the whole mapping answer the default, even beside
    // a good port: {1: x, mixed-port: 8000} gives 17890.
    for (const yaml::MapEntry& entry : root.entries()) {
        if (!entry.key.isScalar() || entry.key.scalarType() != yaml::ScalarType::String)
            return DataFolder::kDefaultMixedPort;
    }
    const yaml::Node* port = root.find("mixed-port");
    if (!port || !port->isScalar() || port->scalarType() != yaml::ScalarType::Int)
        return DataFolder::kDefaultMixedPort;
    try {
        // The value is read as 64 bits and checked before narrowing. 4294967296 would otherwise
        // wrap to 0 in the cast; here it gives the default.
        const std::int64_t value = port->asInt();
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            return DataFolder::kDefaultMixedPort;
        return static_cast<int>(value);
    } catch (const Error&) {
        return DataFolder::kDefaultMixedPort; // an integer beyond 64 bits
    }
}

int runtimeMixedPortOf(const QByteArray& bytes) {
    try {
        const std::optional<yaml::Node> root =
            yaml::loadDocument(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        return root ? runtimeMixedPortOf(*root) : DataFolder::kDefaultMixedPort;
    } catch (const Error&) {
        // Not YAML: the core refuses the file and reports it at its start; this only answers
        // where it would listen.
        return DataFolder::kDefaultMixedPort;
    }
}

void rememberRuntimeMixedPort(const QString& path, int port) {
    const std::optional<FileStamp> stamp = stampOf(path);
    const std::lock_guard lock(rememberedMutex);
    // A file too large to be read for its port reads as the default.
    if (!stamp || stamp->size > kMaxRuntimeConfigBytes)
        remembered.reset();
    else
        remembered = RememberedPort{path, *stamp, port};
}

DataFolder::DataFolder(QString root)
    : root_(std::move(root)) {}

// A folder passed to the constructor wins even when it is an empty string, because the test is
// whether root_ is set, not what it holds.
QString DataFolder::root() const {
    if (root_)
        return paths::ensureDirectory(*root_);
    return paths::appSupportDirectory();
}

QString DataFolder::profilesDirectory() const {
    return paths::ensureDirectory(child(root(), QStringLiteral("profiles")));
}

QString DataFolder::workDirectory() const {
    return paths::ensureDirectory(child(root(), QStringLiteral("work")));
}

QString DataFolder::logsDirectory() const {
    return paths::ensureDirectory(child(root(), QStringLiteral("logs")));
}

QString DataFolder::coreDirectory() const {
    return paths::ensureDirectory(child(root(), QStringLiteral("core")));
}

// Must agree with "external-ui" ("ui") and "external-ui-name" ("zashboard") in
// ManagedConfigRegistry, which name the same folder relative to "work".
QString DataFolder::webUIDirectory() const {
    return paths::ensureDirectory(child(workDirectory(), QStringLiteral("ui/zashboard")));
}

QString DataFolder::stagingDirectory() const {
    return child(root(), QStringLiteral("staging"));
}

QString DataFolder::runtimeConfigPath() const {
    return child(workDirectory(), QStringLiteral("config.yaml"));
}

QString DataFolder::minimalConfigPath() const {
    return child(workDirectory(), QStringLiteral(".minimal-config.yaml"));
}

QString DataFolder::subscriptionsFilePath() const {
    return child(root(), QStringLiteral("subscriptions.json"));
}

QString DataFolder::coreLogPath() const {
    return child(logsDirectory(), QStringLiteral("mihomo.log"));
}

// The execute bits are checked on every call, so a core file that was just replaced without them
// is repaired before its path is handed out.
QString DataFolder::corePath() const {
    const QString path = child(coreDirectory(), QStringLiteral("mihomo"));
    ensureExecutable(path);
    return path;
}

QString DataFolder::profilePath(const QString& fileName) const {
    // The check has to come before the join: child() only puts a slash between its parts, so
    // "../x" would climb out of "profiles".
    if (!isBareFileName(fileName)) {
        logWarning(QStringLiteral("Config"), QStringLiteral("Refused profile file name: ") + fileName);
        throw ProfileError::invalidFileName(fileName);
    }
    return child(profilesDirectory(), fileName);
}

bool DataFolder::profileExists(const QString& fileName) const {
    if (!isBareFileName(fileName))
        return false;
    // Anything at the path counts, a dangling link included.
    const QString path = child(profilesDirectory(), fileName);
    // exists() follows links and is false for a dangling one, so the link itself is tested too.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

QStringList DataFolder::listProfileFiles() const {
    const QDir folder(profilesDirectory());
    // Hidden and System bring in dot files and dangling links, in line with profileExists. Folders
    // are listed as well, so one named "a.yaml" is in the result.
    const QStringList names =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);

    struct Entry {
        QString name;
        QDateTime created; // invalid: the most distant past
    };
    std::vector<Entry> entries;
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".yaml")) && !name.endsWith(QLatin1String(".yml")))
            continue;
        const QFileInfo info(folder.filePath(name));
        // Not every file system records a birth time; the modification time then stands in for it.
        QDateTime created = info.birthTime();
        if (!created.isValid())
            created = info.lastModified();
        entries.push_back({name, created});
    }
    // Names are already in order, so equal dates stay in name order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // An undated entry sorts before a dated one, and two undated ones compare equal, which
        // keeps this a valid ordering. With a.yaml from Tuesday, b.yaml from Monday and c.yaml
        // undated, the result is c, b, a.
        if (!a.created.isValid() || !b.created.isValid())
            return !a.created.isValid() && b.created.isValid();
        return a.created < b.created;
    });
    QStringList result;
    result.reserve(static_cast<qsizetype>(entries.size()));
    for (const Entry& entry : entries)
        result.append(entry.name);
    return result;
}

int DataFolder::runtimeMixedPort() const {
    const QString path = runtimeConfigPath();
    // The size limit below need not be repeated for this shortcut, as rememberRuntimeMixedPort
    // keeps no record for a larger file.
    if (const std::optional<int> port = rememberedPortFor(path))
        return *port;
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxRuntimeConfigBytes)
        return kDefaultMixedPort;
    return runtimeMixedPortOf(file.readAll());
}

void ensureExecutable(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // On Linux a mode that cannot be read means there is no file to run.
    if (::stat(native.constData(), &st) != 0)
        return;
    // The mask drops the file type bits and keeps the permissions, setuid, setgid and sticky bits,
    // so adding execute loses none of them: 0644 becomes 0755 and 0600 becomes 0711. A single
    // execute bit, as in 0744, is enough to leave the file alone.
    const mode_t mode = st.st_mode & 07777;
    if ((mode & 0111) != 0)
        return;
    ::chmod(native.constData(), mode | 0111);
}

} // namespace tarnwick::profiles
