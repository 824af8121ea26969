/*
 * Builds the errors of rule injection, one factory for each case, all through the private
 * constructor, so a case cannot be paired with a wrong category from outside. File trouble is Io,
 * while a bad profile, value or policy is BadInput. Apart from writeError, which takes its text
 * from the caller, the descriptions are looked up when the error is made.
 */
#include "menubar/profiles/rules/RuleInjectionError.h"

#include "common/i18n/Localization.h"

namespace tarnwick::profiles {

RuleInjectionError::RuleInjectionError(Case errorCase, ErrorCategory category, const QString& description)
    : Error(category, description.toStdString())
    , case_(errorCase) {}

RuleInjectionError RuleInjectionError::writeError(const QString& text) {
    return {Case::writeError, ErrorCategory::Io, text};
}

RuleInjectionError RuleInjectionError::configFileNotFound() {
    return {Case::configFileNotFound, ErrorCategory::Io, i18n::localized("add_rule.error.config_not_found")};
}

RuleInjectionError RuleInjectionError::rulesNotFound() {
    return {Case::rulesNotFound, ErrorCategory::BadInput, i18n::localized("add_rule.error.rules_not_found")};
}

RuleInjectionError RuleInjectionError::invalidConfig() {
    return {Case::invalidConfig, ErrorCategory::BadInput, i18n::localized("add_rule.error.invalid_config")};
}

// Also used by TemporaryRuleManager for a bad rule type, so the value shown is not necessarily a
// domain.
RuleInjectionError RuleInjectionError::invalidValue(const QString& value) {
    return {Case::invalidValue, ErrorCategory::BadInput,
            i18n::localized("add_rule.error.invalid_value").arg(value)};
}

RuleInjectionError RuleInjectionError::unknownPolicy(const QString& policy) {
    return {Case::unknownPolicy, ErrorCategory::BadInput,
            i18n::localized("add_rule.error.unknown_policy").arg(policy)};
}

} // namespace tarnwick::profiles
