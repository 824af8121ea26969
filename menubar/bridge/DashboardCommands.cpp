/*
 * Turns a notification's name and user info into a typed command, and separately judges whether
 * such a command may be carried out. Reading looks at which keys are there, their types, and
 * whether an id or a mode parses; the refusal check then visits the typed value and tests its
 * contents, so a command that reads well can still be refused. Commands without parameters are
 * matched first, then the proxy mode with its optional key, and the rest go through one reader
 * that remembers the first problem it met. No state is kept between calls.
 */
#include "menubar/bridge/DashboardCommands.h"

#include "common/bus/UserInfoValues.h"
#include "common/i18n/Localization.h"
#include "common/profiles/ImportedProfileName.h"
#include "common/profiles/ProfileFileNames.h"

#include "menubar/bridge/DashboardNotifications.h"
#include "menubar/controller/operations/EnhancedModeControl.h"
#include "menubar/controller/operations/ProfileFileName.h"
#include "menubar/profiles/SubscriptionInfo.h"
#include "menubar/profiles/subscriptions/SubscriptionHttp.h"

#include <QFileInfo>

#include <cmath>

namespace tarnwick::bridge {

namespace {

// Keeps log lines short and on one line whatever the sender put in.
QString shown(const QString& value) {
    // Cutting comes first, so at most 120 UTF-16 units are scanned. The replacement is one for
    // one: "a", a line feed and "b" come out as "a?b".
    QString out = value.left(120);
    for (QChar& c : out) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return out;
}

// What a user-info value is, in a log line.
QString kindOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return QStringLiteral("text");
    case QMetaType::Bool:
        return QStringLiteral("a flag");
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return QStringLiteral("a list");
    case QMetaType::QVariantMap:
        return QStringLiteral("a map");
    default:
        break;
    }
    // The number test takes a map and a key, so the value is wrapped in a one-entry map under an
    // empty key. Using the same test as the interval reading keeps the wording in step with what
    // that reading accepts as a number.
    if (bus::numberValue(QVariantMap{{QString(), value}}, QString()))
        return QStringLiteral("a number");
    return QStringLiteral("of type ") + QString::fromLatin1(value.typeName());
}

// Reads the keys of one command; the first required key that fails says why in `problem`.
class Keys {
public:
    explicit Keys(const QVariantMap& info)
        : info_(info) {}

    // The type was already matched exactly, so toString() only unwraps the text and converts
    // nothing.
    std::optional<QString> text(const QString& key) {
        const std::optional<QVariant> value = required(key, QMetaType::QString, "text");
        return value ? std::optional<QString>(value->toString()) : std::nullopt;
    }
    // A number 1 or the text "true" is not taken as a flag; only a real boolean passes.
    std::optional<bool> flag(const QString& key) {
        const std::optional<QVariant> value = required(key, QMetaType::Bool, "a flag");
        return value ? std::optional<bool>(value->toBool()) : std::nullopt;
    }
    std::optional<QUuid> uuid(const QString& key) {
        const std::optional<QString> value = text(key);
        // text() has already recorded why it failed, so nothing is added here. The second check
        // below covers text that is there but does not parse.
        if (!value)
            return std::nullopt;
        std::optional<QUuid> id = profiles::uuidFromText(*value);
        if (!id)
            fail(QLatin1Char('"') + key + QStringLiteral("\" is not a UUID"));
        return id;
    }
    // Optional keys of another type count as absent.
    std::optional<QString> optionalText(const QString& key) const {
        // Unlike the required readers this one leaves `problem` alone, so a mistyped optional key
        // never drops the command.
        const auto it = info_.find(key);
        if (it == info_.end() || it->typeId() != QMetaType::QString)
            return std::nullopt;
        return it->toString();
    }

    // Empty until a required key fails. Read it after the readers have run.
    QString problem;

private:
    // Compares the stored type itself instead of asking QVariant to convert, because QVariant
    // would readily turn the number 5 into the text "5". A list under "config" gives: "config" is
    // a list, not text.
    std::optional<QVariant> required(const QString& key, QMetaType::Type type, const char* kind) {
        const auto it = info_.find(key);
        if (it == info_.end()) {
            fail(QLatin1Char('"') + key + QStringLiteral("\" missing"));
            return std::nullopt;
        }
        if (it->typeId() != type) {
            fail(QLatin1Char('"') + key + QStringLiteral("\" is ") + kindOf(*it) + QStringLiteral(", not ") +
                 QLatin1String(kind));
            return std::nullopt;
        }
        return *it;
    }
    void fail(const QString& why) {
        // The first failure wins. A rename with neither name reports only the old one, since that
        // is read first.
        if (problem.isEmpty())
            problem = why;
    }

    // A reference, not a copy: the map must outlive this reader. Both uses below build it on the
    // caller's user info, which lasts for the whole call.
    const QVariantMap& info_;
};

// A branch whose key fails simply drops out of the chain to the final return, with the reason left
// in keys.problem. `info` must be the map `keys` was built on; it is passed along for the number
// keys and the raw id text, which the reader does not offer.
std::optional<DashboardCommand> readWithKeys(const QString& name, Keys& keys, const QVariantMap& info) {
    if (name == command::switchConfig) {
        if (auto config = keys.text(key::config))
            return SwitchConfig{*config};
    } else if (name == command::importConfig) {
        if (auto path = keys.text(key::path))
            return ImportConfig{*path};
    } else if (name == command::deleteConfig) {
        if (auto file = keys.text(key::name))
            return DeleteConfig{*file};
    } else if (name == command::openConfigFile) {
        if (auto file = keys.text(key::fileName))
            return OpenConfigFile{*file};
    } else if (name == command::renameLocalConfig) {
        const auto oldName = keys.text(key::oldName);
        const auto newName = keys.text(key::newName);
        if (oldName && newName)
            return RenameLocalConfig{*oldName, *newName};
    } else if (name == command::addSubscription) {
        const auto url = keys.text(key::url);
        const auto subscriptionName = keys.text(key::name);
        if (url && subscriptionName) {
            AddSubscription add{*url, *subscriptionName};
            // Without a readable number the struct's default of 86400 seconds stays. A negative
            // number is taken over here and refused later by intervalRefusal.
            if (auto interval = bus::numberValue(info, key::updateInterval))
                add.updateInterval = *interval;
            return add;
        }
    } else if (name == command::editSubscription) {
        // Only the id is required. The other fields stay empty optionals when absent, which
        // differs from an empty text: a name of "" is present and is later refused as blank.
        if (auto id = keys.uuid(key::id))
            return EditSubscription{*id, keys.optionalText(key::name), keys.optionalText(key::url),
                                    bus::numberValue(info, key::updateInterval)};
    } else if (name == command::deleteSubscription) {
        if (auto id = keys.uuid(key::id))
            return DeleteSubscription{*id};
    } else if (name == command::updateSubscription) {
        // The text is taken from the map again because a parsed QUuid does not remember how it was
        // written, such as its letter case or braces. The uuid() call has already proved that the
        // key holds text.
        if (auto id = keys.uuid(key::id))
            return UpdateSubscription{*id, info.value(key::id).toString()};
    } else if (name == command::toggleSystemProxy) {
        if (auto on = keys.flag(key::enabled))
            return ToggleSystemProxy{*on};
    } else if (name == command::toggleEnhancedMode) {
        if (auto on = keys.flag(key::enabled))
            return ToggleEnhancedMode{*on};
    } else if (name == command::setLaunchAtLogin) {
        if (auto on = keys.flag(key::enabled))
            return SetLaunchAtLogin{*on};
    } else if (name == command::setKernelLogLevel) {
        if (auto level = keys.text(key::level))
            return SetCoreLogLevel{*level};
    }
    return std::nullopt;
}

} // namespace

std::optional<DashboardCommand> readDashboardCommand(const QString& name,
                                                     const std::optional<QVariantMap>& userInfo) {
    return readDashboardCommand(name, userInfo, nullptr);
}

// An unknown name returns nothing and leaves *unreadable untouched, while a dropped command fills
// it in. A caller that wants to tell the two apart should pass in an empty string.
std::optional<DashboardCommand>
readDashboardCommand(const QString& name, const std::optional<QVariantMap>& userInfo, QString* unreadable) {
    // Commands without parameters ignore whatever user info came along.
    if (name == command::requestConfigs)
        return RequestConfigs{};
    if (name == command::updateAllSubs)
        return UpdateAllSubs{};
    if (name == command::refreshStatusBar)
        return RefreshStatusBar{};
    if (name == command::checkUpdate)
        return CheckUpdate{};
    if (name == command::hotReloadConfig)
        return HotReloadConfig{};
    if (name == command::restartKernel)
        return RestartCore{};
    if (name == command::openSettings)
        return OpenSettings{};
    if (name == command::syncProxyMode) {
        // Without a mode (an older dashboard) the mode is read from the core; a mode that is no
        // mode's text is refused like any unreadable key.
        SyncProxyMode sync;
        // Presence is tested apart from the type, so that a mode of the wrong type fails instead
        // of passing as an absent one, which would mean "read it from the core".
        if (userInfo && userInfo->contains(key::mode)) {
            Keys keys(*userInfo);
            const std::optional<QString> mode = keys.text(key::mode);
            if (mode)
                sync.mode = proxyModeFromRawValue(*mode);
            // Two failures meet here: the key held no text, so the reader has the reason, or it
            // held text that names no mode, which is then quoted in shortened form.
            if (!sync.mode) {
                if (unreadable)
                    *unreadable =
                        mode ? QStringLiteral("\"mode\" is not a proxy mode: ") + shown(*mode) : keys.problem;
                return std::nullopt;
            }
        }
        return sync;
    }
    // This test comes before the user info is looked at, so a foreign notification is not reported
    // as lacking it. A new command with parameters needs both an entry in command::all() and a
    // branch in readWithKeys; with the entry alone it would be dropped with an empty reason.
    if (!command::all().contains(name))
        return std::nullopt;

    // No user info at all differs from an empty map, which goes on to the reader and is reported
    // as a missing key.
    if (!userInfo) {
        if (unreadable)
            *unreadable = QStringLiteral("no user info");
        return std::nullopt;
    }
    Keys keys(*userInfo);
    std::optional<DashboardCommand> command = readWithKeys(name, keys, *userInfo);
    if (!command && unreadable)
        *unreadable = keys.problem;
    return command;
}

namespace {

using Refused = std::optional<i18n::Phrase>;

// The reason in the user's language and, for the log, in English.
i18n::Phrase refusal(const char* key, const QStringList& arguments = {}) {
    return i18n::phrase(QString::fromLatin1(key), arguments);
}

// The name came from another process, so it is shortened and stripped of control characters before
// it goes into the reason.
Refused profileNameRefusal(const QString& name) {
    if (controller::isProfileFileName(name))
        return std::nullopt;
    return refusal("command.refused.profile_name", {shown(name)});
}

Refused subscriptionNameRefusal(const QString& name) {
    // Trimming serves the test only. A name of two spaces is refused, while " a " passes and keeps
    // its spaces.
    if (!name.trimmed().isEmpty())
        return std::nullopt;
    return refusal("command.refused.subscription_name");
}

Refused intervalRefusal(double seconds) {
    // The finite test is needed for infinity, which would pass the comparison with 0. An interval
    // of 0 passes, -1 does not.
    if (std::isfinite(seconds) && seconds >= 0)
        return std::nullopt;
    return refusal("command.refused.interval", {QString::number(seconds)});
}

// Visitor with one overload for each command whose contents need checking; std::visit picks it by
// the type held.
struct Refusal {
    Refused operator()(const SwitchConfig& c) const { return profileNameRefusal(c.config); }
    Refused operator()(const DeleteConfig& c) const { return profileNameRefusal(c.name); }
    Refused operator()(const OpenConfigFile& c) const { return profileNameRefusal(c.fileName); }
    Refused operator()(const RenameLocalConfig& c) const {
        // The old name is judged first, so when both are bad the reason names only that one.
        if (auto refused = profileNameRefusal(c.oldName))
            return refused;
        return profileNameRefusal(c.newName);
    }
    // The checks run from the text of the path to the disk: full path, then name, then the file
    // itself. A missing file and a folder both fail the last check and get the same reason. A
    // symbolic link is judged by what it points to.
    Refused operator()(const ImportConfig& c) const {
        const QFileInfo file(c.path);
        // A relative path would be resolved against this process's working directory, not the
        // sender's.
        if (!file.isAbsolute())
            return refusal("command.refused.full_path", {shown(c.path)});
        // Stored with its extension in lower case, so ".YAML" is taken too.
        if (auto refused = profileNameRefusal(profiles::importedProfileName(file.fileName())))
            return refused;
        // A device or a pipe would block the copy or read something that is no profile.
        if (!file.isFile())
            return refusal("command.refused.regular_file", {shown(c.path)});
        return std::nullopt;
    }
    Refused operator()(const AddSubscription& c) const {
        // This reason takes no argument, so the address is not repeated in it.
        if (!profiles::subscriptionUrl(c.url))
            return refusal("command.refused.address");
        if (auto refused = subscriptionNameRefusal(c.name))
            return refused;
        return intervalRefusal(c.updateInterval);
    }
    Refused operator()(const EditSubscription& c) const {
        // An address that is no http(s) address fails the edit itself (logged as its failure).
        if (c.name) {
            // Only fields the command carried are judged; an absent name or interval is no ground
            // for refusal.
            if (auto refused = subscriptionNameRefusal(*c.name))
                return refused;
        }
        if (c.updateInterval)
            return intervalRefusal(*c.updateInterval);
        return std::nullopt;
    }
    Refused operator()(const SetCoreLogLevel& c) const {
        if (controller::EnhancedModeControl::isCoreLogLevel(c.level))
            return std::nullopt;
        return refusal("command.refused.log_level", {shown(c.level)});
    }
    // Taken when no exact overload exists, because a non-template overload wins over a template. A
    // new command type therefore lands here and is accepted until it gets its own overload.
    template <typename Other> Refused operator()(const Other&) const { return std::nullopt; }
};

// There is no catch-all here, so a new command type does not compile until it is given a name.
// Some names differ from the type: RestartCore is "restartKernel" and SetCoreLogLevel is
// "setKernelLogLevel".
struct Name {
    QString operator()(const SwitchConfig&) const { return QStringLiteral("switchConfig"); }
    QString operator()(const ImportConfig&) const { return QStringLiteral("importConfig"); }
    QString operator()(const DeleteConfig&) const { return QStringLiteral("deleteConfig"); }
    QString operator()(const RequestConfigs&) const { return QStringLiteral("requestConfigs"); }
    QString operator()(const OpenConfigFile&) const { return QStringLiteral("openConfigFile"); }
    QString operator()(const RenameLocalConfig&) const { return QStringLiteral("renameLocalConfig"); }
    QString operator()(const AddSubscription&) const { return QStringLiteral("addSubscription"); }
    QString operator()(const EditSubscription&) const { return QStringLiteral("editSubscription"); }
    QString operator()(const DeleteSubscription&) const { return QStringLiteral("deleteSubscription"); }
    QString operator()(const UpdateSubscription&) const { return QStringLiteral("updateSubscription"); }
    QString operator()(const UpdateAllSubs&) const { return QStringLiteral("updateAllSubs"); }
    QString operator()(const ToggleSystemProxy&) const { return QStringLiteral("toggleSystemProxy"); }
    QString operator()(const ToggleEnhancedMode&) const { return QStringLiteral("toggleEnhancedMode"); }
    QString operator()(const SetLaunchAtLogin&) const { return QStringLiteral("setLaunchAtLogin"); }
    QString operator()(const SetCoreLogLevel&) const { return QStringLiteral("setKernelLogLevel"); }
    QString operator()(const RefreshStatusBar&) const { return QStringLiteral("refreshStatusBar"); }
    QString operator()(const CheckUpdate&) const { return QStringLiteral("checkUpdate"); }
    QString operator()(const HotReloadConfig&) const { return QStringLiteral("hotReloadConfig"); }
    QString operator()(const RestartCore&) const { return QStringLiteral("restartKernel"); }
    QString operator()(const OpenSettings&) const { return QStringLiteral("openSettings"); }
    QString operator()(const SyncProxyMode&) const { return QStringLiteral("syncProxyMode"); }
};

} // namespace

std::optional<i18n::Phrase> refusalOf(const DashboardCommand& command) {
    return std::visit(Refusal{}, command);
}

QString commandName(const DashboardCommand& command) {
    return std::visit(Name{}, command);
}

} // namespace tarnwick::bridge
