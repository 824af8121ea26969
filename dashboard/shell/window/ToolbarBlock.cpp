/*
 * Gives toolbar blocks a common base, a row without margins to which controls are added in order,
 * and defines the privacy button. A click on that button only flips the manager's state; the look
 * follows from enabledChanged through refresh(), so a change made elsewhere shows as well.
 */
#include "dashboard/shell/window/ToolbarBlock.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/Palette.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/shell/window/WindowSymbols.h"

#include <QHBoxLayout>

namespace tarnwick::dashboard {

namespace {

// Shared by the buttons of a block and by PrivacyButton, which is a tool button itself and not a
// block.
void makeFlat(QToolButton& button, const QString& objectName) {
    button.setObjectName(objectName);
    button.setAutoRaise(true);
    button.setToolButtonStyle(Qt::ToolButtonIconOnly);
}

} // namespace

ToolbarBlock::ToolbarBlock(const QString& objectName, QWidget* parent)
    : QWidget(parent) {
    setObjectName(objectName);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
}

void ToolbarBlock::pageSelected(bool) {}

QToolButton* ToolbarBlock::addToolButton(const QString& objectName) {
    auto* button = new QToolButton(this);
    makeFlat(*button, objectName);
    addControl(button);
    return button;
}

void ToolbarBlock::addControl(QWidget* control) {
    // Adding to the layout also makes the block the control's parent, and so its owner.
    layout()->addWidget(control);
}

// Before the block is placed in a window, window() is the block itself, so the colour is the
// window's only after that.
QColor ToolbarBlock::plainColor() const {
    // The window's, as the rest of its chrome: the block itself may be hidden or disabled then.
    return window()->palette().color(QPalette::WindowText);
}

PrivacyButton::PrivacyButton(PrivacyManager& privacy, QWidget* parent)
    : QToolButton(parent)
    , privacy_(privacy) {
    makeFlat(*this, QStringLiteral("privacyButton"));
    connect(this, &QToolButton::clicked, this, [this] { privacy_.setEnabled(!privacy_.isEnabled()); });
    connect(&privacy_, &PrivacyManager::enabledChanged, this, &PrivacyButton::refresh);
    // The signal reports later changes only, so the first look is set here.
    refresh();
}

void PrivacyButton::refresh() {
    const bool on = privacy_.isEnabled();
    setButtonSymbol(*this, on ? QStringLiteral("eyes.inverse") : QStringLiteral("eyes"),
                    on ? color(NamedColor::orange) : secondaryColor());
    setToolTip(
        i18n::localized(on ? QStringLiteral("overview.privacy.on") : QStringLiteral("overview.privacy.off")));
}

} // namespace tarnwick::dashboard

#include "moc_ToolbarBlock.cpp"
