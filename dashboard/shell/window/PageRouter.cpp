/*
 * Keeps a single page in a stacked widget: show() records the item, discards the old page and puts
 * in one from the factory, a blank widget or the "select an item" text. The recorded item lets
 * setPageFactory() repeat the last show() with the new factory.
 */
#include "dashboard/shell/window/PageRouter.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/window/WindowSymbols.h"

#include <QLabel>

namespace tarnwick::dashboard {

PageRouter::PageRouter(QWidget* parent)
    : QStackedWidget(parent) {
    setObjectName(QStringLiteral("pageRouter"));
}

void PageRouter::setPageFactory(PageFactory factory) {
    factory_ = std::move(factory);
    // An empty shown_ can also mean that "no item" was shown, so hasShown_ tells whether there is
    // anything to build again.
    if (hasShown_)
        show(shown_);
}

void PageRouter::show(std::optional<SidebarItem> item) {
    shown_ = item;
    hasShown_ = true;
    // A page's own state lasts only while it is shown.
    while (count() > 0) {
        QWidget* old = widget(0);
        removeWidget(old);
        // removeWidget() does not delete the page. Deleting it later lets a handler of the old
        // page that led here finish first.
        old->deleteLater();
    }
    QWidget* page = nullptr;
    if (!item) {
        page = placeholder(i18n::localized(QStringLiteral("dashboard.sidebar.selectItem")), this);
        page->setObjectName(QStringLiteral("page.none"));
    } else {
        // Before the factory (a moment after the window's first frame) the column stays blank.
        page = factory_ ? factory_(*item, this) : nullptr;
        if (page == nullptr)
            page = new QWidget(this);
        page->setObjectName(QStringLiteral("page.") + rawValue(*item));
    }
    addWidget(page);
    setCurrentWidget(page);
}

QWidget* PageRouter::placeholder(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryColor().name(QColor::HexArgb)));
    return label;
}

} // namespace tarnwick::dashboard

#include "moc_PageRouter.cpp"
