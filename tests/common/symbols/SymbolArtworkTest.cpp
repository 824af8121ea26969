/*
 * Checks the symbol table from two sides: what its names draw, and whether it matches the names
 * the apps' sources use. The drawing tests render the listed names and measure how much of the
 * picture is covered and in which colour. The last test reads the C++ sources of three folders as
 * text, blanks the comments, collects the string literals with a guess at whether each stands for
 * a symbol, and compares them with the table in both directions. The sources are found through a
 * path fixed at compile time, so the source tree has to be present when the tests run.
 */
#include "common/symbols/SymbolIcons.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>

#include <gtest/gtest.h>

using namespace tarnwick::symbols;

namespace {

const QString kSources = QStringLiteral(TARNWICK_SOURCE_DIR);

// The share of a 32 × 32 drawing that the glyph covers, and whether every covered pixel took the tint.
struct Coverage {
    // The starting values describe an empty picture: share 0, tinted true. `tinted` therefore says
    // nothing on its own when no pixel is covered, and callers have to check the share too.
    double share = 0;
    bool tinted = true;
};

Coverage coverageOf(const QString& symbol, const QColor& tint) {
    const QImage image =
        symbolImage(symbol, tint, QSizeF(32, 32), 28, 1).convertToFormat(QImage::Format_ARGB32);
    Coverage coverage;
    if (image.isNull())
        return coverage;
    int covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Pixels less than about half opaque are soft edges. They count neither as covered nor
            // for the tint, since a faint pixel keeps too little colour to compare.
            if (pixel.alpha() < 128)
                continue;
            ++covered;
            // Two steps of slack per channel allow for rounding where the colour was blended with
            // transparency.
            if (qAbs(pixel.red() - tint.red()) > 2 || qAbs(pixel.green() - tint.green()) > 2 ||
                qAbs(pixel.blue() - tint.blue()) > 2)
                coverage.tinted = false;
        }
    }
    coverage.share = double(covered) / (image.width() * image.height());
    return coverage;
}

// A source file's text with its comments blanked (line breaks kept, so offsets give lines).
QString withoutComments(const QString& text) {
    // Blanks are written into a copy of the same length while `text` is read unchanged, so an
    // offset means the same place in both.
    QString out = text;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (c == u'"' || c == u'\'') {
            qsizetype j = i + 1;
            // A backslash skips the character after it as well, so an escaped quote does not end
            // the literal. This can carry `j` past the end, which just ends the outer loop.
            while (j < n && text[j] != c)
                j += text[j] == u'\\' ? 2 : 1;
            i = j + 1;
        } else if (text.mid(i, 2) == u"//") {
            while (i < n && text[i] != u'\n')
                out[i++] = u' ';
        } else if (text.mid(i, 2) == u"/*") {
            const qsizetype end = text.indexOf(u"*/", i + 2);
            // A block comment that is never closed runs to the end of the text.
            const qsizetype stop = end < 0 ? n : end + 2;
            for (; i < stop; ++i)
                if (text[i] != u'\n')
                    out[i] = u' ';
        } else {
            ++i;
        }
    }
    return out;
}

QStringList sourceFiles() {
    QStringList files;
    for (const char* folder : {"menubar", "dashboard", "common"}) {
        QDirIterator it(kSources + u'/' + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
    }
    // The directory iterator promises no order; sorting keeps the failure report the same from run
    // to run.
    files.sort();
    return files;
}

// The union of both languages' top-level keys. A file that cannot be opened is skipped without a
// word, which is why the caller insists on more than 100 keys.
QSet<QString> languageKeys() {
    QSet<QString> keys;
    for (const char* name : {"en.json", "zh-Hans.json"}) {
        QFile file(kSources + QStringLiteral("/resources/i18n/") + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList found = QJsonDocument::fromJson(file.readAll()).object().keys();
        keys.unite(QSet<QString>(found.begin(), found.end()));
    }
    return keys;
}

struct Literal {
    QString text;
    QString where; // "menubar/…/File.cpp:12"
    bool atSymbolUse = false;
};

// Every string literal of the apps' sources, marked where it stands for a symbol: next to a tint
// or a colour, passed to something that draws a symbol or an icon, or returned by a function that
// names a symbol. Lookups by key ("find(", "value(", …) are not symbol uses.
QList<Literal> sourceLiterals() {
    // Captures what stands between the quotes as written in the source, with escapes left
    // undecoded. An escaped quote stays inside the literal.
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
    static const QRegularExpression hint(QStringLiteral(
        R"re(symbol|Symbol|icon\b|Icon|glyph|Glyph|colors::|color\(|Color\(|Color::|Button\(|Card\()re"));
    // Matched against the part of the line before a literal and anchored at its end: for
    // `map.find("a.b")` that part ends in `find(`, so the literal is a lookup key. An opening
    // `QStringLiteral(` in between is allowed.
    static const QRegularExpression keyLookup(
        QStringLiteral(R"re((find|optional<[^>]*>|setProperty|property|value)\(\s*(QStringLiteral\()?$)re"));
    // A line that starts with a letter in the first column and has a parenthesis is taken as the
    // head of a function, unless it ends in a semicolon. Indented lines in the body do not match,
    // so the head stays in force until the next one.
    static const QRegularExpression definition(QStringLiteral(R"re(^[A-Za-z].*\()re"));
    static const QRegularExpression namesASymbol(QStringLiteral("symbol|Symbol|icon|Icon"));
    static const QRegularExpression returns(QStringLiteral(R"re(\breturn\b)re"));
    static const QRegularExpression statementEnd(QStringLiteral(R"re([;{}]\s*$)re"));

    QList<Literal> literals;
    for (const QString& path : sourceFiles()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = withoutComments(QString::fromUtf8(file.readAll())).split(u'\n');
        const QString relative = path.mid(kSources.size() + 1);
        QString function;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            if (definition.match(line).hasMatch() && !line.trimmed().endsWith(u';'))
                function = line;
            // The statement around the literal: its line and up to three lines it continues.
            QString statement = line;
            for (qsizetype j = i; j > 0 && i - j < 3 && !statementEnd.match(lines[j - 1]).hasMatch(); --j)
                statement.prepend(lines[j - 1]);
            // A bare `return "name";` carries no hint of its own, so there the name of the
            // enclosing function decides.
            const bool nearSymbol =
                hint.match(statement).hasMatch() ||
                (returns.match(line).hasMatch() && namesASymbol.match(function).hasMatch());
            for (auto it = literal.globalMatch(line); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                const bool lookup = keyLookup.match(line.left(match.capturedStart())).hasMatch();
                literals.append(
                    {match.captured(1), relative + u':' + QString::number(i + 1), nearSymbol && !lookup});
            }
        }
    }
    return literals;
}

} // namespace

TEST(SymbolArtwork, EveryNameDrawsAGlyphInTheTintAndUnknownNamesDrawNothing) {
    const QStringList names = symbolNames();
    // An empty or cut-off table would let the loop pass without checking anything.
    ASSERT_GT(names.size(), 100);
    const QColor tint(0xff, 0x3b, 0x30);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const std::optional<QString> resource = symbolResource(name);
        ASSERT_TRUE(resource.has_value());
        EXPECT_TRUE(QSvgRenderer(*resource).isValid()) << resource->toStdString();
        const Coverage coverage = coverageOf(name, tint);
        // Something visible, and not a filled box.
        EXPECT_GT(coverage.share, 0.01);
        // In a picture of 32 × 32 = 1024 pixels, the two limits allow from 11 to 819 covered
        // pixels.
        EXPECT_LT(coverage.share, 0.8);
        EXPECT_TRUE(coverage.tinted);
    }
    EXPECT_FALSE(symbolResource(QStringLiteral("no.such.symbol")).has_value());
    EXPECT_TRUE(symbolImage(QStringLiteral("no.such.symbol"), tint, QSizeF(16, 16), 14, 1).isNull());
    // An empty name is treated like an unknown one and gives a null image.
    EXPECT_TRUE(symbolImage(QString(), tint, QSizeF(16, 16), 14, 1).isNull());
}

TEST(SymbolArtwork, FilledSymbolsTakeTheFilledWeightAndCoverMoreThanTheirOutline) {
    const QStringList list = symbolNames();
    const QSet<QString> names(list.begin(), list.end());
    int pairs = 0;
    for (const QString& name : names) {
        if (!name.endsWith(u".fill"))
            continue;
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(symbolResource(name)->startsWith(u":/icons/fill/"))
            << symbolResource(name)->toStdString();
        // Removes the five characters of ".fill", so "bell.fill" would look for "bell". A filled
        // symbol without an outline in the table is allowed and only skips the comparison.
        const QString outline = name.chopped(5);
        if (!names.contains(outline))
            continue;
        ++pairs;
        EXPECT_TRUE(symbolResource(outline)->startsWith(u":/icons/regular/"));
        // The filled form has to cover over a fifth more: with an outline at 0.20, anything up to
        // 0.24 fails.
        EXPECT_GT(coverageOf(name, Qt::black).share, coverageOf(outline, Qt::black).share * 1.2);
    }
    // At least four pairs must have been compared, so the loop cannot pass by finding none.
    EXPECT_GT(pairs, 3);
}

TEST(SymbolArtwork, EverySymbolTheSourcesUseHasArtwork) {
    const QStringList names = symbolNames();
    const QSet<QString> known(names.begin(), names.end());
    const QSet<QString> keys = languageKeys();
    ASSERT_GT(keys.size(), 100);
    // Literals that sit where symbols do but are something else.
    const QSet<QString> notSymbols{QStringLiteral("vandrel.github.io"), QStringLiteral("ipv6")};
    // Lower-case words and digits joined by dots. "1.5" has this shape too, which is why plain
    // numbers are sorted out by a pattern of their own.
    static const QRegularExpression symbolShape(QStringLiteral(R"re(^[a-z0-9]+(\.[a-z0-9]+)*$)re"));
    static const QRegularExpression number(QStringLiteral(R"re(^[0-9.]+$)re"));

    const QList<Literal> literals = sourceLiterals();
    // Guards against a scan that found no sources, which would leave nothing to report as lacking
    // artwork.
    ASSERT_GT(literals.size(), 1000);
    QSet<QString> used;
    QStringList withoutArtwork;
    for (const Literal& l : literals) {
        // A name from the table counts as used wherever the literal stands, even as a lookup key.
        // The guess about symbol use matters only for names the table does not have.
        if (known.contains(l.text)) {
            used.insert(l.text);
            continue;
        }
        if (!l.atSymbolUse || !symbolShape.match(l.text).hasMatch() || number.match(l.text).hasMatch() ||
            keys.contains(l.text) || notSymbols.contains(l.text))
            continue;
        withoutArtwork.append(l.where + QStringLiteral(" \"") + l.text + u'"');
    }
    EXPECT_TRUE(withoutArtwork.isEmpty()) << "symbols with no artwork in common/symbols/SymbolArtwork.txt:\n"
                                          << withoutArtwork.join(u'\n').toStdString();
    // And the table holds no name that nothing uses.
    for (const QString& name : names)
        EXPECT_TRUE(used.contains(name)) << name.toStdString() << " is in the artwork table but used nowhere";
}
