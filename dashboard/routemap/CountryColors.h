#pragma once
// The tint of a proxy or destination node, and of the airplanes flying to it, by its country:
// a few countries have colours of their own, the rest take their region's colour.

#include "dashboard/routemap/ThemeColor.h"

#include <QString>

#include <optional>

namespace tarnwick::routemap {

enum class CountryRegion { asia, northAmerica, europe, oceania, southAmerica, africa, other };

// Whole-entry match of the upper-cased text in the region lists (codes and English names).
CountryRegion classifyCountryRegion(const std::optional<QString>& country);
ThemeColorSet regionColor(CountryRegion region);
// Own colour of an upper-cased code first, then the region's; no text is gray.
ThemeColorSet countryColor(const std::optional<QString>& country);

} // namespace tarnwick::routemap
