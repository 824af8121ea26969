/*
 * Reads interface names from a sysfs-style folder and narrows a candidate list to the links in
 * use. The two public functions share no state: names from the listing can be passed on as
 * candidates, and their order is kept in the result. Selection makes one pass over the state files
 * and, if that yields nothing, a second pass over the names alone.
 */
#include "helper/NetworkServices.h"

#include "helper/FileUtil.h"
#include "helper/HelperError.h"
#include "helper/ValueChecks.h"

#include <algorithm>
#include <dirent.h>

namespace tarnwick::helper {

std::optional<std::vector<std::string>> listNetworkInterfaces(const std::string& sysfsNetDir) {
    DIR* dir = ::opendir(sysfsNetDir.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "lo" || !isInterfaceName(name))
            continue;
        names.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order, so sorting gives callers the same list for the same set of
    // interfaces.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

bool isActive(const std::string& sysfsNetDir, const std::string& name) {
    const std::string folder = sysfsNetDir + "/" + name;
    try {
        std::string state = readFileBounded(folder + "/operstate", 256, false);
        // sysfs ends the value with a line feed; untrimmed, "up\n" would not equal "up".
        while (!state.empty() && (state.back() == '\n' || state.back() == ' '))
            state.pop_back();
        return state == "up" && pathExists(folder + "/device");
    } catch (const FileError&) {
        // A state file that cannot be read counts as inactive, so one interface that went away
        // since the listing does not fail the whole selection.
        return false;
    }
}

bool looksPhysical(const std::string& name) {
    return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl") ||
           name.starts_with("usb");
}

} // namespace

std::vector<std::string> activeNetworkServices(const std::vector<std::string>& candidates,
                                               const std::string& sysfsNetDir, HelperLog& log) {
    std::vector<std::string> active;
    for (const std::string& name : candidates)
        if (isActive(sysfsNetDir, name))
            active.push_back(name);
    if (!active.empty())
        return active;
    log.warn("No active services, using fallback");
    for (const std::string& name : candidates)
        if (looksPhysical(name))
            active.push_back(name);
    return active;
}

} // namespace tarnwick::helper
