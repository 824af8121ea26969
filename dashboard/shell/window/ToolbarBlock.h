#pragma once
// A page's controls in the window's toolbar, and what the window offers them. The window makes
// every page's block once, through the `ToolbarProvider` the composition root hands it, and shows
// each only while its page is selected: a block lives as long as the window, while its page is
// built anew on every visit, so what both read lives in the shared state they are given.

#include "dashboard/shell/state/SharedEnums.h"
#include "dashboard/shell/window/ModalQuestion.h"

#include <QToolButton>
#include <QWidget>

#include <functional>

namespace tarnwick::dashboard {

class PrivacyManager;

struct ToolbarHost {
    // Asks the user first; true to go on (the window's asker: tests answer instead).
    std::function<bool(const ModalQuestion&)> ask;
    // While the tray app is not there, says that `what` needs it and returns true.
    std::function<bool(const QString& what)> explainNeedsTrayApp;
};

class ToolbarBlock : public QWidget {
    Q_OBJECT
public:
    // An empty row of controls; `objectName` is "toolbarBlock.<page>".
    ToolbarBlock(const QString& objectName, QWidget* parent);

    // The window selected the block's page (true) or another one (false).
    virtual void pageSelected(bool selected);

protected:
    // A flat, icon-only button at the end of the row.
    QToolButton* addToolButton(const QString& objectName);
    void addControl(QWidget* control);
    QColor plainColor() const;
};

// The eye button of the pages that hide names: flips privacy mode and shows it.
class PrivacyButton final : public QToolButton {
    Q_OBJECT
public:
    PrivacyButton(PrivacyManager& privacy, QWidget* parent);

private:
    void refresh();

    PrivacyManager& privacy_;
};

class ToolbarProvider {
public:
    virtual ~ToolbarProvider() = default;
    // The block of `item`'s page, owned by `parent`; nullptr for a page without controls.
    virtual ToolbarBlock* makeToolbarBlock(SidebarItem item, const ToolbarHost& host, QWidget* parent) = 0;
};

} // namespace tarnwick::dashboard
