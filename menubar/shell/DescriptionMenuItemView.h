#pragma once
// A two-line row (title and description) with a leading box, ticked when checked, so that it
// reads as a switch whether on or off; a click runs its action and closes the menu. Used for the
// system proxy and enhanced mode switches.

#include "menubar/shell/MenuItemBaseView.h"

#include <QString>

#include <functional>

namespace tarnwick::shell {

class DescriptionMenuItemView : public MenuItemBaseView {
    Q_OBJECT
public:
    DescriptionMenuItemView(QString title, QString description, bool checked, std::function<void()> onClick,
                            QWidget* parent = nullptr);

    bool isChecked() const { return checked_; }
    const QString& title() const { return title_; }
    const QString& description() const { return description_; }

    QSize sizeHint() const override;

protected:
    void setChecked(bool checked);
    void handleClick() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString description_;
    bool checked_;
    std::function<void()> onClick_;
};

} // namespace tarnwick::shell
