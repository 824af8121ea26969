#pragma once
// The error of adding a rule for a site: to the profile file or to the temporary rules.

#include "common/error/Error.h"

#include <QString>

namespace tarnwick::profiles {

class RuleInjectionError : public Error {
public:
    enum class Case {
        writeError,         // reading or writing the profile failed; the text says how
        configFileNotFound, // no file at the profile path
        rulesNotFound,      // the profile has no top-level "rules" key
        invalidConfig,      // the profile is not YAML, or its rules are not a list a line can go into
        invalidValue,       // the domain is empty or holds a comma, white space or a control character
        unknownPolicy,      // the policy is not a proxy, group or built-in policy of the profile
    };

    static RuleInjectionError writeError(const QString& text);
    static RuleInjectionError configFileNotFound();
    static RuleInjectionError rulesNotFound();
    static RuleInjectionError invalidConfig();
    static RuleInjectionError invalidValue(const QString& value);
    static RuleInjectionError unknownPolicy(const QString& policy);

    Case errorCase() const noexcept { return case_; }
    QString text() const { return QString::fromStdString(description()); }

private:
    RuleInjectionError(Case errorCase, ErrorCategory category, const QString& description);

    Case case_;
};

} // namespace tarnwick::profiles
