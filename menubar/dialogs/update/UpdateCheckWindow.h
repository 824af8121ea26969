#pragma once
// The small floating panel of the update check: the app's icon, name and version, the checker's
// state with the buttons that fit it, and, when there is something to show, the recent releases
// with their notes. A thin view over UpdateChecker: it starts downloads and cancels them, never a
// check. Main thread only.

#include "menubar/update/ReleaseRecords.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick::update {

class UpdateChecker;

// The app's version and build as the window shows them.
std::optional<QString> appShortVersion();
std::optional<QString> appBuildNumber();

class UpdateCheckWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSmallSize{300, 380};
    static constexpr QSize kLargeSize{750, 500};

    // The panel for `checker`, 300 by 380, centred; the caller shows it.
    explicit UpdateCheckWindow(UpdateChecker* checker, QWidget* parent = nullptr);
    ~UpdateCheckWindow() override;

    // Opens the release page of a release this build cannot install and the links of the notes;
    // false when nothing could (none: the desktop).
    void setOpenUrl(std::function<bool(const QUrl&)> openUrl) { openUrl_ = std::move(openUrl); }

    bool showReleaseHistory() const { return showReleaseHistory_; }
    void setShowReleaseHistory(bool show);
    bool isRightPanelShown() const;
    // Hides the panel; it stays for the next opening.
    void closeWindow();

    UpdateChecker* checker() const { return checker_; }

    // Where to move a panel of size `panel` so that its frame lies in `area`, at `frame` (none:
    // centred) as near as fits. `border`: what the frame adds to the panel, empty before the
    // window system has framed it; `titleRoom` is kept above the panel then.
    static QPoint placeWithin(const QRect& area, QRect frame, QSize panel, QSize border, int titleRoom);

protected:
    // Each showing puts the panel in the middle of its screen: a place kept from an earlier
    // showing may lie off the screen by now.
    void showEvent(QShowEvent* event) override;

private:
    // Moves the panel so that `frame` (its frame's wanted place) lies within the screen's
    // available area, as near to it as fits.
    void placeWithinScreen(QRect frame);
    // What a title bar the window system has still to add takes above the panel; 0 once framed.
    int unframedTitleRoom() const;
    // The frame, or where it will be once the window system has added the title bar.
    QRect expectedFrame() const;
    void refresh();
    void rebuildLeft();
    void rebuildRight();
    void applySize(const QSize& size);
    QString versionLine() const;
    QWidget* makeStatusArea();
    QWidget* makeButtonArea();
    void startDownload();
    // Where a page to open comes from: a link of the notes that cannot be opened is said beside
    // the notes, and the offer stays; the release page's failure becomes the window's error.
    enum class PageOrigin { releasePage, notes };
    // An https page to the opener; a refusal or a failure is shown as `origin` says.
    void openWebPage(const QUrl& page, PageOrigin origin);
    void showOpenProblem(const QString& message, PageOrigin origin);
    // Hands `page` to the desktop; its failure, exit status included, is shown in the window.
    static QCoro::Task<void> openWithTheDesktop(QPointer<UpdateCheckWindow> window,
                                                QPointer<UpdateChecker> checker, QUrl page,
                                                PageOrigin origin);
    static QCoro::Task<void> runDownload(QPointer<UpdateCheckWindow> window, QPointer<UpdateChecker> checker,
                                         QString address);

    QPointer<UpdateChecker> checker_;
    std::function<bool(const QUrl&)> openUrl_;
    bool showReleaseHistory_ = false;
    std::optional<UpdateCheckState::Kind> shownKind_;
    UpdateCheckState shownState_;
    QList<ReleaseInfo> shownReleases_;
    bool shownInstallable_ = false;

    QWidget* left_ = nullptr;
    QLabel* versionLabel_ = nullptr;
    QVBoxLayout* statusHolder_ = nullptr;
    QVBoxLayout* buttonHolder_ = nullptr;
    QWidget* status_ = nullptr;
    QWidget* buttons_ = nullptr;
    QWidget* right_ = nullptr;
    // Under the notes' heading: why a link of the notes was not opened.
    QLabel* noteLinkProblem_ = nullptr;
    QLabel* byteText_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

} // namespace tarnwick::update
