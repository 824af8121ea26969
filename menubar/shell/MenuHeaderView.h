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
// ("status.stopped", also for an error). `detail` is the line under the app's name: why the core
// is stopped, or that it runs the minimal configuration because the selected profile is gone
// (then the dot is orange: the user's traffic does not take the profile's rules).
struct KernelStatusCapsule {
    QString text;
    MenuColor dotColor;
    QString detail;

    static KernelStatusCapsule from(const api::ConnectionStatus& status,
                                    const std::optional<QString>& missingProfile = std::nullopt);
};

class MenuHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit MenuHeaderView(ControllerFacade* controller, QWidget* parent = nullptr);

    KernelStatusCapsule capsule() const;
    // The detail as drawn, a line each: wrapped to the header's width rather than cut, since its
    // end says what runs instead (at most four lines; a longer one ends in an ellipsis).
    QStringList detailLines() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<ControllerFacade> controller_;
};

} // namespace tarnwick::shell
