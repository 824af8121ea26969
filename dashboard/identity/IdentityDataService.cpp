/*
 * Turns the stored identity record into display-ready figures and awards badges from the same
 * record. A pass runs through loadData: it rereads the store, fills the fields, emits changed,
 * then lets checkBadges collect the earned badges and unlockBadges merge, publish and save them. A
 * watcher on the file and its folder starts further passes through a short timer, so a save made
 * here can come back as one more pass, which ends without saving once the badge list is settled.
 */
#include "dashboard/identity/IdentityDataService.h"

#include "common/i18n/Localization.h"
#include "common/identity/SystemUser.h"
#include "common/subscriptions/SubscriptionFigures.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <limits>

namespace tarnwick::dashboard::identity {

namespace {

// 360000 / 3600 = 100 hours of run time, which formattedRunTime shows as 4 days.
constexpr double kEnduranceSeconds = 360000;
constexpr qint64 kSpeedsterLaunches = 100;
constexpr qint64 kAnniversaryDays = 365;
constexpr double kEarlyBirdBefore = 1735689600; // 2025-01-01 00:00:00 UTC
// 9999-12-31 23:59:59 UTC: later stamps have no date we can write as "yyyy.MM.dd".
constexpr double kLastDateSeconds = 253402300799.0;

} // namespace

// Thresholds are tested from the highest down and the first match wins, so the order matters: 90
// days give senior, 89 give captain. Tested in rising order, 400 days would already stop at
// copilot.
QString rankKey(qint64 days) {
    if (days >= 365)
        return QStringLiteral("identity.rank.legend");
    if (days >= 90)
        return QStringLiteral("identity.rank.senior");
    if (days >= 30)
        return QStringLiteral("identity.rank.captain");
    if (days >= 7)
        return QStringLiteral("identity.rank.copilot");
    return QStringLiteral("identity.rank.rookie");
}

QString formattedRunTime(double seconds) {
    // Converting a double outside the integer's range is undefined: clamp first.
    const double hoursExact = std::trunc(seconds / 3600.0);
    // Stays 0 for negative values and for not-a-number, which fails both comparisons below. The
    // limit literal rounds to 2^63 as a double, so the test uses >= to catch the first value that
    // no longer fits.
    qint64 hours = 0;
    if (hoursExact >= 9223372036854775807.0)
        hours = std::numeric_limits<qint64>::max();
    else if (hoursExact > 0)
        hours = static_cast<qint64>(hoursExact);
    // Both divisions drop the remainder: 86399 seconds are 23 hours, 86400 are 1 day, and 190800
    // (53 hours) are 2 days.
    if (hours < 24)
        return QString::number(hours) + QLatin1Char(' ') +
               i18n::localized(QStringLiteral("identity.unit.hours"));
    return QString::number(hours / 24) + QLatin1Char(' ') +
           i18n::localized(QStringLiteral("identity.unit.days"));
}

QString maskedName(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("***");
    // Cutting by grapheme keeps a surrogate pair or a letter with combining marks whole; taking
    // one QChar could leave half a character before the stars.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : 1) + QStringLiteral("***");
}

std::optional<QDateTime> firstLaunchDate(double timestamp) {
    // The negated comparison also turns away not-a-number, which a plain <= 0 would let through.
    // The upper bound keeps the milliseconds below far inside 64 bits.
    if (!(timestamp > 0) || timestamp > kLastDateSeconds)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(timestamp * 1000.0)), Qt::UTC)
        .toLocalTime();
}

QString unlockDateText(double secondsSince1970) {
    // Zero and negative stamps are accepted here, unlike in firstLaunchDate. Not-a-number needs
    // its own test because comparing it with the limit is false.
    if (!std::isfinite(secondsSince1970) || std::fabs(secondsSince1970) > kLastDateSeconds)
        return QStringLiteral("-");
    const QDateTime moment =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(secondsSince1970 * 1000.0)), Qt::UTC)
            .toLocalTime();
    // The C locale keeps the digits and layout the same in every language; month and day are not
    // padded, as in 2025/3/7.
    return QLocale::c().toString(moment, QStringLiteral("yyyy/M/d"));
}

IdentityDataService::IdentityDataService(IdentitySettingsStore& store, async::Clock& clock, FullName fullName,
                                         QObject* parent)
    : QObject(parent)
    , store_(store)
    , clock_(clock)
    , fullName_(std::move(fullName)) {
    // The first pass runs before the watcher exists, so a save it makes does not start another
    // one. Nobody can be connected yet to hear its changed signal; callers read the getters
    // instead.
    loadData();
    watchFile();
}

void IdentityDataService::watchFile() {
    watcher_ = new QFileSystemWatcher(this);
    reread_ = new QTimer(this);
    reread_->setSingleShot(true);
    // One read for the burst of changes one save makes.
    reread_->setInterval(100);
    connect(reread_, &QTimer::timeout, this, [this] {
        // Paths are renewed before the read: a file that was removed or replaced drops out of
        // QFileSystemWatcher and must be added again for later changes to be noticed.
        followPaths();
        loadData();
    });
    // Starting a running timer restarts its interval, so the read comes 100 ms after the last
    // change of a burst.
    const auto changed = [this] { reread_->start(); };
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, changed);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
    followPaths();
}

void IdentityDataService::followPaths() {
    // The file when it exists, and its folder, which sees it replaced whole or made; while the
    // folder is missing, the nearest folder above it that exists.
    const QFileInfo file(store_.filePath());
    QStringList wanted;
    if (file.exists())
        wanted.append(file.absoluteFilePath());
    QString folder = file.absolutePath();
    // Climbs one level at a time and stops at the root, whose absolutePath is itself. If only /a
    // exists of /a/b/c, /a is watched; once b appears, the next call moves down to it.
    while (!QFileInfo(folder).isDir() && QFileInfo(folder).absolutePath() != folder)
        folder = QFileInfo(folder).absolutePath();
    wanted.append(folder);
    // A snapshot, so removing and adding paths does not disturb the loops. Paths that stay wanted
    // are left alone.
    const QStringList watched = watcher_->files() + watcher_->directories();
    for (const QString& path : watched) {
        if (!wanted.contains(path))
            watcher_->removePath(path);
    }
    for (const QString& path : std::as_const(wanted)) {
        if (!watched.contains(path))
            watcher_->addPath(path);
    }
}

IdentitySettingsStore& IdentityDataService::dashboardStore() {
    static IdentitySettingsStore store(
        IdentitySettingsStore::appOptions(IdentitySettingsStore::ReadPolicy::verifyOnly),
        IdentitySettingsStore::reportingPrinter());
    return store;
}

IdentityDataService& IdentityDataService::shared() {
    // The store is constructed while this static is being initialised, so it is destroyed after
    // the service that holds a reference to it.
    static IdentityDataService service(dashboardStore(), async::SystemClock::instance(),
                                       &tarnwick::identity::systemFullName);
    return service;
}

double IdentityDataService::nowSeconds() const {
    return std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

void IdentityDataService::loadData() {
    store_.clearCache();
    const IdentitySettings record = store_.load();

    const std::optional<QDateTime> firstLaunch = firstLaunchDate(record.firstLaunchTimestamp);
    qint64 days = 0;
    if (firstLaunch) {
        const qint64 now = std::chrono::floor<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
        // A first launch in the future, as after a clock change, counts as 0 days instead of a
        // negative number.
        days = std::max<qint64>(0, subscriptions::wholeDaysUntil(*firstLaunch, now));
    }
    days_ = days;
    userTitle_ = i18n::localized(rankKey(days));
    // A stored name wins; the account's name is asked for only when there is none, and without a
    // callback the name stays empty.
    rawDisplayName_ =
        !record.displayName.isEmpty() ? record.displayName : (fullName_ ? fullName_() : QString());
    displayName_ = maskedName(rawDisplayName_);
    launchCount_ = record.launchCount;
    runTime_ = formattedRunTime(record.totalRunTimeSeconds);
    firstLaunch_ =
        firstLaunch ? QLocale::c().toString(*firstLaunch, QStringLiteral("yyyy.MM.dd")) : QStringLiteral("-");
    anniversaries_ = days / 365;
    identityCode_ = !record.identityCode.isEmpty() ? record.identityCode : QStringLiteral("-");

    unlocked_.clear();
    for (const QString& text : record.unlockedBadges) {
        // Texts that match no known badge are skipped.
        if (const auto badge = badgeFromRawValue(text))
            unlocked_.append(*badge);
    }
    unlockTimes_.clear();
    for (auto it = record.badgeUnlockTimes.begin(); it != record.badgeUnlockTimes.end(); ++it) {
        if (const auto badge = badgeFromRawValue(it.key()))
            unlockTimes_.insert(*badge, it.value());
    }
    // Listeners get the figures before badges are checked; a change in the badge list brings a
    // second signal.
    Q_EMIT changed();

    checkBadges(record, days);
}

// Judges only by the record and the day count; badges already held may be among the candidates,
// since unlockBadges skips them. A first-launch stamp of 0 earns no early bird, although it lies
// before the limit.
void IdentityDataService::checkBadges(const IdentitySettings& record, qint64 days) {
    QList<Badge> candidates;
    if (record.totalRunTimeSeconds >= kEnduranceSeconds)
        candidates.append(Badge::endurance);
    if (record.launchCount >= kSpeedsterLaunches)
        candidates.append(Badge::speedster);
    if (days >= kAnniversaryDays)
        candidates.append(Badge::anniversary);
    if (record.firstLaunchTimestamp > 0 && record.firstLaunchTimestamp < kEarlyBirdBefore)
        candidates.append(Badge::earlyBird);
    unlockBadges(candidates);
}

void IdentityDataService::unlockBadges(const QList<Badge>& candidates) {
    QSet<Badge> unlocked(unlocked_.begin(), unlocked_.end());
    QMap<Badge, double> times = unlockTimes_;
    // Read once, so badges won in the same pass carry the same time; those already held keep
    // theirs.
    const double now = nowSeconds();
    for (const Badge badge : candidates) {
        if (unlocked.contains(badge))
            continue;
        unlocked.insert(badge);
        times.insert(badge, now);
    }
    QList<Badge> ordered;
    // Rebuilding along kAllBadges gives a fixed order without duplicates.
    for (const Badge badge : kAllBadges) {
        if (unlocked.contains(badge))
            ordered.append(badge);
    }
    // This return ends the circle of save, file change and reload. The comparison includes order,
    // so a stored list that is out of order or has duplicates is rewritten even when no badge is
    // new.
    if (ordered == unlocked_)
        return;
    unlocked_ = ordered;
    unlockTimes_ = times;
    Q_EMIT changed();

    // The whole record is loaded and only the badge fields are changed, so the other fields are
    // written back as loaded.
    IdentitySettings record = store_.load();
    record.unlockedBadges.clear();
    for (const Badge badge : ordered)
        record.unlockedBadges.append(rawValue(badge));
    for (auto it = times.begin(); it != times.end(); ++it)
        record.badgeUnlockTimes.insert(rawValue(it.key()), it.value());
    store_.save(record);
}

} // namespace tarnwick::dashboard::identity

#include "moc_IdentityDataService.cpp"
