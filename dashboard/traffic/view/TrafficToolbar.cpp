/*
 * Shows the traffic category as a segmented picker beside a refresh button, with the page filters
 * as the one holder of the choice. A pick is written to the filters, and their change signal sets
 * the picker, so a category changed elsewhere shows here too. Refresh only emits the filters'
 * request signal; the toolbar loads nothing itself.
 */
#include "dashboard/traffic/view/TrafficToolbar.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/window/SegmentedPicker.h"
#include "dashboard/shell/window/WindowSymbols.h"

namespace tarnwick::dashboard::traffic {

TrafficToolbar::TrafficToolbar(PageFilters& filters, QWidget* parent)
    : ToolbarBlock(QStringLiteral("toolbarBlock.TrafficStats"), parent)
    , filters_(filters) {
    QList<QPair<QString, QString>> categories;
    // The raw text identifies a segment and the title is only its label, so chosen() can be turned
    // back into a category.
    for (TrafficCategory category : trafficdb::kAllTrafficCategories)
        categories.append({QString::fromLatin1(trafficdb::rawText(category)), title(category)});
    category_ = new SegmentedPicker(QStringLiteral("trafficCategoryPicker"), categories, this);
    connect(category_, &SegmentedPicker::chosen, this, [this](const QString& raw) {
        // Text that names no category is dropped and the filters keep their value.
        if (std::optional<TrafficCategory> category =
                trafficdb::trafficCategoryFromRawText(raw.toStdString()))
            filters_.setTrafficCategory(*category);
    });
    addControl(category_);
    QToolButton* refresh = addToolButton(QStringLiteral("trafficRefreshButton"));
    setButtonSymbol(*refresh, QStringLiteral("arrow.clockwise"), plainColor());
    refresh->setToolTip(i18n::localized(QStringLiteral("traffic.action.refresh")));
    connect(refresh, &QToolButton::clicked, this, [this] { Q_EMIT filters_.refreshTrafficRequested(); });
    const auto show = [this] {
        category_->setCurrent(QString::fromLatin1(trafficdb::rawText(filters_.trafficCategory)));
    };
    connect(&filters_, &PageFilters::trafficCategoryChanged, this, show);
    // The signal reports only later changes, so the category already in the filters is shown by
    // hand once.
    show();
}

} // namespace tarnwick::dashboard::traffic

#include "moc_TrafficToolbar.cpp"
