#pragma once
// The user's own node on the route map.

#include "dashboard/routemap/RouteMapRecords.h"
#include "dashboard/routemap/page/LocalLocation.h"

#include <optional>

namespace tarnwick::dashboard {
class PrivacyManager;
}

namespace tarnwick::routemap {

// The label point of a country (two-letter code) from the country outlines; none when the code or
// the outlines are unknown.
std::optional<GeoCoordinate> countryLabelPoint(const QString& countryCode);

// In privacy mode the decoy city in "CN". Otherwise the monitor's city from the city table; a
// known country whose city the table lacks sits at that country's label point with no city; a
// city alone that the table lacks sits at Beijing in "CN". Nothing known: none.
std::optional<GeoNode> buildLocalNode(const dashboard::PrivacyManager& privacy,
                                      const LocalLocation& location);

} // namespace tarnwick::routemap
