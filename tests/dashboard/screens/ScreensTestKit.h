#pragma once
// What the page tests share: waiting on a condition with a deadline, and pictures of a widget.

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

namespace tarnwick::test {

// Spins the event loop until `condition` holds; false when `limit` passes first.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(15));

// Renders `widget` into <build>/screenshots/<name>.png; true when written.
bool saveScreenshot(QWidget& widget, const QString& name);

} // namespace tarnwick::test
