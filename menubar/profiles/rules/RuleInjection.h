#pragma once
// Writes a rule for a site into a profile file, as the first item of its top-level "rules".

#include <QString>

namespace tarnwick::profiles {

class ConfigFileWatcher;

// Adds "DOMAIN,<value>,<policy>" (or DOMAIN-SUFFIX when `exactDomain` is false) in front of the
// profile's rules and writes the file atomically, pausing `watcher` first so the write is not
// taken for an outside edit. The value must be a domain (isValidRuleDomain) and the policy a
// proxy or group of the profile or a built-in policy. Throws RuleInjectionError; on any
// failure the file is left as it was.
void injectRuleIntoProfile(bool exactDomain, const QString& value, const QString& policy,
                           const QString& profilePath, ConfigFileWatcher& watcher);

// The profile text with `ruleLine` ("- …", see ruleItemLine) inserted as the first item of the
// top-level "rules" list, other lines untouched. Throws RuleInjectionError: rulesNotFound when
// there is no top-level "rules" key, invalidConfig when the text is not YAML or its rules are
// not a block list, an empty list or empty (a flow list with items, a mapping, a scalar).
QString insertRuleLine(const QString& ruleLine, const QString& content);

// The policies a rule of this profile may name: the built-in ones, then the names of its
// "proxies" and "proxy-groups". Throws RuleInjectionError(invalidConfig) for text that is not
// YAML.
QStringList rulePoliciesOf(const QString& content);

} // namespace tarnwick::profiles
