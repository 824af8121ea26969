#pragma once
// saved_dns.json: the DNS servers each network service had before the helper pointed it at the
// core, kept until they are put back. {"<service>": ["<server>", ...] or ["Empty"], ...}

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::helper {

inline constexpr std::string_view kNoOwnServers = "Empty";

using SavedDns = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The decoded file; nullopt when it is missing, unreadable, or not an object of string arrays.
std::optional<SavedDns> loadSavedDns(const std::string& path);
// Replaces the file atomically (root-owned, mode 0644); FileError on failure.
void storeSavedDns(const std::string& path, const SavedDns& saved);
std::string savedDnsToJson(const SavedDns& saved);
const std::vector<std::string>* findSaved(const SavedDns& saved, std::string_view service);

} // namespace tarnwick::helper
