/*
 * Converts between the list of services and a JSON object with one array of strings per service.
 * Loading is all or nothing: one value of the wrong type discards the whole document, so a caller
 * never gets a partial list. Storing creates the parent directory first and then replaces the
 * file.
 */
#include "helper/SavedDns.h"

#include "helper/FileUtil.h"
#include "helper/HelperError.h"
#include "helper/Json.h"

namespace tarnwick::helper {

std::optional<SavedDns> loadSavedDns(const std::string& path) {
    try {
        const JsonValue document = parseJson(readFileBounded(path, 1024 * 1024, true));
        if (!document.isObject())
            return std::nullopt;
        SavedDns saved;
        for (const auto& [service, servers] : document.asObject()) {
            if (!servers.isArray())
                return std::nullopt;
            std::vector<std::string> list;
            for (const JsonValue& server : servers.asArray()) {
                if (!server.isString())
                    return std::nullopt;
                list.push_back(server.asString());
            }
            saved.emplace_back(service, std::move(list));
        }
        return saved;
    } catch (const HelperError&) {
        // To the caller a file that cannot be read looks the same as one with the wrong content.
        return std::nullopt;
    }
}

std::string savedDnsToJson(const SavedDns& saved) {
    JsonValue document = JsonValue::object();
    for (const auto& [service, servers] : saved) {
        JsonValue::Array list;
        for (const std::string& server : servers)
            list.emplace_back(server);
        document.set(service, JsonValue(std::move(list)));
    }
    return toJson(document);
}

void storeSavedDns(const std::string& path, const SavedDns& saved) {
    makeDirectories(parentPath(path), 0755);
    writeFileAtomic(path, savedDnsToJson(saved), 0644);
}

// The result points into `saved`, so it is valid only while that list lives unchanged. With
// duplicate names the first entry wins.
const std::vector<std::string>* findSaved(const SavedDns& saved, std::string_view service) {
    for (const auto& [name, servers] : saved)
        if (name == service)
            return &servers;
    return nullptr;
}

} // namespace tarnwick::helper
