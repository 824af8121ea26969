#include "menubar/dialogs/KernelSetupAlert.h"

#include "menubar/dialogs/DialogHost.h"
#include "menubar/services/Logger.h"

#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>

namespace tarnwick::dialogs {

QUrl KernelSetupAlert::releasePage() {
    return QUrl(QStringLiteral("https://github.com/MetaCubeX/mihomo/releases"));
}

QString KernelSetupAlert::platformWord() {
    const QString architecture = QSysInfo::buildCpuArchitecture();
    QString word = architecture;
    if (architecture == QStringLiteral("x86_64"))
        word = QStringLiteral("amd64");
    else if (architecture == QStringLiteral("i386"))
        word = QStringLiteral("386");
    return QStringLiteral("linux-") + word;
}

QString KernelSetupAlert::informativeText() {
    return localizedText("kernel.setup.message").arg(platformWord());
}

void KernelSetupAlert::openCoreFolder(const QString& coreFolder,
                                      const std::function<void(const QUrl&)>& openUrl) {
    QDir().mkpath(coreFolder);
    openUrl(QUrl::fromLocalFile(coreFolder));
}

void KernelSetupAlert::act(Answer answer, const QString& coreFolder,
                           const std::function<void(const QUrl&)>& openUrl) {
    switch (answer) {
    case Answer::download:
        openUrl(releasePage());
        openCoreFolder(coreFolder, openUrl);
        break;
    case Answer::openFolder:
        openCoreFolder(coreFolder, openUrl);
        break;
    case Answer::cancel:
        break;
    }
}

QMessageBox* KernelSetupAlert::show(const QString& coreFolder, QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Warning, localizedText("kernel.setup.title"),
                                localizedText("kernel.setup.title"), QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(informativeText());
    QPushButton* download = box->addButton(localizedText("kernel.setup.download"), QMessageBox::AcceptRole);
    QPushButton* folder = box->addButton(localizedText("kernel.setup.open_folder"), QMessageBox::ActionRole);
    box->addButton(localizedText("common.cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(download);
    QObject::connect(box, &QMessageBox::finished, box, [box, download, folder, coreFolder] {
        QAbstractButton* clicked = box->clickedButton();
        const Answer answer = clicked == download ? Answer::download
                              : clicked == folder ? Answer::openFolder
                                                  : Answer::cancel;
        act(answer, coreFolder, [](const QUrl& url) {
            if (!QDesktopServices::openUrl(url))
                logWarning(QStringLiteral("UI"), QStringLiteral("Open failed: ") + url.toDisplayString());
        });
    });
    box->open();
    return box;
}

} // namespace tarnwick::dialogs
