#include "dashboard/shell/state/CityCoordinates.h"

namespace tarnwick::dashboard {

std::optional<Coordinate> cityCoordinate(const QString& name) {
    if (name.isEmpty())
        return std::nullopt;
    for (const CityRow& row : builtinCityTable) {
        if (name == QString::fromUtf8(row.name))
            return Coordinate{row.latitude, row.longitude};
    }
    for (const CityRow& row : builtinCityTable) {
        const QString rowName = QString::fromUtf8(row.name);
        if (name.contains(rowName) || rowName.contains(name))
            return Coordinate{row.latitude, row.longitude};
    }
    return std::nullopt;
}

} // namespace tarnwick::dashboard
