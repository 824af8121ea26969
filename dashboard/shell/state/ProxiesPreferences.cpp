/*
 * Loads the proxies page's choices once at construction and writes each later change straight to
 * its store. Five choices live in QSettings and go through keep; closing connections on a switch
 * lives in the advanced settings and is saved there. Getters answer from memory, so a change made
 * in either store by someone else isn't seen by this object.
 */
#include "dashboard/shell/state/ProxiesPreferences.h"

namespace tarnwick::dashboard {

namespace {

// These names are the stored format: renaming one makes choices already saved under the old name
// read as absent.
const QString kColumnMode = QStringLiteral("proxies.columnMode");
const QString kShowHiddenGroups = QStringLiteral("proxies.showHiddenGroups");
const QString kShowFinalNode = QStringLiteral("proxies.showFinalNode");
const QString kShowNodePreview = QStringLiteral("proxies.showNodePreview");
const QString kNodePreviewStyle = QStringLiteral("proxies.nodePreviewStyle");

bool storedBool(const QSettings& settings, const QString& name) {
    const QVariant value = settings.value(name);
    // A value still held in memory keeps its bool type. An absent key gives an invalid variant,
    // whose empty text counts as false, as does any text other than exactly "true".
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool();
    // QSettings files hand booleans back as text.
    return value.toString() == QLatin1String("true");
}

} // namespace

ProxiesPreferences::ProxiesPreferences(QSettings& preferences, AdvanceSettingsStore& advance, QObject* parent)
    : QObject(parent)
    , preferences_(preferences)
    , advance_(advance) {
    const int columns = preferences_.value(kColumnMode, 0).toInt();
    // An absent or non-numeric entry reads as 0 and becomes 1 column; 3 stays 3.
    columnMode_ = columns < 2 ? 1 : columns;
    showHiddenGroups_ = storedBool(preferences_, kShowHiddenGroups);
    showFinalNode_ = storedBool(preferences_, kShowFinalNode);
    showNodePreview_ = storedBool(preferences_, kShowNodePreview);
    nodePreviewStyle_ = nodePreviewStyleFromRaw(preferences_.value(kNodePreviewStyle).toString())
                            .value_or(NodePreviewStyle::automatic);
    closeConnectionsOnSwitch_ = advance_.load().closeConnectionsOnSwitch;
}

// Setters assign their member before calling this, because listeners of changed() read the
// getters. sync() writes the value out at once instead of waiting for QSettings to do so later.
void ProxiesPreferences::keep(const QString& name, const QVariant& value) {
    preferences_.setValue(name, value);
    preferences_.sync();
    Q_EMIT changed();
}

void ProxiesPreferences::setColumnMode(int columns) {
    columnMode_ = columns;
    keep(kColumnMode, columns);
}

void ProxiesPreferences::setShowHiddenGroups(bool show) {
    showHiddenGroups_ = show;
    keep(kShowHiddenGroups, show);
}

void ProxiesPreferences::setShowFinalNode(bool show) {
    showFinalNode_ = show;
    keep(kShowFinalNode, show);
}

void ProxiesPreferences::setShowNodePreview(bool show) {
    showNodePreview_ = show;
    keep(kShowNodePreview, show);
}

void ProxiesPreferences::setNodePreviewStyle(NodePreviewStyle style) {
    nodePreviewStyle_ = style;
    keep(kNodePreviewStyle, rawValue(style));
}

void ProxiesPreferences::setCloseConnectionsOnSwitch(bool close) {
    closeConnectionsOnSwitch_ = close;
    // The settings are loaded afresh and saved whole, so the other fields keep their latest stored
    // values.
    AdvanceSettings settings = advance_.load();
    settings.closeConnectionsOnSwitch = close;
    advance_.save(settings);
    Q_EMIT changed();
}

} // namespace tarnwick::dashboard

#include "moc_ProxiesPreferences.cpp"
