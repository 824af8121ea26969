#pragma once
// The proxies page's kept choices: columns, hidden groups, the final node, node previews and their
// style in the dashboard's preferences, and closing connections on a switch in the shared advanced
// settings. Every assignment writes through. Main thread only.

#include "common/settings/AdvanceSettingsStore.h"
#include "dashboard/shell/state/ToolbarTypes.h"

#include <QObject>
#include <QSettings>

namespace tarnwick::dashboard {

class ProxiesPreferences : public QObject {
    Q_OBJECT
public:
    // `preferences`: QSettings "tarnwick"/"TarnwickDashboard" in the program; `advance` the shared
    // advanced settings. Both must outlive the object.
    ProxiesPreferences(QSettings& preferences, AdvanceSettingsStore& advance, QObject* parent = nullptr);

    int columnMode() const { return columnMode_; }
    void setColumnMode(int columns);
    bool showHiddenGroups() const { return showHiddenGroups_; }
    void setShowHiddenGroups(bool show);
    bool showFinalNode() const { return showFinalNode_; }
    void setShowFinalNode(bool show);
    bool showNodePreview() const { return showNodePreview_; }
    void setShowNodePreview(bool show);
    NodePreviewStyle nodePreviewStyle() const { return nodePreviewStyle_; }
    void setNodePreviewStyle(NodePreviewStyle style);
    bool closeConnectionsOnSwitch() const { return closeConnectionsOnSwitch_; }
    // Rewrites advance-settings.json, changed or not, keeping its other fields.
    void setCloseConnectionsOnSwitch(bool close);

Q_SIGNALS:
    void changed();

private:
    void keep(const QString& name, const QVariant& value);

    QSettings& preferences_;
    AdvanceSettingsStore& advance_;
    int columnMode_ = 1;
    bool showHiddenGroups_ = false;
    bool showFinalNode_ = false;
    bool showNodePreview_ = false;
    NodePreviewStyle nodePreviewStyle_ = NodePreviewStyle::automatic;
    bool closeConnectionsOnSwitch_ = false;
};

} // namespace tarnwick::dashboard
