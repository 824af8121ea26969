/*
 * Finds a city's coordinates in the built-in table in three passes, from the strictest match to
 * the loosest: the same name, a name contained in the other, then the English name by its letters.
 * Within a pass the first row wins. The English names are looked up in an index built from the
 * table on first use.
 */
#include "dashboard/shell/state/CityCoordinates.h"

#include <QHash>
#include <QStringList>

namespace tarnwick::dashboard {

namespace {

// Lower-case ASCII letters only: accents, blanks, apostrophes and hyphens go.
QString letters(const QString& text) {
    // Compatibility decomposition splits an accented letter into its base letter and a mark, and
    // the filter below drops the mark: "Ürümqi" becomes "urumqi".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD).toLower();
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            out.append(c);
    }
    return out;
}

// Services write some names with a kind of place after them.
QString withoutPlaceKind(const QString& name) {
    // The leading blank matters: without it "Kashi" would lose its "shi" and become "ka". At most
    // one ending is removed.
    static const QStringList kinds{QStringLiteral(" city"), QStringLiteral(" shi"),
                                   QStringLiteral(" prefecture"), QStringLiteral(" municipality")};
    const QString lower = name.trimmed().toLower();
    for (const QString& kind : kinds) {
        if (lower.endsWith(kind) && lower.size() > kind.size())
            return lower.left(lower.size() - kind.size());
    }
    return lower;
}

const QHash<QString, std::size_t>& rowsByEnglishName() {
    // C++ initialises a local static once even when several threads arrive together; after that
    // the index is only read.
    static const QHash<QString, std::size_t> index = [] {
        QHash<QString, std::size_t> built;
        for (std::size_t i = 0; i < builtinCityTable.size(); ++i) {
            const QStringList names =
                QString::fromUtf8(builtinCityTable[i].englishNames).split(QLatin1Char('|'));
            for (const QString& name : names) {
                const QString key = letters(name);
                // A name listed in two rows stays with the earlier one, and a row without English
                // names adds nothing.
                if (!key.isEmpty() && !built.contains(key))
                    built.insert(key, i);
            }
        }
        return built;
    }();
    return index;
}

} // namespace

std::optional<Coordinate> cityCoordinate(const QString& name) {
    // Every string contains the empty one, so without this check the containment pass would return
    // the first row.
    if (name.isEmpty())
        return std::nullopt;
    for (const CityRow& row : builtinCityTable) {
        if (name == QString::fromUtf8(row.name))
            return Coordinate{row.latitude, row.longitude};
    }
    // A loop of its own, so that an exact match far down the table beats a containment match near
    // its top.
    for (const CityRow& row : builtinCityTable) {
        const QString rowName = QString::fromUtf8(row.name);
        if (name.contains(rowName) || rowName.contains(name))
            return Coordinate{row.latitude, row.longitude};
    }
    const QString key = letters(withoutPlaceKind(name));
    // A name without Latin letters, such as a Chinese one the table lacks, ends here.
    if (key.isEmpty())
        return std::nullopt;
    const auto found = rowsByEnglishName().constFind(key);
    if (found == rowsByEnglishName().constEnd())
        return std::nullopt;
    const CityRow& row = builtinCityTable[*found];
    return Coordinate{row.latitude, row.longitude};
}

} // namespace tarnwick::dashboard
