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

// Renders `widget` as <name>.png when pictures are asked for (tests/support/Screenshots.h); false
// only when asked and not written.
bool saveScreenshot(QWidget& widget, const QString& name);

} // namespace tarnwick::test
