#include "menubar/profiles/RuntimeSecret.h"

#include "menubar/foundation/Logger.h"
#include "menubar/profiles/AppDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace tarnwick::profiles {

namespace {

const QString kRuntimeSecretCategory = QStringLiteral("Config");
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The permission bits other users have on the file (a link's target, as the settings read it);
// none when it cannot be looked at.
std::optional<mode_t> othersAccess(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st.st_mode & 077;
}

QString modeText(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return QStringLiteral("0") + QString::number(st.st_mode & 0777, 8);
}

// The settings file exists and only its owner may read it before the secret is written: the
// settings' atomic save keeps the permissions of the file it replaces.
bool narrowSettingsFile(const QString& path, const RuntimeSecret::FileNarrowing& narrow) {
    if (path.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.exists() && !file.open(QIODevice::WriteOnly, kOwnerOnly))
        return false;
    file.close();
    return !narrow(path);
}

// The stored secret, unless others can read the file it is in and it cannot be narrowed: then it
// is known, and a new one is used for this run.
QString keptSecret(const QString& kept, const QString& path, const RuntimeSecret::FileNarrowing& narrow) {
    const std::optional<mode_t> others = othersAccess(path);
    if (!others || *others == 0)
        return kept;
    const QString mode = modeText(path);
    const std::optional<QString> failure = narrow(path);
    if (!failure) {
        logWarning(kRuntimeSecretCategory, QStringLiteral("Settings file ") + path +
                                               QStringLiteral(" holds the control secret and other users "
                                                              "could open it (mode ") +
                                               mode + QStringLiteral("): narrowed to its owner"));
        return kept;
    }
    // Not written there: whoever reads the old one would read this one too.
    logWarning(kRuntimeSecretCategory,
               QStringLiteral("Control secret in ") + path +
                   QStringLiteral(" is known to other users: the file is open to them (mode ") + mode +
                   QStringLiteral(") and cannot be narrowed (") + *failure +
                   QStringLiteral("); a new one is used for this run and not stored"));
    return RuntimeSecret::generate();
}

// Whether the file now holds `secret` under `key`, read afresh: the settings' own status keeps
// the error of a failed first read, though the write after it went through. A second settings object on the
// same path would share the first one's unsaved changes: a copy is read.
bool storedIn(const QString& path, QSettings::Format format, const QString& key, const QString& secret) {
    QTemporaryDir copyFolder;
    const QString copy = copyFolder.filePath(QStringLiteral("settings"));
    if (!copyFolder.isValid() || !QFile::copy(path, copy))
        return false;
    return QSettings(copy, format).value(key).toString() == secret;
}

QString startingSecret(QSettings& settings, const RuntimeSecret::FileNarrowing& narrow) {
    const QString key = QLatin1String(RuntimeSecret::kDefaultSecretKey);
    const bool stored = settings.contains(key);
    if (stored) {
        const QString kept = settings.value(key).toString();
        if (!kept.trimmed().isEmpty())
            return keptSecret(kept, settings.fileName(), narrow);
    }
    // A blank secret is none (the core's check trims the header): the controller would be open to
    // every local user, and a subscription's own secret would go through. A settings file cut
    // short or badly restored gets a new one, as a first start does.
    if (stored)
        logWarning(kRuntimeSecretCategory,
                   QStringLiteral("Control secret in the settings is blank: a new one is made"));
    const QString secret = RuntimeSecret::generate();
    if (!narrowSettingsFile(settings.fileName(), narrow)) {
        // Kept for this run only: a secret in a file others may read is no secret.
        logWarning(kRuntimeSecretCategory,
                   QStringLiteral("Control secret not stored: settings file not private"));
        return secret;
    }
    settings.setValue(key, secret);
    settings.sync();
    narrow(settings.fileName());
    if (!storedIn(settings.fileName(), settings.format(), key, secret))
        logWarning(kRuntimeSecretCategory, QStringLiteral("Control secret not stored: settings not written"));
    else
        logInfo(kRuntimeSecretCategory, QStringLiteral("Control secret made and stored"));
    return secret;
}

} // namespace

RuntimeSecret::RuntimeSecret(QSettings& settings, const FileNarrowing& narrow)
    : RuntimeSecret(std::optional<QString>(startingSecret(settings, narrow))) {}

std::optional<QString> RuntimeSecret::narrowToOwner(const QString& path) {
    if (::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
}

RuntimeSecret::RuntimeSecret(std::optional<QString> initial)
    : secret_(initial)
    , userSecret_(std::move(initial)) {}

RuntimeSecret& RuntimeSecret::shared() {
    static RuntimeSecret secret(appDefaults());
    return secret;
}

QString RuntimeSecret::generate() {
    static const QLatin1String letters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    static const QLatin1String digits("0123456789");
    QRandomGenerator* random = QRandomGenerator::system();
    QString secret;
    secret.reserve(kGeneratedLength);
    secret.append(letters[random->bounded(int(letters.size()))]);
    const int alphabet = int(letters.size() + digits.size());
    while (secret.size() < kGeneratedLength) {
        const int pick = random->bounded(alphabet);
        secret.append(pick < letters.size() ? letters[pick] : digits[pick - letters.size()]);
    }
    return secret;
}

std::optional<QString> RuntimeSecret::get() const {
    std::lock_guard lock(mutex_);
    return secret_;
}

void RuntimeSecret::set(std::optional<QString> secret) {
    std::lock_guard lock(mutex_);
    secret_ = std::move(secret);
}

QString RuntimeSecret::valueOrEmpty() const {
    return get().value_or(QString());
}

QString RuntimeSecret::userSecretOrEmpty() const {
    return userSecret_.value_or(QString());
}

} // namespace tarnwick::profiles
