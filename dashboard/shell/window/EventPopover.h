#pragma once
// The events popover: the in-app event log, newest first, with a clear button; it follows every
// change of the log while open.

#include "dashboard/shell/state/EventLog.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick::dashboard {

// "<source title> · yyyy/MM/dd HH:mm" in local time.
QString eventMetaLine(const AppEvent& event);

class EventPopover : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 280;
    static constexpr int kListMaximumHeight = 200;

    // `asPopup` false shows the content as a plain widget (pictures, tests).
    explicit EventPopover(EventManager& events, bool asPopup = true, QWidget* parent = nullptr);

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();

    EventManager& events_;
    QPushButton* clear_;
    QScrollArea* list_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    QLabel* empty_;
};

} // namespace tarnwick::dashboard
