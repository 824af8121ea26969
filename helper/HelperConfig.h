#pragma once
// The helper's paths and limits, with the environment overrides that tests use.

#include <chrono>
#include <string>
#include <string_view>

namespace tarnwick::helper {

struct HelperConfig {
    std::string socketPath;
    std::string stateDir;  // holds saved_dns.json and the record of a finished update
    std::string logDir;    // holds helper.log and helper.log.old
    std::string usersFile; // uids allowed besides root, one per line
    std::string toolsDir;  // empty: each tool at its system path
    std::string sysfsNetDir;
    std::string installPrefix;          // where the application is installed (updates, relaunch)
    std::string userDataDirOverride;    // tests: the data folder of every requesting user
    std::string userRuntimeDirOverride; // tests: the runtime folder of every requesting user
    // Tests: where an update waits for the test's go-ahead (and "<fifo>-<point>" at the later
    // points UpdateInstaller names).
    std::string updatePauseFifo;
    std::chrono::milliseconds relaunchDelay{3000}; // from an update's end to the app's new start
    // An old app still running this long after the update is logged; the relaunch waits fifteen
    // times as long before it gives up.
    std::chrono::milliseconds relaunchPatience{120000};

    std::string savedDnsPath() const;
    // The record that an update is whole, kept while its old copies are removed.
    std::string updateRecordPath() const;
    std::string logPath() const;
    std::string oldLogPath() const;
    // A tool the helper runs, e.g. "resolvectl": in the tools folder when one is set, else /usr/bin.
    std::string toolPath(std::string_view name) const;

    // The defaults, with every TARNWICK_HELPER_* variable that is set and not empty applied.
    static HelperConfig fromEnvironment();
};

} // namespace tarnwick::helper
