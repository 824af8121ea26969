#include "dashboard/launch/PlaceholderWindow.h"

#include "common/i18n/Localization.h"

#include <QLabel>

namespace tarnwick::dashboard {

PlaceholderWindow::PlaceholderWindow(QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("dashboardWindow"));
    setWindowTitle(QStringLiteral("Tarnwick"));
    auto* message = new QLabel(i18n::localized(QStringLiteral("dashboard.placeholder.message")), this);
    message->setObjectName(QStringLiteral("placeholderMessage"));
    message->setTextFormat(Qt::PlainText);
    message->setAlignment(Qt::AlignCenter);
    setCentralWidget(message);
    resize(1100, 700);
}

void PlaceholderWindow::present() {
    // show() leaves a minimized window minimized, so that state is cleared with showNormal()
    // first.
    if (isMinimized())
        showNormal();
    else
        show();
    // show() does not restack a window that is already visible.
    raise();
    activateWindow();
}

} // namespace tarnwick::dashboard
