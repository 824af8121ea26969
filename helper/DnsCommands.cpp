/*
 * Points the DNS of the active network links at one server by running resolvectl, and later puts
 * the earlier servers back. setSystemDNS chooses between hijackDNS and revertDNS, which share the
 * saved file at savedDnsPath: the first writes it before it changes a link, the second reads it
 * and then removes it or cuts it down to the entries that failed. A link whose servers could not
 * be read is left unchanged, since there would be nothing to restore it from. The config and log
 * are held by reference and must outlive the object.
 */
#include "helper/DnsCommands.h"

#include "common/helperproto/HelperProtocol.h"
#include "helper/FileUtil.h"
#include "helper/HelperError.h"
#include "helper/NetworkServices.h"
#include "helper/ProcessRunner.h"
#include "helper/Replies.h"
#include "helper/SavedDns.h"
#include "helper/ValueChecks.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace tarnwick::helper {

namespace proto = tarnwick::helperproto;

DnsCommands::DnsCommands(const HelperConfig& config, HelperLog& log)
    : config_(config)
    , log_(log) {}

std::string DnsCommands::resolvectl() const {
    return config_.toolPath("resolvectl");
}

std::vector<std::string> DnsCommands::parseLinkServers(const std::string& output) {
    std::vector<std::string> servers;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Global servers belong to no single link and must not be saved as the link's own.
        if (line.starts_with("Global"))
            continue;
        const auto colon = line.find("):");
        std::istringstream words(colon == std::string::npos ? line : line.substr(colon + 2));
        std::string word;
        while (words >> word)
            servers.push_back(word);
    }
    return servers;
}

JsonValue DnsCommands::setSystemDNS(const JsonValue& params) {
    // A missing flag is an error and not read as false, which would start a restore nobody asked
    // for.
    const auto enabled = params.boolMember(proto::key::kEnabled);
    if (!enabled)
        return errorReply(proto::text::kMissingEnabled);
    const std::string server =
        params.stringMember(proto::key::kDns).value_or(std::string(proto::defaults::kHijackDns));
    if (*enabled) {
        log_.info("Set system DNS: " + server);
        return hijackDNS(server);
    }
    log_.info("Set system DNS: restore");
    return revertDNS();
}

JsonValue DnsCommands::hijackDNS(const std::string& server) {
    // The address reaches resolvectl as an argument: only a plain IP address is taken.
    if (!isIpAddress(server)) {
        log_.error("Refused DNS server: " + server);
        return errorReply("Invalid DNS server: " + server);
    }
    const auto candidates = listNetworkInterfaces(config_.sysfsNetDir);
    // A failed listing ends here; a listing that leaves no active link runs on and is answered
    // with kDnsNotApplied, because count stays 0.
    if (!candidates) {
        log_.error(std::string(proto::text::kFailedToGetServices));
        return errorReply(proto::text::kFailedToGetServices);
    }
    const std::vector<std::string> services = activeNetworkServices(*candidates, config_.sysfsNetDir, log_);
    const std::string savedPath = config_.savedDnsPath();

    // An earlier entry is the user's original: a second hijack must not replace it with the
    // hijack address.
    std::optional<SavedDns> existing = loadSavedDns(savedPath);
    // The file exists but could not be loaded. Moving it away keeps its contents from being
    // replaced by the store below; the rename overwrites an earlier copy with the same name.
    if (!existing && pathExists(savedPath)) {
        // Not ours to judge: kept aside instead of being written over.
        const std::string aside = savedPath + ".unreadable";
        if (::rename(savedPath.c_str(), aside.c_str()) == 0)
            log_.warn("Saved DNS file unreadable, kept as " + aside);
    }
    // Starts from the earlier entries because the store below rewrites the whole file: links that
    // are not active now would otherwise lose their saved servers.
    SavedDns saved = existing.value_or(SavedDns{});
    std::vector<std::string> toChange;
    for (const std::string& service : services) {
        // Already saved, so the link is changed again without being read: its current servers may
        // be the hijack address.
        if (findSaved(saved, service)) {
            toChange.push_back(service);
            continue;
        }
        const CommandResult read = runCommand(resolvectl(), {"dns", service});
        if (!read.success) {
            // Without its original saved, changing the service would lose it for good.
            log_.warn("Failed to read DNS for " + service + ", leaving it unchanged: " + read.output);
            continue;
        }
        std::vector<std::string> servers;
        for (const std::string& entry : parseLinkServers(read.output))
            if (entry != server && isDnsServerToken(entry))
                servers.push_back(entry);
        // The marker records that the link had no servers of its own; revertDNS skips it as an
        // address and runs "revert" for the link.
        if (servers.empty())
            servers.emplace_back(kNoOwnServers);
        saved.emplace_back(service, std::move(servers));
        toChange.push_back(service);
    }

    // Must come before the first change below: if the store fails, the reply is an error and no
    // link has been touched.
    if (!toChange.empty()) {
        try {
            storeSavedDns(savedPath, saved);
        } catch (const FileError& e) {
            log_.error(std::string(proto::text::kDnsNotSaved) + ": " + e.description());
            return errorReply(proto::text::kDnsNotSaved);
        }
        log_.info("Saved original DNS to " + savedPath);
    }

    // One changed link is enough for a success reply: if two of three calls succeed, it reports 2.
    // The entry of the failed link stays in the saved file.
    int count = 0;
    for (const std::string& service : toChange) {
        const CommandResult set = runCommand(resolvectl(), {"dns", service, server});
        if (set.success) {
            ++count;
            log_.info("Set DNS for " + service + " to " + server);
        } else {
            log_.warn("Failed to set DNS for " + service + ": " + set.output);
        }
    }
    if (count == 0) {
        log_.error(std::string(proto::text::kDnsNotApplied));
        return errorReply(proto::text::kDnsNotApplied);
    }
    return successReply(std::string(proto::text::kDnsHijackedPrefix) + server + ", " + std::to_string(count) +
                        std::string(proto::text::kServicesUpdatedSuffix));
}

JsonValue DnsCommands::revertDNS() {
    const std::string savedPath = config_.savedDnsPath();
    const auto saved = loadSavedDns(savedPath);
    // Having nothing to restore counts as success, so a restore can be asked for repeatedly.
    if (!saved) {
        log_.warn("No saved DNS found, nothing to restore");
        return successReply(proto::text::kNoSavedDns);
    }

    int count = 0;
    SavedDns failed;
    for (const auto& [service, servers] : *saved) {
        std::vector<std::string> addresses;
        // Names and addresses read from the file become command arguments, so they are checked
        // again here. One unusable address holds back the whole link, which avoids restoring part
        // of its list.
        bool valid = isInterfaceName(service);
        for (const std::string& entry : servers) {
            if (entry == kNoOwnServers)
                continue;
            if (!isDnsServerToken(entry))
                valid = false;
            addresses.push_back(entry);
        }
        if (!valid) {
            log_.warn("Saved DNS entry for " + service + " is not usable, keeping it");
            failed.emplace_back(service, servers);
            continue;
        }
        std::vector<std::string> args;
        if (addresses.empty()) {
            args = {"revert", service};
        } else {
            args = {"dns", service};
            args.insert(args.end(), addresses.begin(), addresses.end());
        }
        const CommandResult run = runCommand(resolvectl(), args);
        if (run.success) {
            ++count;
            log_.info("Restored DNS for " + service);
        } else {
            log_.warn("Failed to restore DNS for " + service + ": " + run.output);
            failed.emplace_back(service, servers);
        }
    }

    // Entries that could not be put back stay saved for the next restore.
    try {
        // Restored entries must leave the file, because the next hijackDNS takes whatever it finds
        // there as the original and does not read the link again. If one of three links fails, the
        // file keeps that one entry and the reply counts 2.
        if (failed.empty()) {
            removeTree(savedPath);
        } else {
            storeSavedDns(savedPath, failed);
            log_.warn("Kept saved DNS of " + std::to_string(failed.size()) + " services for a later restore");
        }
    } catch (const FileError& e) {
        // The restore itself is done and answered; the file is put right by the next one.
        log_.warn("Failed to update saved DNS: " + categorisedLogText(e));
    }

    // An error needs saved entries of which none was restored; an empty saved list is a success
    // with 0.
    if (count == 0 && !saved->empty()) {
        log_.error(std::string(proto::text::kDnsNotRestored));
        return errorReply(proto::text::kDnsNotRestored);
    }
    return successReply(std::string(proto::text::kDnsRestoredPrefix) + std::to_string(count) +
                        std::string(proto::text::kServicesUpdatedSuffix));
}

JsonValue DnsCommands::flushDNSCache() {
    log_.info("Flushing DNS cache");
    const CommandResult run = runCommand(resolvectl(), {"flush-caches"});
    // A failed flush is logged, but the reply remains a success.
    if (!run.success)
        log_.warn("Failed to flush DNS cache: " + run.output);
    return successReply(proto::text::kDnsCacheFlushed);
}

} // namespace tarnwick::helper
