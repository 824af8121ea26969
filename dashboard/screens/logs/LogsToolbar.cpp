/*
 * Puts a category picker and a level list in the logs toolbar and ties both to the PageFilters
 * passed in. A user's choice is written into the filters; their change signals then run refresh,
 * which sets both controls from the stored ids. The ids are plain strings, so those listed in the
 * constructor must match the ones PageFilters holds.
 */
#include "dashboard/screens/logs/LogsToolbar.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/window/SegmentedPicker.h"

#include <QComboBox>

namespace tarnwick::dashboard {

namespace {

QString logsToolbarText(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

} // namespace

LogsToolbar::LogsToolbar(PageFilters& filters, QWidget* parent)
    : ToolbarBlock(QStringLiteral("toolbarBlock.Logs"), parent)
    , filters_(filters) {
    QList<QPair<QString, QString>> categories;
    for (const auto& [filter, key] :
         {std::pair{"all", "logs.filter.all"}, std::pair{"rule", "logs.filter.rule"},
          std::pair{"dns", "logs.filter.dns"}, std::pair{"others", "logs.filter.others"}})
        categories.append({QString::fromLatin1(filter), logsToolbarText(key)});
    filter_ = new SegmentedPicker(QStringLiteral("logFilterPicker"), categories, this);
    connect(filter_, &SegmentedPicker::chosen, this,
            [this](const QString& id) { filters_.setLogFilter(id); });
    addControl(filter_);

    level_ = new QComboBox(this);
    level_->setObjectName(QStringLiteral("logLevelPicker"));
    level_->setToolTip(logsToolbarText("logs.level"));
    level_->setFixedWidth(80);
    // Every level but silent, which is never offered.
    for (const auto& [level, key] :
         {std::pair{"debug", "logs.level.debug"}, std::pair{"info", "logs.level.info"},
          std::pair{"warning", "logs.level.warning"}, std::pair{"error", "logs.level.error"}})
        level_->addItem(logsToolbarText(key), QString::fromLatin1(level));
    // activated fires only for a user's choice, so refresh setting the index does not write the
    // level back.
    connect(level_, &QComboBox::activated, this,
            [this](int index) { filters_.setLogLevel(level_->itemData(index).toString()); });
    addControl(level_);

    connect(&filters_, &PageFilters::logFilterChanged, this, &LogsToolbar::refresh);
    connect(&filters_, &PageFilters::logLevelChanged, this, &LogsToolbar::refresh);
    // Both controls must exist by now, as refresh uses them unchecked.
    refresh();
}

void LogsToolbar::refresh() {
    filter_->setCurrent(filters_.logFilter);
    // findData gives -1 for a level that is not in the list, and the box then shows no selection.
    level_->setCurrentIndex(level_->findData(filters_.logLevel));
}

} // namespace tarnwick::dashboard

#include "moc_LogsToolbar.cpp"
