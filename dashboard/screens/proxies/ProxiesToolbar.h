#pragma once
// The toolbar blocks of the proxies page (category, expand all, one or two columns, the settings
// panel) and of the providers page (refresh all with its spinner, category).

#include "dashboard/shell/window/ToolbarBlock.h"

#include <QPointer>

namespace tarnwick::dashboard {

class BusySpinner;
class PageFilters;
class ProxiesPreferences;
class SegmentedPicker;

namespace proxies {

class ProxiesToolbar final : public ToolbarBlock {
    Q_OBJECT
public:
    ProxiesToolbar(PageFilters& filters, ProxiesPreferences& preferences, QWidget* parent);

    // The settings panel while it is open.
    QWidget* settingsPopover() const { return settings_; }

private:
    void refresh();
    void toggleSettings(QToolButton& button);

    PageFilters& filters_;
    ProxiesPreferences& preferences_;
    SegmentedPicker* category_ = nullptr;
    QToolButton* expand_ = nullptr;
    QToolButton* layout_ = nullptr;
    bool showSettings_ = false;
    QPointer<QWidget> settings_;
};

class ProvidersToolbar final : public ToolbarBlock {
    Q_OBJECT
public:
    ProvidersToolbar(PageFilters& filters, QWidget* parent);

private:
    void refresh();

    PageFilters& filters_;
    QToolButton* refresh_ = nullptr;
    BusySpinner* spinner_ = nullptr;
    SegmentedPicker* category_ = nullptr;
};

} // namespace proxies
} // namespace tarnwick::dashboard
