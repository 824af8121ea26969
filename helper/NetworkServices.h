#pragma once
// The network services the DNS commands act on: the machine's non-loopback interfaces, of which
// the active physical ones are chosen (with a fallback by name when none is active).

#include "helper/HelperLog.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::helper {

// Interface names under the sysfs network folder, sorted, without "lo"; nullopt when the folder
// cannot be listed.
std::optional<std::vector<std::string>> listNetworkInterfaces(const std::string& sysfsNetDir);

// The candidates that are up ("operstate" is "up") and backed by a device. When none is, logs
// "No active services, using fallback" and returns the candidates named like wired, wireless
// or USB links ("en*", "eth*", "wl*", "usb*"); that list can be empty.
std::vector<std::string> activeNetworkServices(const std::vector<std::string>& candidates,
                                               const std::string& sysfsNetDir, HelperLog& log);

} // namespace tarnwick::helper
