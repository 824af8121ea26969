#pragma once
// The window's detail column: the page of the selected sidebar item, built anew on every change
// of page. Before the factory is handed over (just after the window's first frame) the column is
// blank.

#include "dashboard/shell/state/SharedEnums.h"

#include <QStackedWidget>

#include <functional>
#include <optional>

namespace tarnwick::dashboard {

class PageRouter : public QStackedWidget {
    Q_OBJECT
public:
    // Builds the page for an item; nullptr leaves the column blank.
    using PageFactory = std::function<QWidget*(SidebarItem item, QWidget* parent)>;

    explicit PageRouter(QWidget* parent = nullptr);
    // The page already shown is built again by the new factory: the window shows its first page
    // before the composition root hands over the factory.
    void setPageFactory(PageFactory factory);

    void show(std::optional<SidebarItem> item);
    QWidget* page() const { return currentWidget(); }

private:
    static QWidget* placeholder(const QString& text, QWidget* parent);

    PageFactory factory_;
    std::optional<SidebarItem> shown_;
    bool hasShown_ = false;
};

} // namespace tarnwick::dashboard
