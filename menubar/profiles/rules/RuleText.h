#pragma once
// Checks and forms the text of one rule ("TYPE,value,policy") and its line in a YAML list.

#include <QString>

namespace tarnwick::profiles {

// A domain the rule can carry: not empty, no comma, white space or control character (a comma
// would start another field of the rule).
bool isValidRuleDomain(const QString& value);

// A rule type or policy that keeps the rule's fields apart: not empty, no comma, no control
// character or line break; inner spaces are allowed (policy names have them).
bool isValidRuleField(const QString& text);

// "TYPE,value,policy".
QString ruleText(const QString& type, const QString& value, const QString& policy);

// "- " and the rule as one YAML scalar, quoted and escaped where a plain scalar would read
// differently, so no rule text can add YAML of its own. No line break at the end.
QString ruleItemLine(const QString& rule);

} // namespace tarnwick::profiles
