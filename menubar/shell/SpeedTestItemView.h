#pragma once
// The first row of a proxy group's submenu: a click tests the whole group's delays while the
// menu stays open; the row reads "testing" and its item is disabled until the test ends.

#include "common/bus/NotificationBus.h"
#include "menubar/shell/ControllerFacade.h"
#include "menubar/shell/MenuItemBaseView.h"

#include <QPointer>
#include <QString>

#include <memory>

namespace tarnwick::shell {

class SpeedTestItemView : public MenuItemBaseView {
    Q_OBJECT
public:
    // The client is held weakly: once the controller dropped it, a click does nothing.
    SpeedTestItemView(QString groupName, std::weak_ptr<GroupDelayClient> client, bus::NotificationBus* bus,
                      QWidget* parent = nullptr);

    const QString& groupName() const { return groupName_; }
    const QString& text() const { return text_; }
    bool isTesting() const { return testing_; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void testFinished();

protected:
    void handleClick() override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setTesting(bool testing);

    QString groupName_;
    std::weak_ptr<GroupDelayClient> client_;
    QPointer<bus::NotificationBus> bus_;
    QString text_;
    bool testing_ = false;
};

} // namespace tarnwick::shell
