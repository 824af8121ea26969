/*
 * Adds one rule to a YAML profile by editing its lines instead of emitting the document again, so
 * comments and layout elsewhere survive. The parsed tree is used to find the "rules" key and its
 * first item by line and column; insertInto then changes the split text. checkInserted parses the
 * result and compares it with the old tree before the text is returned or written.
 * injectRuleIntoProfile applies the same two steps to a file and pauses the watcher just before
 * the atomic write, so an earlier refusal touches neither file nor watcher.
 */
#include "menubar/profiles/rules/RuleInjection.h"

#include "common/files/AtomicFile.h"
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/rules/RuleInjectionError.h"
#include "menubar/profiles/rules/RuleText.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <optional>
#include <sys/stat.h>

namespace tarnwick::profiles {

namespace {

// Profiles larger than the YAML layer accepts are refused before they are read whole.
constexpr qint64 kMaxProfileBytes = 32 * 1024 * 1024;

const QStringList& builtInPolicies() {
    static const QStringList names{"DIRECT", "REJECT", "REJECT-DROP", "COMPATIBLE", "PASS", "GLOBAL"};
    return names;
}

// Turns the parser's exception into the error callers of this module expect. The node positions
// refer to exactly this text, so the tree must not be used with an edited copy.
std::optional<yaml::Node> parse(const QString& content) {
    try {
        return yaml::loadDocument(content.toStdString());
    } catch (const yaml::YamlError&) {
        throw RuleInjectionError::invalidConfig();
    }
}

// The pointer leads into root's own tree and is good only while root lives; checkInserted also
// uses its identity to skip this entry. Null covers an absent root, a root that is no mapping and
// a missing key.
const yaml::MapEntry* topLevelRules(const std::optional<yaml::Node>& root) {
    if (!root || !root->isMapping())
        return nullptr;
    for (const yaml::MapEntry& entry : root->entries()) {
        if (entry.key.isScalar() && entry.key.text() == "rules")
            return &entry;
    }
    return nullptr;
}

QString leadingWhitespace(const QString& line) {
    qsizetype n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t'))
        ++n;
    return line.left(n);
}

// The line's own carriage return, so a CRLF file stays CRLF around the new line.
QString lineEnding(const QString& line) {
    return line.endsWith('\r') ? QStringLiteral("\r") : QString();
}

// The text with the rule inserted; the caller checks the result.
QString insertInto(const QString& ruleLine, const QString& content, const std::optional<yaml::Node>& root) {
    const yaml::MapEntry* rules = topLevelRules(root);
    if (!rules)
        throw RuleInjectionError::rulesNotFound();
    if (root->collectionStyle() == yaml::CollectionStyle::Flow)
        throw RuleInjectionError::invalidConfig(); // a one-line document has no line to add

    // Splitting on '\n' alone leaves the '\r' on each CRLF line, so the later join gives untouched
    // lines back exactly.
    QStringList lines = content.split('\n');
    const std::size_t keyLine = rules->key.line();
    if (keyLine == 0 || keyLine > std::size_t(lines.size()))
        throw RuleInjectionError::invalidConfig();
    const qsizetype keyIndex = qsizetype(keyLine) - 1;
    const QString keyText = lines[keyIndex];
    const QString keyIndent = leadingWhitespace(keyText);
    const QString ending = lineEnding(keyText);
    const yaml::Node& value = rules->value;

    // With "rules: *shared" the items stand at the anchor, not under this key, so there is no list
    // here to extend.
    if (!value.aliasOf().empty())
        throw RuleInjectionError::invalidConfig();

    if (value.isSequence() && value.collectionStyle() != yaml::CollectionStyle::Flow && value.size() > 0) {
        // Line up with the existing items (they may sit at the key's own column).
        const std::size_t itemLine = value.line();
        // The first item must start below the key's line, otherwise its indent says nothing about
        // where a new line belongs.
        if (itemLine <= keyLine || itemLine > std::size_t(lines.size()))
            throw RuleInjectionError::invalidConfig();
        const QString& first = lines[qsizetype(itemLine) - 1];
        const QString indent = leadingWhitespace(first);
        // For "  - MATCH,DIRECT" the indent is 2, the dash is at index 2 and the list must start
        // at column 3. If the dash is not the first thing on the line, or the columns disagree (a
        // wrong line was found), the indent cannot be copied.
        if (indent.size() >= first.size() || first[indent.size()] != '-' ||
            std::size_t(indent.size()) + 1 != value.column())
            throw RuleInjectionError::invalidConfig();
        // The new item goes straight under the key, ahead of any comment lines that precede the
        // old first item.
        lines.insert(keyIndex + 1, indent + ruleLine + ending);
        return lines.join('\n');
    }

    if (value.isSequence() && value.size() == 0) {
        // "rules: []" (a trailing comment is kept): the list becomes a block list.
        static const QRegularExpression emptyList(R"(^(\s*\S.*?:)\s*\[\s*\]\s*(#.*)?$)");
        // The '\r' comes off before matching; left on, it would be captured with a trailing
        // comment and then written twice.
        QString body = keyText;
        body.chop(ending.size());
        const QRegularExpressionMatch match = emptyList.match(body);
        if (!match.hasMatch() || value.line() != keyLine)
            throw RuleInjectionError::invalidConfig();
        const QString comment = match.captured(2);
        // "rules: [] # mine" becomes "rules: # mine", followed by the new item two spaces deeper
        // than the key. An empty list broken over several lines does not match the pattern and is
        // refused above.
        lines[keyIndex] = match.captured(1) + (comment.isEmpty() ? QString() : " " + comment) + ending;
        lines.insert(keyIndex + 1, keyIndent + "  " + ruleLine + ending);
        return lines.join('\n');
    }

    // A null spelled out as text, or a value with a tag, falls through to the refusal, because an
    // item placed below it would not simply become the value.
    if (value.isScalar() && value.isNull() && value.text().empty() && value.tag().empty()) {
        // "rules:" with nothing after it (a comment at most).
        lines.insert(keyIndex + 1, keyIndent + "  " + ruleLine + ending);
        return lines.join('\n');
    }

    throw RuleInjectionError::invalidConfig();
}

// The new text must read back as the old document with the one rule in front.
void checkInserted(const QString& ruleLine, const std::optional<yaml::Node>& before, const QString& after) {
    std::optional<yaml::Node> reread;
    try {
        reread = yaml::loadDocument(after.toStdString());
    } catch (const yaml::YamlError&) {
        throw RuleInjectionError::invalidConfig();
    }
    // The line is parsed on its own so that any quoting is undone and the plain rule texts can be
    // compared.
    const yaml::Node expected = yaml::load(ruleLine.toStdString());
    const yaml::MapEntry* oldRules = topLevelRules(before);
    const yaml::MapEntry* newRules = topLevelRules(reread);
    // A non-null oldRules also proves that before holds a mapping, which makes the entry count at
    // the end of this condition valid to read.
    if (!oldRules || !newRules || !newRules->value.isSequence() || !expected.isSequence() ||
        expected.size() != 1 || before->entries().size() != reread->entries().size())
        throw RuleInjectionError::invalidConfig();
    const auto& items = newRules->value.items();
    // An empty "rules:" is a null, not a sequence, and counts as 0, so the new list must then hold
    // exactly one item.
    const std::size_t oldCount = oldRules->value.isSequence() ? oldRules->value.size() : 0;
    // Three old rules must give four items: items[0] is the new rule and items[1] to items[3]
    // equal the old 0 to 2.
    if (items.size() != oldCount + 1 || !items[0].isScalar() || items[0].text() != expected.items()[0].text())
        throw RuleInjectionError::invalidConfig();
    for (std::size_t i = 0; i < oldCount; ++i) {
        if (!(items[i + 1] == oldRules->value.items()[i]))
            throw RuleInjectionError::invalidConfig();
    }
    // Entries are compared by position, so a moved key fails just as a changed value does. The
    // "rules" entry was compared above and is skipped.
    for (std::size_t i = 0; i < before->entries().size(); ++i) {
        const yaml::MapEntry& a = before->entries()[i];
        const yaml::MapEntry& b = reread->entries()[i];
        if (&a == oldRules)
            continue;
        if (!(a.key == b.key) || !(a.value == b.value))
            throw RuleInjectionError::invalidConfig();
    }
}

// The profile keeps its permissions across the rewrite.
int fileMode(const QString& path) {
    struct stat info {};
    // If the file cannot be examined, the mode falls back to access for the owner alone.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0600;
    // The mask keeps the permission bits and drops the file type: 0100644 gives 0644.
    return int(info.st_mode & 0777);
}

// A missing or oddly shaped list adds nothing, and items without a scalar "name" are passed over,
// so a partly unusual profile still yields its other names.
void addNames(QStringList& names, const yaml::Node* list) {
    if (!list || !list->isSequence())
        return;
    for (const yaml::Node& item : list->items()) {
        const yaml::Node* name = item.isMapping() ? item.find("name") : nullptr;
        if (name && name->isScalar())
            names.append(QString::fromUtf8(name->text()));
    }
}

QStringList policiesOf(const std::optional<yaml::Node>& root) {
    QStringList names = builtInPolicies();
    if (root && root->isMapping()) {
        addNames(names, root->find("proxies"));
        addNames(names, root->find("proxy-groups"));
    }
    return names;
}

} // namespace

// One parse serves both steps: insertInto takes positions from the tree, and checkInserted uses it
// as the state to compare with.
QString insertRuleLine(const QString& ruleLine, const QString& content) {
    const std::optional<yaml::Node> root = parse(content);
    QString result = insertInto(ruleLine, content, root);
    checkInserted(ruleLine, root, result);
    return result;
}

QStringList rulePoliciesOf(const QString& content) {
    return policiesOf(parse(content));
}

void injectRuleIntoProfile(bool exactDomain, const QString& value, const QString& policy,
                           const QString& profilePath, ConfigFileWatcher& watcher) {
    // The domain is checked before the file is touched, so a bad value is reported even when the
    // profile is missing.
    if (!isValidRuleDomain(value))
        throw RuleInjectionError::invalidValue(value);
    if (!QFileInfo::exists(profilePath))
        throw RuleInjectionError::configFileNotFound();

    QFile file(profilePath);
    if (!file.open(QIODevice::ReadOnly))
        throw RuleInjectionError::writeError("Failed to read config: " + file.errorString());
    if (file.size() > kMaxProfileBytes)
        throw RuleInjectionError::writeError("Failed to read config: the file is larger than 32 MiB");
    const QByteArray bytes = file.read(kMaxProfileBytes + 1);
    file.close();
    const QString content = QString::fromUtf8(bytes);
    // Decoding replaces invalid bytes, so the round trip would differ; without this test the
    // rewrite would store the replacements over the user's bytes.
    if (content.toUtf8() != bytes)
        throw RuleInjectionError::writeError("Failed to read config: the file is not UTF-8 text");

    const std::optional<yaml::Node> root = parse(content);
    // The match is case-sensitive: "direct" is refused unless the profile itself has a proxy or
    // group of that name. This runs before the insertion, so an unknown policy is reported ahead
    // of a missing "rules" key.
    if (!isValidRuleField(policy) || !policiesOf(root).contains(policy))
        throw RuleInjectionError::unknownPolicy(policy);

    const QString ruleLine = ruleItemLine(ruleText(exactDomain ? "DOMAIN" : "DOMAIN-SUFFIX", value, policy));
    const QString updated = insertInto(ruleLine, content, root);
    checkInserted(ruleLine, root, updated);

    watcher.pauseTemporarily(profilePath);
    try {
        // The mode is read here, while the old file is still in place.
        files::writeFileAtomically(profilePath, updated.toUtf8(), fileMode(profilePath));
    } catch (const files::FileError& error) {
        throw RuleInjectionError::writeError("Failed to write config: " +
                                             QString::fromStdString(error.description()));
    }
    logInfo("Rule", "Rule injected: " + ruleLine);
}

} // namespace tarnwick::profiles
