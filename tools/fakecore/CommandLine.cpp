/*
 * Turns an argument list into a CommandLine in one pass from left to right, stopping at the first
 * argument that is not a flag. Strings still empty after that pass are filled from the environment
 * through the caller's lookup, so a flag wins over its variable.
 */
#include "tools/fakecore/CommandLine.h"

#include "tools/fakecore/FakeCoreError.h"

namespace tarnwick::fakecore {

namespace {
// A flag without a value arrives here as an empty string and means true; unlisted spellings such
// as "yes" or "0" mean false.
bool boolValue(const std::string& v) {
    return v.empty() || v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True";
}
} // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& args, const Lookup& environment) {
    CommandLine cl;
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-')
            break; // the first non-flag ends the flags
        if (arg == "--") {
            ++i;
            break;
        }
        std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
        std::optional<std::string> value;
        // Only the first '=' splits, so "-config=YQ==" keeps the value "YQ==".
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        ++i;
        if (name == "t" || name == "v" || name == "h" || name == "help" || name == "m") {
            const bool on = boolValue(value.value_or(""));
            if (name == "t")
                cl.test = on;
            else if (name == "v")
                cl.version = on;
            else if (name != "m")
                cl.help = on;
            continue;
        }
        std::string* target = nullptr;
        if (name == "d")
            target = &cl.homeDir;
        else if (name == "f")
            target = &cl.configFile;
        else if (name == "config")
            target = &cl.configBase64;
        else if (name == "ext-ctl-unix")
            target = &cl.controllerUnix;
        else if (name == "secret")
            target = &cl.secret;
        const bool known = target || name == "ext-ctl" || name == "ext-ctl-pipe" || name == "ext-ui";
        // A known flag takes the next argument even when it starts with a dash, which lets "-f -"
        // work and makes "-d -t" set homeDir to "-t". An unknown flag takes it only when it does
        // not look like a flag.
        if (!value && i < args.size() && (known || args[i].empty() || args[i][0] != '-')) {
            value = args[i];
            ++i;
        }
        if (!known) {
            cl.ignored.push_back(arg);
            continue;
        }
        // Only a known flag at the end of the list gets here without a value; "-d=" carries an
        // empty one and so leaves homeDir to the environment.
        if (!value)
            throw FakeCoreError(FakeCoreError::Kind::BadOption, "flag needs an argument: -" + name);
        if (target)
            *target = *value;
    }
    const auto fallback = [&](std::string& target, const char* env) {
        if (target.empty()) {
            if (auto v = environment(env))
                target = *v;
        }
    };
    fallback(cl.homeDir, "CLASH_HOME_DIR");
    fallback(cl.configFile, "CLASH_CONFIG_FILE");
    fallback(cl.configBase64, "CLASH_CONFIG_STRING");
    fallback(cl.controllerUnix, "CLASH_OVERRIDE_EXTERNAL_CONTROLLER_UNIX");
    fallback(cl.secret, "CLASH_OVERRIDE_SECRET");
    return cl;
}

} // namespace tarnwick::fakecore
