/*
 * Applies a proxy setting to a user's desktop by running that desktop's own configuration tools.
 * setSystemProxy reads the request, fills gaps with defaults and checks the values;
 * configureSystemProxy then finds the installed tools, narrows them to the desktop of the session
 * and runs the argument lists of each backend in order. Success means that at least one backend
 * took all of its commands.
 */
#include "helper/SystemProxyCommand.h"

#include "common/helperproto/HelperProtocol.h"
#include "helper/ProcessRunner.h"
#include "helper/Replies.h"
#include "helper/ValueChecks.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::helper {

namespace proto = tarnwick::helperproto;

// Writes the text as a single-quoted GVariant literal, the form in which gsettings parses its
// value argument. Quotes and backslashes get a backslash in front, so it's becomes 'it\'s' and the
// text cannot end the literal early.
std::string gvariantString(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

namespace {

// Symbolic links are followed. One execute bit of the three is enough, so this does not tell
// whether a particular user may run the file.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string kdeProxyUrl(const std::string& scheme, const ProxySettings& settings) {
    const bool v6 = settings.server.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + settings.server + "]" : settings.server;
    return scheme + "://" + host + " " + std::to_string(settings.port);
}

} // namespace

// Yields one argument list per run of the tool, without the tool itself. The order matters,
// because the caller stops at the first failure. A name other than "GNOME" gets the KDE form.
std::vector<std::vector<std::string>> ProxyBackend::commands(const ProxySettings& s) const {
    const std::string port = std::to_string(s.port);
    if (name == "GNOME") {
        // Switching off touches the mode only; host, port and exceptions keep their stored values.
        if (!s.enabled)
            return {{"set", "org.gnome.system.proxy", "mode", "'none'"}};
        std::string hosts = "[";
        // Builds a GVariant array: localhost and ::1 give ['localhost', '::1'], and no exceptions
        // give [], which replaces an earlier list.
        for (std::size_t i = 0; i < s.exceptions.size(); ++i)
            hosts += (i ? ", " : "") + gvariantString(s.exceptions[i]);
        hosts += "]";
        // The mode goes last, so the proxy is complete when it is switched on.
        return {
            {"set", "org.gnome.system.proxy.http", "host", gvariantString(s.server)},
            {"set", "org.gnome.system.proxy.http", "port", port},
            {"set", "org.gnome.system.proxy.https", "host", gvariantString(s.server)},
            {"set", "org.gnome.system.proxy.https", "port", port},
            {"set", "org.gnome.system.proxy.socks", "host", gvariantString(s.server)},
            {"set", "org.gnome.system.proxy.socks", "port", port},
            {"set", "org.gnome.system.proxy", "ignore-hosts", hosts},
            {"set", "org.gnome.system.proxy", "mode", "'manual'"},
        };
    }
    const std::vector<std::string> base = {"--file", "kioslaverc", "--group", "Proxy Settings", "--key"};
    auto write = [&](const std::string& key, const std::string& value) {
        std::vector<std::string> args = base;
        args.push_back(key);
        args.push_back(value);
        return args;
    };
    if (!s.enabled)
        return {write("ProxyType", "0")};
    std::string noProxy;
    for (std::size_t i = 0; i < s.exceptions.size(); ++i)
        noProxy += (i ? "," : "") + s.exceptions[i];
    // ProxyType comes last, like the GNOME mode, so a failure on the way leaves the earlier type
    // in place. The https entry keeps the http scheme because the scheme names how the proxy
    // itself is spoken to.
    return {
        write("httpProxy", kdeProxyUrl("http", s)),
        write("httpsProxy", kdeProxyUrl("http", s)),
        write("socksProxy", kdeProxyUrl("socks", s)),
        write("NoProxyFor", noProxy),
        write("ProxyType", "1"),
    };
}

SystemProxyCommand::SystemProxyCommand(const HelperConfig& config, HelperLog& log)
    : config_(config)
    , log_(log) {}

std::vector<ProxyBackend> SystemProxyCommand::installedBackends() const {
    std::vector<ProxyBackend> backends;
    if (const std::string gsettings = config_.toolPath("gsettings"); isExecutableFile(gsettings))
        backends.push_back({"GNOME", gsettings});
    // Stops at the first tool found, so with both versions installed the KDE settings are written
    // once, by kwriteconfig6.
    for (const char* tool : {"kwriteconfig6", "kwriteconfig5"}) {
        if (const std::string path = config_.toolPath(tool); isExecutableFile(path)) {
            backends.push_back({"KDE", path});
            break;
        }
    }
    return backends;
}

std::vector<ProxyBackend> SystemProxyCommand::activeBackends(const std::vector<ProxyBackend>& installed,
                                                             const UserContext& user) {
    const std::string desktop = user.sessionValue("XDG_CURRENT_DESKTOP").value_or("");
    auto mentions = [&](std::string_view word) {
        std::size_t start = 0;
        while (start <= desktop.size()) {
            // The variable is a list separated by colons, compared piece by piece and not as a
            // substring. In "ubuntu:GNOME" the pieces are 0 to 6 and 7 to 12; the last end is
            // capped at the size, 12, so `start` becomes 13 and the loop ends.
            const auto end = std::min(desktop.find(':', start), desktop.size());
            if (std::string_view(desktop).substr(start, end - start) == word)
                return true;
            start = end + 1;
        }
        return false;
    };
    const bool kde = mentions("KDE");
    const bool gnomeLike = mentions("GNOME") || mentions("Unity") || mentions("Budgie") ||
                           mentions("Cinnamon") || mentions("X-Cinnamon") || mentions("Pantheon") ||
                           mentions("MATE");
    std::vector<ProxyBackend> active;
    for (const ProxyBackend& backend : installed)
        if ((backend.name == "KDE" && kde) || (backend.name == "GNOME" && gnomeLike))
            active.push_back(backend);
    if (!active.empty())
        return active;
    // Reached when the desktop is unset or unknown, or when its own tool is not installed. Each
    // installed backend is then tried.
    log_.warn("No active services, using fallback");
    return installed;
}

std::pair<bool, std::string> SystemProxyCommand::configureSystemProxy(const ProxySettings& settings,
                                                                      const UserContext& user) {
    const std::vector<ProxyBackend> installed = installedBackends();
    if (installed.empty())
        return {false, std::string(proto::text::kFailedToGetServices)};

    CommandOptions asUser;
    // The tools write the settings of the user they run as, so under root they would change root's
    // desktop instead. For uid 0 no switch is needed and runAs stays empty.
    if (user.uid != 0)
        asUser.runAs = user.runAs();
    asUser.environment = user.environment();

    int applied = 0;
    for (const ProxyBackend& backend : activeBackends(installed, user)) {
        // One failed command ends this backend before its last command, the one that switches the
        // proxy on. The remaining backends are still tried.
        bool ok = true;
        for (const auto& args : backend.commands(settings)) {
            const CommandResult run = runCommand(backend.tool, args, asUser);
            if (!run.success) {
                ok = false;
                log_.warn("Failed to set proxy on " + backend.name + ": " + run.output);
                break;
            }
        }
        if (!ok)
            continue;
        // Counted before the signal is sent: the settings are written by now, so a missing or
        // failing dbus-send does not turn the result into a failure.
        ++applied;
        if (backend.name == "KDE") {
            // KIO re-reads its proxy settings on this signal; without it only new programs see them.
            if (const std::string dbusSend = config_.toolPath("dbus-send");
                ::access(dbusSend.c_str(), X_OK) == 0)
                runCommand(dbusSend,
                           {"--session", "--type=signal", "/KIO/Scheduler",
                            "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"},
                           asUser);
        }
    }
    if (applied == 0)
        return {false, std::string(proto::text::kProxyNotApplied)};
    return {true, std::string(settings.enabled ? proto::text::kProxyEnabled : proto::text::kProxyDisabled)};
}

JsonValue SystemProxyCommand::setSystemProxy(const JsonValue& params, const UserContext& user) {
    const auto enabled = params.boolMember(proto::key::kEnabled);
    // The one member without a default; its absence ends the call before anything is logged or
    // run.
    if (!enabled)
        return errorReply(proto::text::kMissingEnabled);

    ProxySettings settings;
    settings.enabled = *enabled;
    settings.server =
        params.stringMember(proto::key::kServer).value_or(std::string(proto::defaults::kProxyServer));
    const auto port = params.integerMember(proto::key::kPort);
    // A missing or invalid port falls back to the default, whereas a bad server or exception is
    // refused further down.
    settings.port = port && isValidPort(*port) ? static_cast<int>(*port) : proto::defaults::kProxyPort;
    // A list from the client replaces the defaults and is not merged with them.
    if (const auto exceptions = params.stringArrayMember(proto::key::kExceptions))
        settings.exceptions = *exceptions;
    else
        settings.exceptions.assign(std::begin(proto::defaults::kProxyExceptions),
                                   std::end(proto::defaults::kProxyExceptions));

    log_.info(std::string("Set proxy: ") + (settings.enabled ? "true" : "false"));

    // These values end up in the user's desktop settings: only an address and plain patterns.
    if (settings.enabled) {
        // Checked only when switching on, because the commands for switching off carry neither
        // server nor exceptions. A bad server value therefore cannot stop the proxy from being
        // turned off.
        if (!isIpAddress(settings.server)) {
            log_.error("Refused proxy server: " + settings.server);
            return messageReply(false, "Invalid proxy server: " + settings.server);
        }
        // The whole list is checked before the first command runs, so one bad entry leaves the
        // desktop settings untouched.
        for (const std::string& exception : settings.exceptions)
            if (!isHostPattern(exception)) {
                log_.error("Refused proxy exception: " + exception);
                return messageReply(false, "Invalid proxy exception: " + exception);
            }
    }

    const auto [success, message] = configureSystemProxy(settings, user);
    if (!success)
        log_.error(message);
    return messageReply(success, message);
}

} // namespace tarnwick::helper
