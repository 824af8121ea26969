/*
 * Adds one button whose click is passed on as a signal of PageFilters; closing the connections is
 * left to whatever listens there.
 */
#include "dashboard/screens/connections/ConnectionsToolbar.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/window/WindowSymbols.h"

namespace tarnwick::dashboard {

ConnectionsToolbar::ConnectionsToolbar(PageFilters& filters, QWidget* parent)
    : ToolbarBlock(QStringLiteral("toolbarBlock.Connections"), parent) {
    QToolButton* closeAll = addToolButton(QStringLiteral("closeAllButton"));
    setButtonSymbol(*closeAll, QStringLiteral("xmark.circle"), plainColor());
    closeAll->setToolTip(i18n::localized(QStringLiteral("dashboard.connections.closeAll")));
    // The lambda holds filters by reference, so filters must outlive this block, with which the
    // connection ends.
    connect(closeAll, &QToolButton::clicked, this,
            [&filters] { Q_EMIT filters.closeAllConnectionsRequested(); });
}

} // namespace tarnwick::dashboard

#include "moc_ConnectionsToolbar.cpp"
