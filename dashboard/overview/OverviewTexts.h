#pragma once
// The overview's own texts of versions, delays and places (its byte and speed texts are
// common/bytes' overview rules).

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick::dashboard {
struct DecoyLocation;
}

namespace tarnwick::dashboard::overview {

// "-" for none; "Smart" for a version beginning "alpha-smart"; otherwise the text.
QString coreVersionText(const QString& version);
// The short version with " (<build>)" when there is a build number; "-" without a version.
QString appVersionText(const QString& shortVersion, const QString& build);
// The dashboard's own: applicationVersion() and the build's number.
QString appVersionText();
// The running system's name and version, "-" when unknown.
QString systemVersionText();
// A system's name and version from its full name: the release's code name in parentheses and
// " GNU/Linux" left out ("Debian GNU/Linux 12 (bookworm)" → "Debian 12"), as short as a version
// beside it; "-" for none.
QString systemVersionText(const QString& prettyName);

enum class DelayTone { good, fair, poor };
// Up to 300 ms good, 301 to 800 fair, above poor.
DelayTone delayTone(int milliseconds);
QColor delayColor(int milliseconds);
// "42 ms".
QString delayText(int milliseconds);

// "JP Tokyo · 203.0.113.7", "JP · 203.0.113.7", or the address alone without a country code.
QString locationText(const QString& address, const QString& countryCode, const QString& city);
// A decoy triple, always with both separators.
QString privacyLocationText(const DecoyLocation& decoy);

} // namespace tarnwick::dashboard::overview
