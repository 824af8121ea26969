/*
 * Extracts proxy groups and proxy provider names from a profile in two separate ways. Groups come
 * from a YAML tree: parseProxyGroups loads the text, proxyGroupsOf checks the root and the list,
 * and makeProxyGroup turns one entry into a record or drops it. Provider names come from a plain
 * scan: proxyProviderNames finds the key and hands the rest to a flow or a block reader. A file or
 * a tree that cannot be read is logged and gives no result.
 */
#include "menubar/profiles/ProfileReaders.h"

#include "common/coreapi/StripQuotes.h"
#include "common/text/BlankTrim.h"
#include "common/yaml/MergeKeys.h"
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"
#include "menubar/foundation/Logger.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <vector>

namespace tarnwick::profiles {

namespace {

const QString kProfileReadersCategory = QStringLiteral("Config");

bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}

bool isText(const yaml::Node* node) {
    return node && node->isScalar() && node->scalarType() == yaml::ScalarType::String;
}

// A mapping whose keys are all text, with "<<" merges resolved as the core reads them. A
// mapping without a "<<" key is read where it is: a profile's tree is not copied to be looked at.
const yaml::Node* textKeyedMapping(const yaml::Node& node, std::optional<yaml::Node>& merged) {
    if (!node.isMapping())
        return nullptr;
    // The returned pointer leads into either `node` or `merged`, so the caller has to keep both
    // alive while using it.
    const yaml::Node* mapping = &node;
    if (yaml::hasMergeKey(node)) {
        merged = yaml::withMergeKeys(node);
        mapping = &*merged;
    }
    // The check runs on the merged result, so keys that came in through "<<" count too. A single
    // key that is not text, such as 1, rejects the whole mapping.
    for (const yaml::MapEntry& entry : mapping->entries()) {
        if (!isText(&entry.key))
            return nullptr;
    }
    return mapping;
}

// An entry without a text name, or with hidden as a real boolean true, yields nothing; hidden:
// "true" is text and leaves the group visible. A missing or non-text type becomes "Selector".
std::optional<api::ProxyGroup> makeProxyGroup(const yaml::Node& entry) {
    const yaml::Node* name = entry.find("name");
    if (!isText(name))
        return std::nullopt;
    const yaml::Node* hidden = entry.find("hidden");
    if (hidden && hidden->isScalar() && hidden->scalarType() == yaml::ScalarType::Bool && hidden->asBool())
        return std::nullopt;
    const yaml::Node* type = entry.find("type");
    const yaml::Node* icon = entry.find("icon");

    api::ProxyGroup group;
    group.id = QString::fromUtf8(name->text());
    group.name = api::stripQuotes(group.id);
    group.type = isText(type) ? QString::fromUtf8(type->text()) : QStringLiteral("Selector");
    group.now = QString();
    group.hidden = false;
    if (isText(icon))
        group.icon = QString::fromUtf8(icon->text());
    return group;
}

} // namespace

std::optional<QString> readTextFile(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxProfileBytes) {
        // One byte more than the limit is requested: a file that grew after the size() test then
        // gives kMaxProfileBytes + 1 bytes and is refused below instead of being cut off.
        const QByteArray bytes = file.read(kMaxProfileBytes + 1);
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder.decode(bytes);
        if (!decoder.hasError() && bytes.size() <= kMaxProfileBytes && file.error() == QFileDevice::NoError)
            return text;
    }
    logDebug(kProfileReadersCategory, QStringLiteral("Read file failed: ") + path);
    return std::nullopt;
}

QList<api::ProxyGroup> parseProxyGroups(const QString& profileText) {
    std::optional<yaml::Node> document;
    try {
        document = yaml::loadDocument(profileText.toStdString());
    } catch (const yaml::YamlError& error) {
        logError(kProfileReadersCategory,
                 QStringLiteral("YAML parse error: ") + QString::fromStdString(error.logText()));
        return {};
    }
    if (!document || !document->isMapping()) {
        logDebug(kProfileReadersCategory, QStringLiteral("YAML parse failed"));
        return {};
    }
    std::optional<QList<api::ProxyGroup>> groups;
    try {
        groups = proxyGroupsOf(*document);
    } catch (const yaml::YamlError& error) {
        // A "<<" that merges something else than mappings: the core refuses the whole profile.
        logError(kProfileReadersCategory,
                 QStringLiteral("YAML parse error: ") + QString::fromStdString(error.logText()));
        return {};
    }
    if (!groups)
        return {};
    logDebug(kProfileReadersCategory, QStringLiteral("Parsed %1 proxy groups").arg(groups->size()));
    return *groups;
}

// Returns nullopt when the list is missing or unusable, and an empty list when it is usable but no
// entry gives a visible group. A YamlError from merging is not caught here, so callers have to
// handle it.
std::optional<QList<api::ProxyGroup>> proxyGroupsOf(const yaml::Node& document) {
    std::optional<yaml::Node> mergedRoot;
    const yaml::Node* root = textKeyedMapping(document, mergedRoot);
    if (!root) {
        logDebug(kProfileReadersCategory, QStringLiteral("YAML parse failed"));
        return std::nullopt;
    }
    const yaml::Node* list = root->find("proxy-groups");
    // Entries that merge others own their resolved copy; the rest are read in place.
    std::vector<std::optional<yaml::Node>> mergedEntries;
    std::vector<const yaml::Node*> entries;
    bool usable = list && list->isSequence();
    if (usable) {
        // Sized once before the loop: `entries` keeps pointers into these elements, and growing
        // the vector later could move them.
        mergedEntries.resize(list->items().size());
        entries.reserve(list->items().size());
        for (size_t i = 0; i < list->items().size(); ++i) {
            const yaml::Node* entry = textKeyedMapping(list->items()[i], mergedEntries[i]);
            if (!entry) {
                // One entry that is not a text-keyed mapping discards the whole list, whereas
                // makeProxyGroup drops single groups.
                usable = false;
                break;
            }
            entries.push_back(entry);
        }
    }
    if (!usable) {
        logDebug(kProfileReadersCategory, QStringLiteral("No proxy-groups"));
        return std::nullopt;
    }
    QList<api::ProxyGroup> groups;
    for (const yaml::Node* entry : entries) {
        if (std::optional<api::ProxyGroup> group = makeProxyGroup(*entry))
            groups.append(std::move(*group));
    }
    return groups;
}

QStringList parseProxyProviders(const QString& profilePath) {
    const std::optional<QString> text = readTextFile(profilePath);
    if (!text)
        return {};
    return proxyProviderNamesLogged(*text);
}

QStringList proxyProviderNamesLogged(const QString& text) {
    const QStringList names = proxyProviderNames(text);
    if (!names.isEmpty())
        logDebug(kProfileReadersCategory, QStringLiteral("Parsed %1 proxy-providers").arg(names.size()));
    return names;
}

QStringList proxyProviderNames(const QString& text) {
    static const QString marker = QStringLiteral("proxy-providers:");
    const qsizetype at = text.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    const QString rest = text.mid(at + marker.size());
    const QString trimmed = text::trimSpacesAndTabs(rest).toString();
    // A brace right after the key means the flow form, {a: {...}}; otherwise the remaining lines
    // are read by their indentation.
    if (trimmed.startsWith(u'{'))
        return flowMappingKeys(trimmed);
    return blockMappingKeys(rest);
}

// Records a key when its '{' opens at depth 1. For {a: {type: http}, b: {type: file}} the first
// brace sets depth 1, "a" is buffered, the colon stops collecting and the next brace records it;
// the comma then starts on "b". An entry whose value is not a mapping is not recorded.
QStringList flowMappingKeys(const QString& text) {
    QString buffer;
    int depth = 0;
    bool collecting = true;
    bool inQuotes = false;
    QStringList result;
    for (const QChar c : text) {
        if (c == u'"') {
            inQuotes = !inQuotes;
            continue;
        }
        if (inQuotes) {
            // Quoted text is taken whole, so a colon or comma inside a quoted name does not end
            // it.
            buffer.append(c);
            continue;
        }
        if (c == u'{') {
            if (depth == 1 && !buffer.isEmpty()) {
                const QString key = text::trimSpacesAndTabs(buffer).toString();
                if (!key.isEmpty())
                    result.append(key);
                buffer.clear();
                collecting = false;
            }
            ++depth;
        } else if (c == u'}') {
            --depth;
            if (depth == 1)
                collecting = true;
        } else if (c == u':') {
            if (depth == 1)
                collecting = false;
        } else if (c == u',') {
            if (depth == 1) {
                // Quoted text is buffered at every depth, so a value quoted inside a provider is
                // still here and has to be cleared before the next key.
                buffer.clear();
                collecting = true;
            }
        } else if (collecting && depth == 1 && !c.isSpace()) {
            buffer.append(c);
        }
    }
    return result;
}

// Walks down to the next top-level key. With the lines "  a:", "    type: http", "  b:" and
// "rules:" it returns a and b: the type line is indented too deeply for childKey, and "rules:"
// ends the loop.
QStringList blockMappingKeys(const QString& text) {
    QStringList keys;
    for (const QString& line : text.split(u'\n')) {
        const QString trimmed = text::trimSpacesAndTabs(line).toString();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        const QString withoutComment = stripLineComment(line);
        if (!withoutComment.isEmpty() && isSpaceOrTab(withoutComment[0])) {
            if (const std::optional<QString> key = childKey(line))
                keys.append(*key);
        } else if (withoutComment.contains(u':') && !withoutComment.startsWith(u'-')) {
            break;
        }
    }
    return keys;
}

std::optional<QString> childKey(const QString& line) {
    const QString stripped = stripLineComment(line);
    int spaces = 0;
    int tabs = 0;
    for (const QChar c : stripped) {
        if (c == u' ')
            ++spaces;
        else if (c == u'\t')
            ++tabs;
        else
            break;
    }
    // Exactly one level counts, as two spaces or one tab. Four spaces belong to a provider's own
    // fields, and a mix of both is refused.
    if (!((spaces == 2 && tabs == 0) || (spaces == 0 && tabs == 1)))
        return std::nullopt;
    const QString trimmed = text::trimSpacesAndTabs(stripped).toString();
    if (trimmed.startsWith(u'-'))
        return std::nullopt;
    const qsizetype colon = trimmed.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const QString key = unquoteValue(trimmed.left(colon));
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

QString stripLineComment(const QString& line) {
    QChar quote;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == quote)
                quoted = false;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quoted = true;
            quote = c;
            continue;
        }
        // Outside quotes, a '#' starts a comment only after a space: "a: b # c" gives "a: b " with
        // the blank kept, while "a#b" stays whole.
        if (c == u'#' && i > 0 && line[i - 1] == u' ')
            return line.left(i);
    }
    return line;
}

QString unquoteValue(const QString& text) {
    const QString trimmed = text::trimSpacesAndTabs(text).toString();
    if (trimmed.isEmpty())
        return trimmed;
    const QChar first = trimmed.front();
    const QChar last = trimmed.back();
    if ((first == u'"' && last == u'"') || (first == u'\'' && last == u'\'')) {
        // A lone quote character is its own first and last character; it counts as an empty value.
        if (trimmed.size() == 1)
            return QString();
        return trimmed.mid(1, trimmed.size() - 2);
    }
    return trimmed;
}

} // namespace tarnwick::profiles
