/*
 * Keeps the event list and turns event sources and levels to and from their raw forms. A caller
 * builds an entry with AppEvent::make, which fixes its id and localised text, and hands it to
 * EventManager::add, which puts it at the front and trims the end. Each method that alters the
 * list signals after altering it, so a listener reads the new state through events() and
 * highestLevel().
 */
#include "dashboard/shell/state/EventLog.h"

#include "common/i18n/Localization.h"

namespace tarnwick::dashboard {

std::optional<EventLevel> eventLevelFromRaw(int raw) {
    switch (raw) {
    case 1:
        return EventLevel::info;
    case 2:
        return EventLevel::warning;
    case 3:
        return EventLevel::error;
    default:
        return std::nullopt;
    }
}

QString rawValue(EventSource source) {
    switch (source) {
    case EventSource::core:
        // The raw text differs from the enumerator's name here, so reading back "core" finds no
        // source while "kernel" does.
        return QStringLiteral("kernel");
    case EventSource::network:
        return QStringLiteral("network");
    case EventSource::config:
        return QStringLiteral("config");
    case EventSource::connection:
        return QStringLiteral("connection");
    }
    return {};
}

// Searches through rawValue, so both directions share one spelling. A source missing from this
// list could be written but not read back.
std::optional<EventSource> eventSourceFromRaw(const QString& raw) {
    for (EventSource source :
         {EventSource::core, EventSource::network, EventSource::config, EventSource::connection}) {
        if (rawValue(source) == raw)
            return source;
    }
    return std::nullopt;
}

QString title(EventSource source) {
    switch (source) {
    case EventSource::core:
        return i18n::localized(QStringLiteral("event.source.kernel"));
    case EventSource::network:
        return i18n::localized(QStringLiteral("event.source.network"));
    case EventSource::config:
        return i18n::localized(QStringLiteral("event.source.config"));
    case EventSource::connection:
        return i18n::localized(QStringLiteral("event.source.connection"));
    }
    return {};
}

AppEvent AppEvent::make(EventSource source, EventLevel level, const QString& messageKey, QDateTime when) {
    return AppEvent{QUuid::createUuid(), std::move(when), source, level, i18n::localized(messageKey)};
}

EventManager::EventManager(QObject* parent)
    : QObject(parent) {}

void EventManager::setEvents(QList<AppEvent> events) {
    events_ = std::move(events);
    Q_EMIT eventsChanged();
}

void EventManager::add(AppEvent event) {
    events_.prepend(std::move(event));
    Q_EMIT eventsChanged();
    if (events_.size() > kMaxEvents) {
        events_.removeLast();
        Q_EMIT eventsChanged();
    }
}

void EventManager::clearKernelErrors() {
    events_.removeIf(
        [](const AppEvent& e) { return e.source == EventSource::core && e.level == EventLevel::error; });
    Q_EMIT eventsChanged();
}

std::optional<EventLevel> EventManager::highestLevel() const {
    std::optional<EventLevel> highest;
    for (const AppEvent& e : events_) {
        // An empty optional takes the first entry's level, and after that only a strictly higher
        // one replaces it: info, error, warning gives error.
        if (!highest || static_cast<int>(e.level) > static_cast<int>(*highest))
            highest = e.level;
    }
    return highest;
}

} // namespace tarnwick::dashboard

#include "moc_EventLog.cpp"
