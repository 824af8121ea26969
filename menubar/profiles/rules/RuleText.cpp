/*
 * Guards and builds the comma-separated text of a rule. Callers run the two checks first, since
 * ruleText joins its parts without escaping, and ruleItemLine then leaves YAML quoting to the
 * emitter.
 */
#include "menubar/profiles/rules/RuleText.h"

#include "common/yaml/Emitter.h"
#include "common/yaml/Node.h"

namespace tarnwick::profiles {

namespace {

// Beyond control characters this catches invisible format characters and the Unicode line and
// paragraph separators, such as U+2028.
bool isControl(QChar c) {
    const auto category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

} // namespace

bool isValidRuleDomain(const QString& value) {
    if (value.isEmpty())
        return false;
    for (const QChar c : value) {
        if (c == ',' || c.isSpace() || isControl(c))
            return false;
    }
    return true;
}

bool isValidRuleField(const QString& text) {
    // Trimming serves this test alone: "  " is refused, but " A" passes with its space kept.
    if (text.trimmed().isEmpty())
        return false;
    for (const QChar c : text) {
        if (c == ',' || isControl(c) || c == '\n' || c == '\r')
            return false;
    }
    return true;
}

QString ruleText(const QString& type, const QString& value, const QString& policy) {
    return type + "," + value + "," + policy;
}

QString ruleItemLine(const QString& rule) {
    yaml::Node list = yaml::Node::sequence(yaml::CollectionStyle::Block);
    list.append(yaml::Node::string(rule.toStdString()));
    yaml::EmitOptions options;
    options.width = -1; // one line, never folded
    QString line = QString::fromStdString(yaml::emit(list, options));
    // The caller joins lines itself, so a line break left here would add a blank line to the
    // profile.
    while (line.endsWith('\n'))
        line.chop(1);
    return line;
}

} // namespace tarnwick::profiles
