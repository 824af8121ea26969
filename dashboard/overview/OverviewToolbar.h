#pragma once
// The overview's toolbar block: the events bell with its popover, the configuration switcher, the
// proxy mode, the system-proxy and enhanced-mode switches and privacy mode. A switch of profile and
// either switch ask first: each restarts or changes what the tray app owns.

#include "dashboard/shell/window/EventPopover.h"
#include "dashboard/shell/window/ToolbarBlock.h"

#include <QPointer>

class QComboBox;

namespace tarnwick::dashboard {

class DashboardBridge;
class EventManager;
class SegmentedPicker;
class TrayMirror;

namespace overview {

// The three questions as they are asked for the switches' present state.
ModalQuestion configSwitchQuestion();
ModalQuestion systemProxyQuestion(bool enabledNow);
ModalQuestion enhancedModeQuestion(bool enabledNow);

struct OverviewToolbarServices {
    TrayMirror& mirror;
    EventManager& events;
    PrivacyManager& privacy;
    DashboardBridge& bridge;
};

class OverviewToolbar final : public ToolbarBlock {
    Q_OBJECT
public:
    // The services outlive the block.
    OverviewToolbar(OverviewToolbarServices services, ToolbarHost host, QWidget* parent);

    // The events popover while it is open.
    EventPopover* eventsPopover() const { return popover_; }

private:
    void refreshControls();
    void refreshEventsButton();
    void refreshConfigSwitcher();
    void toggleEventsPopover();
    void chooseConfig(int index);
    void toggleAndPost(bool systemProxy);

    OverviewToolbarServices services_;
    ToolbarHost host_;
    bool showEvents_ = false;
    QToolButton* events_ = nullptr;
    QComboBox* configSwitcher_ = nullptr;
    SegmentedPicker* modePicker_ = nullptr;
    QToolButton* systemProxy_ = nullptr;
    QToolButton* enhancedMode_ = nullptr;
    QPointer<EventPopover> popover_;
};

} // namespace overview
} // namespace tarnwick::dashboard
