/*
 * Picks a theme colour for a country given as a code or an English name. countryColor looks in the
 * small table of single colours first, then asks classifyCountryRegion for a region and
 * regionColor for its tint. Both tables are built on first use and only read afterwards. Their
 * entries are upper case because the lookups upper-case the text they are given.
 */
#include "dashboard/routemap/CountryColors.h"

#include <QHash>
#include <QSet>

#include <array>
#include <utility>

namespace tarnwick::routemap {

namespace {

// New entries must be upper case, or the lookup cannot match them. The lists are searched in this
// order, so an entry present in two would take the earlier region. CountryRegion::other has no
// list, being the result when nothing matches.
const std::array<std::pair<CountryRegion, QSet<QString>>, 6>& regionLists() {
    static const std::array<std::pair<CountryRegion, QSet<QString>>, 6> lists{{
        {CountryRegion::asia,
         {"CN", "CHINA",     "JP", "JAPAN",      "KR", "KOREA",      "SG", "SINGAPORE",
          "HK", "HONG KONG", "TW", "TAIWAN",     "IN", "INDIA",      "TH", "THAILAND",
          "VN", "VIETNAM",   "MY", "MALAYSIA",   "ID", "INDONESIA",  "PH", "PHILIPPINES",
          "PK", "PAKISTAN",  "BD", "BANGLADESH", "AE", "UAE",        "SA", "SAUDI ARABIA",
          "IL", "ISRAEL",    "TR", "TURKEY",     "KZ", "KAZAKHSTAN", "UZ", "UZBEKISTAN"}},
        {CountryRegion::northAmerica, {"US", "USA", "UNITED STATES", "CA", "CANADA", "MX", "MEXICO"}},
        {CountryRegion::europe,
         {"GB",     "UK", "UNITED KINGDOM", "DE", "GERMANY", "FR", "FRANCE",      "IT", "ITALY",   "ES",
          "SPAIN",  "NL", "NETHERLANDS",    "BE", "BELGIUM", "CH", "SWITZERLAND", "AT", "AUSTRIA", "SE",
          "SWEDEN", "NO", "NORWAY",         "DK", "DENMARK", "FI", "FINLAND",     "PL", "POLAND",  "CZ",
          "CZECH",  "PT", "PORTUGAL",       "IE", "IRELAND", "RU", "RUSSIA",      "UA", "UKRAINE", "GR",
          "GREECE", "RO", "ROMANIA",        "HU", "HUNGARY"}},
        {CountryRegion::oceania, {"AU", "AUSTRALIA", "NZ", "NEW ZEALAND", "FJ", "FIJI"}},
        {CountryRegion::southAmerica,
         {"BR", "BRAZIL", "AR", "ARGENTINA", "CL", "CHILE", "CO", "COLOMBIA", "PE", "PERU", "VE", "VENEZUELA",
          "EC", "ECUADOR"}},
        {CountryRegion::africa,
         {"ZA", "SOUTH AFRICA", "EG", "EGYPT", "NG", "NIGERIA", "KE", "KENYA", "MA", "MOROCCO", "GH", "GHANA",
          "TZ", "TANZANIA", "ET", "ETHIOPIA"}},
    }};
    return lists;
}

// Keyed by code only: "hk" becomes purple, while "Hong Kong" misses here and gets the red of its
// region.
const QHash<QString, SystemColor>& ownColours() {
    static const QHash<QString, SystemColor> table{
        {"JP", SystemColor::pink},   {"HK", SystemColor::purple}, {"SG", SystemColor::mint},
        {"TW", SystemColor::indigo}, {"KR", SystemColor::orange}, {"GB", SystemColor::teal},
        {"DE", SystemColor::indigo},
    };
    return table;
}

} // namespace

CountryRegion classifyCountryRegion(const std::optional<QString>& country) {
    if (!country)
        return CountryRegion::other;
    const QString upper = country->toUpper();
    // Entries match as a whole: "Korea" is found in the Asian list, but "South Korea" matches none
    // and ends as other.
    for (const auto& [region, members] : regionLists()) {
        if (members.contains(upper))
            return region;
    }
    return CountryRegion::other;
}

ThemeColorSet regionColor(CountryRegion region) {
    switch (region) {
    case CountryRegion::asia:
        return themeColor(SystemColor::red);
    case CountryRegion::northAmerica:
        return themeColor(SystemColor::orange);
    case CountryRegion::europe:
        return themeColor(SystemColor::blue);
    case CountryRegion::oceania:
        return themeColor(SystemColor::cyan);
    case CountryRegion::southAmerica:
        return themeColor(SystemColor::green);
    case CountryRegion::africa:
        return themeColor(SystemColor::yellow);
    // Leaves the switch for the gray below. Without a default label, compilers can warn when a new
    // region is not handled here.
    case CountryRegion::other:
        break;
    }
    return themeColor(SystemColor::gray);
}

ThemeColorSet countryColor(const std::optional<QString>& country) {
    if (!country)
        return themeColor(SystemColor::gray);
    const auto own = ownColours().constFind(country->toUpper());
    if (own != ownColours().constEnd())
        return themeColor(*own);
    // "US" has no colour of its own and becomes orange through northAmerica; "FR" becomes blue
    // through europe.
    return regionColor(classifyCountryRegion(country));
}

} // namespace tarnwick::routemap
