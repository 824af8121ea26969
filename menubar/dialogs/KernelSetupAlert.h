#pragma once
// The alert shown when the proxy core is missing: which build of the core to get, its release
// page, and the core folder to put it in.

#include <QString>
#include <QUrl>

#include <functional>

class QMessageBox;
class QWidget;

namespace tarnwick::dialogs {

class KernelSetupAlert {
public:
    enum class Answer { download, openFolder, cancel };

    // The core's release page.
    static QUrl releasePage();
    // The name of the core's build for this machine: "linux-" and the architecture as the core
    // names it ("amd64", "arm64", "386", …).
    static QString platformWord();
    static QString informativeText();

    // Opens the release page (for download) and the core folder, as the answer asks; `openUrl`
    // opens an address or a folder.
    static void act(Answer answer, const QString& coreFolder,
                    const std::function<void(const QUrl&)>& openUrl);
    // Creates the core folder when missing and opens it.
    static void openCoreFolder(const QString& coreFolder, const std::function<void(const QUrl&)>& openUrl);

    // Shows the alert (modal, not blocking) and acts on the answer; the box deletes itself when
    // closed.
    static QMessageBox* show(const QString& coreFolder, QWidget* parent = nullptr);
};

} // namespace tarnwick::dialogs
