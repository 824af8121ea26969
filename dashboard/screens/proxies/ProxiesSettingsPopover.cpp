/*
 * Builds a popup frame of checkboxes and a style picker over one shared ProxiesPreferences. A
 * click calls a setter on the preferences, and their changed signal leads back to refresh(), which
 * sets the widgets from the current values. The preview style takes a longer path: a choice goes
 * into selectedStyle_ first, is shown at once, and reaches the preferences one turn of the event
 * loop later. Showing the panel copies the kept style back into selectedStyle_.
 */
#include "dashboard/screens/proxies/ProxiesSettingsPopover.h"

#include "common/i18n/Localization.h"
#include "dashboard/screens/proxies/DelayRules.h"
#include "dashboard/shell/state/ProxiesPreferences.h"
#include "dashboard/shell/window/SegmentedPicker.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick::dashboard::proxies {

namespace {

QString text(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The key serves twice, as the localization key of the label and as the object name, so renaming a
// key also renames the widget.
QCheckBox* toggle(const char* key, QWidget* parent) {
    auto* box = new QCheckBox(text(key), parent);
    box->setObjectName(QString::fromLatin1(key));
    return box;
}

} // namespace

// Members are built in the order the class declares them, so styleRow_ exists by the time it
// becomes the parent of picker_. Declaring the picker first would hand it an unset pointer.
ProxiesSettingsPopover::ProxiesSettingsPopover(ProxiesPreferences& preferences, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , preferences_(preferences)
    , hiddenGroups_(toggle("proxies.settings.showHiddenGroups", this))
    , finalNode_(toggle("proxies.settings.showFinalNode", this))
    , nodePreview_(toggle("proxies.settings.showNodePreview", this))
    , closeOnSwitch_(toggle("proxies.settings.closeOnSwitch", this))
    , styleRow_(new QWidget(this))
    , picker_(new SegmentedPicker(QStringLiteral("previewStylePicker"),
                                  {{rawValue(NodePreviewStyle::automatic), text("proxies.preview.auto")},
                                   {rawValue(NodePreviewStyle::bar), text("proxies.preview.bar")}},
                                  styleRow_)) {
    setFrameShape(QFrame::StyledPanel);
    setMinimumWidth(kMinimumWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    auto* title = new QLabel(text("proxies.settings.title"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(headlineFont());
    layout->addWidget(title);
    layout->addWidget(divider(this));
    layout->addWidget(hiddenGroups_);
    layout->addWidget(finalNode_);
    layout->addWidget(nodePreview_);
    auto* styleLayout = new QHBoxLayout(styleRow_);
    styleLayout->setContentsMargins(0, 0, 0, 0);
    auto* styleTitle = new QLabel(text("proxies.settings.previewStyle"), styleRow_);
    styleTitle->setTextFormat(Qt::PlainText);
    styleLayout->addWidget(styleTitle);
    styleLayout->addStretch(1);
    styleLayout->addWidget(picker_);
    layout->addWidget(styleRow_);
    layout->addWidget(divider(this));
    layout->addWidget(closeOnSwitch_);

    // Only a user's click changes the preferences; refresh() only shows them.
    connect(hiddenGroups_, &QCheckBox::clicked, this,
            [this](bool on) { preferences_.setShowHiddenGroups(on); });
    connect(finalNode_, &QCheckBox::clicked, this, [this](bool on) { preferences_.setShowFinalNode(on); });
    connect(nodePreview_, &QCheckBox::clicked, this,
            [this](bool on) { preferences_.setShowNodePreview(on); });
    connect(closeOnSwitch_, &QCheckBox::clicked, this,
            [this](bool on) { preferences_.setCloseConnectionsOnSwitch(on); });
    // A raw string that maps to no NodePreviewStyle is dropped, and selectedStyle_ stays as it
    // was.
    connect(picker_, &SegmentedPicker::chosen, this, [this](const QString& raw) {
        if (std::optional<NodePreviewStyle> style = nodePreviewStyleFromRaw(raw))
            setSelectedStyle(*style);
    });
    connect(&preferences_, &ProxiesPreferences::changed, this, &ProxiesSettingsPopover::refresh);
    // Fills the checkboxes before the first show. selectedStyle_ still has its default here;
    // showEvent() fetches the kept one.
    refresh();
}

void ProxiesSettingsPopover::syncSelectedStyle() {
    selectedStyle_ = preferences_.nodePreviewStyle();
    refresh();
}

void ProxiesSettingsPopover::setSelectedStyle(NodePreviewStyle style) {
    selectedStyle_ = style;
    refresh();
    // Taken after the current update; the preferences outlive the panel.
    QPointer<ProxiesPreferences> preferences(&preferences_);
    // The timer's context is the preferences, not the panel, so a choice is still stored when the
    // panel is deleted before the timer fires. For the same reason the lambda captures nothing of
    // the panel.
    QTimer::singleShot(0, &preferences_, [preferences, style] {
        if (preferences)
            preferences->setNodePreviewStyle(style);
    });
}

void ProxiesSettingsPopover::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    syncSelectedStyle();
}

// setChecked() emits toggled() but not clicked(), so filling the boxes here does not write back to
// the preferences. The picker follows selectedStyle_ instead of the preferences, because until the
// timer of setSelectedStyle() fires they still hold the old style and would flip the choice back.
void ProxiesSettingsPopover::refresh() {
    hiddenGroups_->setChecked(preferences_.showHiddenGroups());
    finalNode_->setChecked(preferences_.showFinalNode());
    nodePreview_->setChecked(preferences_.showNodePreview());
    closeOnSwitch_->setChecked(preferences_.closeConnectionsOnSwitch());
    styleRow_->setVisible(preferences_.showNodePreview());
    // "dot" is kept but not offered: then neither segment is checked.
    picker_->setCurrent(rawValue(selectedStyle_));
    // The style row comes and goes with the preview setting, so the popup must be fitted to its
    // content again.
    adjustSize();
}

} // namespace tarnwick::dashboard::proxies

#include "moc_ProxiesSettingsPopover.cpp"
