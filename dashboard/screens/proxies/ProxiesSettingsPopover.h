#pragma once
// The proxies page's settings panel under the toolbar's settings button (a Qt::Popup): hidden
// groups, final node, delay preview and its style, and closing all connections after a switch.
// Every change goes straight to the kept preferences; the panel stores nothing.

#include "dashboard/shell/state/ToolbarTypes.h"

#include <QFrame>

class QCheckBox;
class QWidget;

namespace tarnwick::dashboard {

class SegmentedPicker;
class ProxiesPreferences;

namespace proxies {

class ProxiesSettingsPopover : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 240;

    explicit ProxiesSettingsPopover(ProxiesPreferences& preferences, QWidget* parent = nullptr);

    NodePreviewStyle selectedStyle() const { return selectedStyle_; }
    // Copies the kept style into the picker; run each time the panel shows.
    void syncSelectedStyle();
    // As the picker does on a choice: the preferences take it on the next turn of the event loop.
    void setSelectedStyle(NodePreviewStyle style);

    QCheckBox* hiddenGroupsToggle() const { return hiddenGroups_; }
    QCheckBox* finalNodeToggle() const { return finalNode_; }
    QCheckBox* nodePreviewToggle() const { return nodePreview_; }
    QCheckBox* closeOnSwitchToggle() const { return closeOnSwitch_; }
    SegmentedPicker* stylePicker() const { return picker_; }
    QWidget* styleRow() const { return styleRow_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    ProxiesPreferences& preferences_;
    NodePreviewStyle selectedStyle_ = NodePreviewStyle::automatic;
    QCheckBox* hiddenGroups_;
    QCheckBox* finalNode_;
    QCheckBox* nodePreview_;
    QCheckBox* closeOnSwitch_;
    QWidget* styleRow_;
    SegmentedPicker* picker_;
};

} // namespace proxies
} // namespace tarnwick::dashboard
