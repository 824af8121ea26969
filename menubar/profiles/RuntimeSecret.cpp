#include "menubar/profiles/RuntimeSecret.h"

#include "menubar/profiles/AppDefaults.h"

namespace tarnwick::profiles {

RuntimeSecret::RuntimeSecret(QSettings& settings)
    : secret_(
          settings.value(QLatin1String(kDefaultSecretKey), QString::fromLatin1(kBuiltInDefault)).toString()) {
}

RuntimeSecret::RuntimeSecret(std::optional<QString> initial)
    : secret_(std::move(initial)) {}

RuntimeSecret& RuntimeSecret::shared() {
    static RuntimeSecret secret(appDefaults());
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

} // namespace tarnwick::profiles
