/*
 * Loads the compiled-in JSON tables and answers text look-ups in the current language. The choice
 * is one atomic number that setLanguage writes and currentLanguage reads, falling back to the
 * system's preference while it is 0. localized passes that language to localizedIn, which finds
 * the table through tableFor and returns the key when there is no text. A table is parsed on first
 * use and stays in memory for the rest of the run.
 */
#include "common/i18n/Localization.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QtGlobal>

#include <atomic>

// The tables are compiled in from resources/i18n; a static library must register them itself.
static void registerLocalizationTables() {
    // Q_INIT_RESOURCE must not be used inside a namespace, so this function stands outside
    // tarnwick::i18n. The static makes repeated calls from both table loaders harmless.
    static const bool registered = [] {
        Q_INIT_RESOURCE(localization_tables);
        return true;
    }();
    (void)registered;
}

namespace tarnwick::i18n {

namespace {

const QString kChinese = QStringLiteral("zh-Hans");
const QString kEnglish = QStringLiteral("en");

using Table = QHash<QString, QString>;

// A table that cannot be opened or parsed comes back empty after a warning, so its look-ups show
// the keys instead of failing.
Table loadTable(const QString& languageCode) {
    QFile file(":/tarnwick/i18n/" + languageCode + ".json");
    Table table;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Localization table %s is missing", qPrintable(languageCode));
        return table;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject()) {
        qWarning("Localization table %s is not a JSON object: %s", qPrintable(languageCode),
                 qPrintable(error.errorString()));
        return table;
    }
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A value that is not a string costs only its own key; the other entries are still loaded.
        if (it.value().isString())
            table.insert(it.key(), it.value().toString());
        else
            qWarning("Localization table %s: %s is not a text", qPrintable(languageCode),
                     qPrintable(it.key()));
    }
    return table;
}

// Each read once, on its first look-up, and never changed afterwards, so lookups need no lock. A
// run that speaks one language does not parse the other's table.
const Table& chineseTable() {
    static const Table table = [] {
        // Registration has to come first: until then the ":/tarnwick/i18n/" path that loadTable
        // opens does not exist.
        registerLocalizationTables();
        return loadTable(kChinese);
    }();
    return table;
}

const Table& englishTable() {
    static const Table table = [] {
        registerLocalizationTables();
        return loadTable(kEnglish);
    }();
    return table;
}

// Matches exact codes only: "zh-Hans" finds a table, while "zh" or "zh-CN" gives null unless the
// caller maps it with shippedLanguageFor first. The pointer stays valid because it refers to a
// function's static table.
const Table* tableFor(const QString& languageCode) {
    if (languageCode == kChinese)
        return &chineseTable();
    if (languageCode == kEnglish)
        return &englishTable();
    return nullptr;
}

// The system's languages are read once: they do not change while the process runs, and the
// current language is asked for on every localized text.
bool systemPrefersChinese() {
    static const bool prefers = [] {
        // The list is in order of preference and only its first entry counts: "en-US" before
        // "zh-CN" gives English.
        const QStringList preferred = QLocale::system().uiLanguages();
        return !preferred.isEmpty() && preferred.first().startsWith("zh");
    }();
    return prefers;
}

// 0 = not chosen yet (follow the system), 1 = Chinese, 2 = English.
std::atomic<int> chosen{0};

} // namespace

QStringList shippedLanguages() {
    return {kChinese, kEnglish};
}

QString shippedLanguageFor(const QString& languageCode) {
    return languageCode.startsWith("zh") ? kChinese : kEnglish;
}

void setLanguage(const QString& languageCode) {
    // Relaxed order is enough because the number publishes no other data; the tables have their
    // own thread-safe static initialisation.
    chosen.store(shippedLanguageFor(languageCode) == kChinese ? 1 : 2, std::memory_order_relaxed);
}

QString currentLanguage() {
    switch (chosen.load(std::memory_order_relaxed)) {
    case 1:
        return kChinese;
    case 2:
        return kEnglish;
    default:
        return systemPrefersChinese() ? kChinese : kEnglish;
    }
}

QLocale locale() {
    const bool chinese = currentLanguage() == kChinese;
    const QLocale system = QLocale::system();
    // Only the language is compared, so a British system keeps its own date and number forms
    // beside English texts instead of getting the United States ones.
    if (system.language() == (chinese ? QLocale::Chinese : QLocale::English))
        return system;
    return chinese ? QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China)
                   : QLocale(QLocale::English, QLocale::UnitedStates);
}

QString localizedIn(const QString& languageCode, const QString& key) {
    const Table* table = tableFor(languageCode);
    if (!table)
        return key;
    return table->value(key, key);
}

QString localized(const QString& key) {
    return localizedIn(currentLanguage(), key);
}

// With arguments "a" and "b", "%2: %1" gives "b: a". Only one digit is read, so "%12" is argument
// 1 followed by "2". "%0", a "%" before a non-digit (digitValue is -1) and a final "%" are copied
// unchanged.
QString withArguments(const QString& pattern, const QStringList& arguments) {
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
            const int digit = pattern.at(i + 1).digitValue();
            if (digit >= 1 && digit <= arguments.size()) {
                out += arguments.at(digit - 1);
                // Steps over the digit; the loop's own increment then leaves the marker behind.
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

Phrase phrase(const QString& key, const QStringList& arguments) {
    // Both texts get the same arguments, so an argument that is already translated appears
    // untranslated back in the English one too.
    return {withArguments(localized(key), arguments), withArguments(localizedIn(kEnglish, key), arguments)};
}

bool hasKey(const QString& languageCode, const QString& key) {
    const Table* table = tableFor(languageCode);
    return table && table->contains(key);
}

QStringList keysOf(const QString& languageCode) {
    const Table* table = tableFor(languageCode);
    if (!table)
        return {};
    QStringList keys = table->keys();
    // QHash yields its keys in no stable order.
    keys.sort();
    return keys;
}

} // namespace tarnwick::i18n
