#pragma once
// Brings the status item up to date from the controller: display mode, speeds, tooltip and
// opacity. Cheap enough for every traffic sample: the view redraws only what changed.

#include "menubar/foundation/AppSettings.h"
#include "menubar/shell/ControllerFacade.h"
#include "menubar/shell/StatusItemView.h"

#include <QPointer>
#include <QString>

#include <functional>

namespace tarnwick::shell {

struct StatusItemAppearance {
    QString tooltip;
    double opacity = 0.5;

    bool operator==(const StatusItemAppearance&) const = default;

    // Full opacity only while connected with the system proxy or the enhanced mode on.
    static StatusItemAppearance from(const api::ConnectionStatus& status, bool systemProxy,
                                     bool enhancedMode);
};

class StatusItemPresenter {
public:
    // Where the display mode comes from (the settings store's cache in the app).
    using DisplayModeSource = std::function<StatusBarDisplayMode()>;
    // The item's button: opacity and tooltip.
    using Button = std::function<void(const StatusItemAppearance& appearance)>;

    StatusItemPresenter(ControllerFacade* controller, StatusItemView* view, DisplayModeSource displayMode,
                        Button button);

    void updateStatusItem();

private:
    QPointer<ControllerFacade> controller_;
    StatusItemView* view_;
    DisplayModeSource displayMode_;
    Button button_;
};

} // namespace tarnwick::shell
