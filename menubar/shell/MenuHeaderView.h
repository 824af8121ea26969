#pragma once
// The top of the menu: the app's icon and name, and the core's state as a coloured dot and a
// word, following the controller while the menu is open.

#include "menubar/api/ControllerRecords.h"
#include "menubar/shell/ControllerFacade.h"
#include "menubar/shell/MenuItem.h"

#include <QPointer>
#include <QWidget>

namespace tarnwick::shell {

// The core state's word and dot colour: connecting orange, connected green, else grey
// ("status.stopped", also for an error).
struct KernelStatusCapsule {
    QString text;
    MenuColor dotColor;

    static KernelStatusCapsule from(const api::ConnectionStatus& status);
};

class MenuHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit MenuHeaderView(ControllerFacade* controller, QWidget* parent = nullptr);

    KernelStatusCapsule capsule() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<ControllerFacade> controller_;
};

} // namespace tarnwick::shell
