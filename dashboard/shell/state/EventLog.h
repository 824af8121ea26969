#pragma once
// The dashboard's short in-memory history of notable happenings (losing and regaining the core),
// newest first, at most 50 entries. Nothing of it is written to disk. Main thread only.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace tarnwick::dashboard {

// Ordered info < warning < error by raw value.
enum class EventLevel { info = 1, warning = 2, error = 3 };
// 1, 2, 3 build a level; any other integer none.
std::optional<EventLevel> eventLevelFromRaw(int raw);

enum class EventSource { core, network, config, connection };
// "kernel", "network", "config", "connection".
QString rawValue(EventSource source);
// Exact, case-sensitive.
std::optional<EventSource> eventSourceFromRaw(const QString& raw);
// The localised title ("event.source.<raw>").
QString title(EventSource source);

struct AppEvent {
    QUuid id;
    QDateTime timestamp;
    EventSource source = EventSource::core;
    EventLevel level = EventLevel::info;
    // Already localised when the entry is made: the log keeps text, not keys.
    QString message;

    // A fresh entry at `when`, its message looked up by `messageKey` now.
    static AppEvent make(EventSource source, EventLevel level, const QString& messageKey, QDateTime when);
};

class EventManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxEvents = 50;

    explicit EventManager(QObject* parent = nullptr);

    const QList<AppEvent>& events() const { return events_; }
    // The events popover's clear button assigns an empty list.
    void setEvents(QList<AppEvent> events);

    // Newest first; the 51st entry pushes out the oldest.
    void add(AppEvent event);
    // Drops the core's error entries in one change; kernel warnings and other sources stay.
    void clearKernelErrors();
    // The most severe level in the log; none when it is empty.
    std::optional<EventLevel> highestLevel() const;

Q_SIGNALS:
    // After every change of the list.
    void eventsChanged();

private:
    QList<AppEvent> events_;
};

} // namespace tarnwick::dashboard
