#pragma once
// Puts the web dashboard's files into the core's work folder at launch, from the installed
// resources, unless a complete copy is already there.

#include <QString>

#include <optional>

namespace tarnwick::app {

// `destination` is "work/ui/zashboard"; `source` the installed copy, none when not installed.
// A folder with "index.html" is left as it is, whatever its version. Anything else there is an
// unfinished earlier copy and is replaced. The copy goes to a sibling folder first and takes the
// destination's name only once complete, so a crash never leaves a half copy with "index.html".
// Logs its outcome (category "App"); a missing installed copy only once for the work folder
// (profiles::firstTimeFor). Never throws.
void extractWebUI(const QString& destination, const std::optional<QString>& source);

} // namespace tarnwick::app
