#pragma once
// Reads what the menu needs straight from a profile, without the core: its proxy groups (a full
// YAML parse) and its proxy provider names (a line reader that does not parse YAML).

#include "menubar/api/ControllerRecords.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::profiles {

// The file's text (UTF-8), or nullopt after the DEBUG line "Read file failed: <path>".
// Files larger than `kMaxProfileBytes` count as unreadable.
std::optional<QString> readTextFile(const QString& path);
inline constexpr qint64 kMaxProfileBytes = 32 * 1024 * 1024;

// The visible groups of "proxy-groups" in profile order; empty on any problem.
QList<api::ProxyGroup> parseProxyGroups(const QString& profileText);

// The names under "proxy-providers" in profile order; empty on any problem.
QStringList parseProxyProviders(const QString& profilePath);
// The same for a profile's text already read, with the same DEBUG line.
QStringList proxyProviderNamesLogged(const QString& text);

// The line reader itself, and its pieces.
QStringList proxyProviderNames(const QString& text);
QStringList flowMappingKeys(const QString& text);
QStringList blockMappingKeys(const QString& text);
std::optional<QString> childKey(const QString& line);
QString stripLineComment(const QString& line);
QString unquoteValue(const QString& text);

} // namespace tarnwick::profiles
