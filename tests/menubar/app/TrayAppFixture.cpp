#include "tests/menubar/app/TrayAppFixture.h"

#include "common/settings/PreferencesFormat.h"
#include "menubar/profiles/AppDefaults.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "platform/admin/AdminRunner.h"

#include <QFile>
#include <QSettings>

namespace tarnwick::app {

TrayAppFixture::TrayAppFixture(const QByteArray& starterProfile)
    : helper(tmp.filePath("helper/com.tarnwick.helper"), tmp.filePath("helper/helper.sock"))
    , sudo(std::make_shared<platform::NoAdminRunner>()) {
    tmp.redirectAppFolders();
    setEnv("XDG_CONFIG_HOME", tmp.filePath("config"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.filePath("config"));
    QSettings::setPath(settings::preferencesFormat(), QSettings::UserScope, tmp.filePath("config"));
    // The app's stored settings and the subscription list are the process's, made by its first
    // case (after the paths above, so never the user's own): each case starts as a fresh account
    // does (one that met an earlier case's subscription at the same address was refused its own).
    if (profiles::appDefaults().fileName().startsWith(test::shortTempRoot() + QStringLiteral("/tw-")))
        profiles::appDefaults().clear();
    else
        ADD_FAILURE() << "the app's settings are outside the tests' folders: "
                      << profiles::appDefaults().fileName().toStdString();
    profiles::SubscriptionStore::shared().subscriptions().clear();
    setEnv("TARNWICK_RESOURCES_DIR", tmp.filePath("resources"));
    test::TempDir::writeFile(tmp.filePath("resources/default.yaml"), starterProfile);
}

TrayAppFixture::~TrayAppFixture() {
    delegate.reset();
    for (const auto& [name, value] : savedEnv) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void TrayAppFixture::setEnv(const char* name, const QString& value) {
    savedEnv.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    qputenv(name, QFile::encodeName(value));
}

AppDelegate::Options TrayAppFixture::baseOptions() {
    AppDelegate::Options options;
    options.services.helper = &helper;
    options.services.sudo = &sudo;
    options.services.operationNotices = &notices;
    return options;
}

} // namespace tarnwick::app
