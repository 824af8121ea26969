#pragma once
// Work that waits until a window has shown its first frame: the window comes up at once and what
// it shows is built a moment later.

#include <QObject>

#include <chrono>
#include <functional>

class QWidget;

namespace tarnwick::dashboard {

// Runs `work` once, from the event loop, after `window` has painted for the first time, or after
// `limit` when it paints nothing by then (a window that is never exposed still gets its content).
// Nothing runs when the window goes first.
void runAfterFirstFrame(QWidget& window, std::function<void()> work,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

} // namespace tarnwick::dashboard
