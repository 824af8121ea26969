#pragma once
// Texts from the core (hosts, process names, chains, log lines, payloads) shown as plain text.

#include <QString>

namespace tarnwick::dashboard {

// A tooltip that Qt shows literally, whatever markup the text holds.
QString plainToolTip(const QString& text);

} // namespace tarnwick::dashboard
