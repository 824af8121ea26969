#include "menubar/profiles/RuntimeSecret.h"

#include "menubar/foundation/Logger.h"
#include "menubar/profiles/AppDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace tarnwick::profiles {

namespace {

const QString kRuntimeSecretCategory = QStringLiteral("Config");
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The settings file exists and only its owner may read it before the secret is written: the
// settings' atomic save keeps the permissions of the file it replaces.
bool narrowSettingsFile(const QString& path) {
    if (path.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.exists() && !file.open(QIODevice::WriteOnly, kOwnerOnly))
        return false;
    file.close();
    return file.setPermissions(kOwnerOnly);
}

QString startingSecret(QSettings& settings) {
    const QString key = QLatin1String(RuntimeSecret::kDefaultSecretKey);
    const bool stored = settings.contains(key);
    if (stored) {
        const QString kept = settings.value(key).toString();
        if (!kept.trimmed().isEmpty())
            return kept;
    }
    // A blank secret is none (the core's check trims the header): the controller would be open to
    // every local user, and a subscription's own secret would go through. A settings file cut
    // short or badly restored gets a new one, as a first start does.
    if (stored)
        logWarning(kRuntimeSecretCategory,
                   QStringLiteral("Control secret in the settings is blank: a new one is made"));
    const QString secret = RuntimeSecret::generate();
    if (!narrowSettingsFile(settings.fileName())) {
        // Kept for this run only: a secret in a file others may read is no secret.
        logWarning(kRuntimeSecretCategory,
                   QStringLiteral("Control secret not stored: settings file not private"));
        return secret;
    }
    settings.setValue(key, secret);
    settings.sync();
    QFile::setPermissions(settings.fileName(), kOwnerOnly);
    if (settings.status() != QSettings::NoError)
        logWarning(kRuntimeSecretCategory, QStringLiteral("Control secret not stored: settings not written"));
    else
        logInfo(kRuntimeSecretCategory, QStringLiteral("Control secret made and stored"));
    return secret;
}

} // namespace

RuntimeSecret::RuntimeSecret(QSettings& settings)
    : RuntimeSecret(std::optional<QString>(startingSecret(settings))) {}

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
