#pragma once
// The alert shown when the proxy core is missing: which build of the core to get, its release
// page, the full path the program goes to (selectable, with a Copy button) and how to make the
// compressed download a program. Says so when nothing could open the folder or the page.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tarnwick::dialogs {

class KernelSetupAlert final : public QDialog {
    Q_OBJECT
public:
    enum class Answer { download, openFolder, cancel };
    // Opens an address or a folder and resumes once that is known; false when nothing could.
    using UrlOpener = std::function<QCoro::Task<bool>(QUrl)>;

    // The core's release page.
    static QUrl releasePage();
    // The name of the core's build for this machine: "linux-" and the architecture as the core
    // names it ("amd64", "arm64", "386", …).
    static QString platformWord();
    static QString informativeText();
    // How the download becomes the program at `corePath`.
    static QString adviceText(const QString& corePath);

    // Opens the release page (for download) and the core folder, as the answer asks. Returns what
    // to tell the user when something could not be opened; none when all opened.
    static QCoro::Task<std::optional<QString>> act(Answer answer, QString coreFolder, UrlOpener openUrl);
    // Creates the core folder when missing and opens it; false when nothing could open it.
    static QCoro::Task<bool> openCoreFolder(QString coreFolder, UrlOpener openUrl);
    // The desktop's opener, waiting for its end (one that starts and fails opened nothing) and
    // logging a failure.
    static QCoro::Task<bool> openWithDesktop(QUrl url);

    // Shows the alert (modal, not blocking, raised and focused); it deletes itself when closed.
    // A button whose target opened closes it; one whose target did not keeps it open and says so.
    static KernelSetupAlert* show(const QString& coreFolder, const QString& corePath,
                                  QWidget* parent = nullptr,
                                  UrlOpener openUrl = &KernelSetupAlert::openWithDesktop);

    QLineEdit* pathField() const { return path_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* folderButton() const { return folder_; }
    QLabel* problemLabel() const { return problem_; }

private:
    KernelSetupAlert(const QString& coreFolder, const QString& corePath, UrlOpener openUrl, QWidget* parent);
    // Acts on the answer with the buttons held until the openings are known.
    QCoro::Task<void> answer(Answer answer);
    // Taller when a text grew, so every line of it shows.
    void growToTexts();

    QString coreFolder_;
    UrlOpener openUrl_;
    QLineEdit* path_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* folder_ = nullptr;
    QLabel* problem_ = nullptr;
};

} // namespace tarnwick::dialogs
