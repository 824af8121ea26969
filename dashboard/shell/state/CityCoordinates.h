#pragma once
// Cities of China (with Hong Kong and Macau) and where they lie, without asking any outside
// service: the route map places the user's own city with it, privacy masking draws a decoy city
// from it. Any thread: the table is constant.

#include <QString>

#include <array>
#include <optional>

namespace tarnwick::dashboard {

struct CityRow {
    // Simplified Chinese, short form without the city suffix 市.
    const char* name;
    // The English names an address look-up service may give, separated by "|"; empty where the
    // name belongs to a larger place elsewhere in the table.
    const char* englishNames;
    double latitude;
    double longitude;
};

struct Coordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const Coordinate&) const = default;
};

inline constexpr std::size_t kCityCount = 370;
// The order matters: it decides which row wins a match by containment.
extern const std::array<CityRow, kCityCount> builtinCityTable;

// The first row equal to `name`; else the first row whose name contains it or is contained in it
// (plain, case-sensitive substrings; an empty name matches nothing); else the row with that
// English name, compared by its letters only ("Xi'an", "XIAN" and "Xian City" are one name);
// else none.
std::optional<Coordinate> cityCoordinate(const QString& name);

} // namespace tarnwick::dashboard
