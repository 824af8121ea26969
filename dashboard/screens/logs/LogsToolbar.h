#pragma once
// The logs page's toolbar block: the category picker and the stream level.

#include "dashboard/shell/window/ToolbarBlock.h"

class QComboBox;

namespace tarnwick::dashboard {

class PageFilters;
class SegmentedPicker;

class LogsToolbar final : public ToolbarBlock {
    Q_OBJECT
public:
    LogsToolbar(PageFilters& filters, QWidget* parent);

private:
    void refresh();

    PageFilters& filters_;
    SegmentedPicker* filter_ = nullptr;
    QComboBox* level_ = nullptr;
};

} // namespace tarnwick::dashboard
