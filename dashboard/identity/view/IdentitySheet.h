#pragma once
// The identity sheet: a window-modal 720 × 640 dialog over the dashboard window with the page
// title, share and link buttons and a close button; under them, scrolling, the identity card and
// the vision test on the left and ten statistic tiles and six badge tiles on the right.
// Opened from the sidebar's identity badge card through IdentitySheet::open.

#include "dashboard/identity/Badge.h"
#include "dashboard/identity/IdentityStatistics.h"
#include "dashboard/identity/RandomSource.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <functional>

class QSettings;
class QToolButton;

namespace tarnwick::dashboard {
class PrivacyManager;
namespace traffic {
class TrafficStatsReader;
}
} // namespace tarnwick::dashboard

namespace tarnwick::dashboard::identity {

class BadgeCell;
class IdentityCard;
class IdentityDataService;
class StatCell;
class VisionTest;
class VisionTestSection;

struct IdentitySheetServices {
    IdentityDataService& identity;
    PrivacyManager& privacy;
    traffic::TrafficStatsReader& statistics;
    // Where the two link addresses may be set; none: the defaults.
    QSettings* preferences = nullptr;
    // The hue, the questions and the card's pictures.
    RandomSource random = {};
    // Opens an address with the desktop's opener and answers whether it was opened; none: the
    // shared opener.
    std::function<QCoro::Task<bool>(QUrl)> openUrl = {};
};

class IdentitySheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 640;

    // The two links: settings with these keys, else the defaults.
    static constexpr char kSourcePageKey[] = "identity/sourcePageURL";
    static constexpr char kCommunityKey[] = "identity/communityURL";
    static QString defaultSourcePage();
    static QString defaultCommunityPage();

    IdentitySheet(IdentitySheetServices services, QWidget* parent = nullptr);
    ~IdentitySheet() override;

    // A new sheet, window-modal over `parent`, deleted when it closes.
    static IdentitySheet* open(QWidget* parent, IdentitySheetServices services);

    void openSourcePage();
    void openCommunityPage();

    double hue() const { return hue_; }
    IdentityCard* card() const { return card_; }
    VisionTestSection* visionSection() const { return vision_; }
    VisionTest& visionTest() const { return *test_; }
    // The tiles in their order (1 to 10) and the badges in theirs.
    const QList<StatCell*>& statCells() const { return stats_; }
    const QList<BadgeCell*>& badgeCells() const { return badges_; }
    QToolButton* headerButton(int index) const { return header_.value(index); }

Q_SIGNALS:
    // The statistics task published its last figure.
    void statisticsLoaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildHeader(QWidget* bar);
    QWidget* buildRightColumn();
    void renderIdentity();
    void renderFigures(const IdentityFigures& figures);
    void openAddress(const char* key, const QString& fallback);
    static QCoro::Task<void> openThenSay(std::function<QCoro::Task<bool>(QUrl)> open,
                                         QPointer<IdentitySheet> sheet, QUrl url);

    IdentitySheetServices services_;
    double hue_;
    VisionTest* test_;
    IdentityCard* card_ = nullptr;
    VisionTestSection* vision_ = nullptr;
    QList<StatCell*> stats_;
    QList<BadgeCell*> badges_;
    QList<QToolButton*> header_;
    bool statisticsStarted_ = false;
};

} // namespace tarnwick::dashboard::identity
