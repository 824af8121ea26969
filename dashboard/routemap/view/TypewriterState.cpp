/*
 * Collects the introduction's typed text in three lines and signals each change made through these
 * methods.
 */
#include "dashboard/routemap/view/TypewriterState.h"

namespace tarnwick::routemap {

TypewriterState& TypewriterState::shared() {
    // Never deleted, so no destructor runs for it at exit.
    static TypewriterState* instance = new TypewriterState();
    return *instance;
}

void TypewriterState::append(int lineIndex, const QString& character) {
    QString* line = lineIndex == 0 ? &line1 : lineIndex == 1 ? &line2 : lineIndex == 2 ? &line3 : nullptr;
    // A negative index ends here too, without a signal.
    if (!line)
        return;
    line->append(character);
    Q_EMIT changed();
}

void TypewriterState::setStarted(bool started) {
    hasStarted = started;
    Q_EMIT changed();
}

void TypewriterState::reset() {
    line1.clear();
    line2.clear();
    line3.clear();
    hasStarted = false;
    // Sent once, after all four fields are cleared, so a directly connected slot never sees a
    // partial reset.
    Q_EMIT changed();
}

} // namespace tarnwick::routemap

#include "moc_TypewriterState.cpp"
