/*
 * Draws and hands out the decoy values that stand in for real ones in privacy mode. Switching on
 * calls regenerate, which picks one location pair and configuration name and shuffles the three
 * name pools; the getters then read that stored set until the next draw. All randomness passes
 * through random_, so a given function decides every choice. Before the first draw the name
 * getters fall back to the pools in their written order.
 */
#include "dashboard/shell/state/PrivacyManager.h"

#include <QRandomGenerator>

namespace tarnwick::dashboard {

namespace {

// The shuffled list is empty until the first regenerate, and then the pool itself serves. The list
// chosen must hold at least one entry, since its size is the divisor below.
QString pick(const QStringList& shuffled, const QStringList& pool, int index) {
    const QStringList& list = shuffled.isEmpty() ? pool : shuffled;
    // A negative index would otherwise read before the list.
    const int size = static_cast<int>(list.size());
    // C++ keeps the sign of the dividend, so one remainder isn't enough. With 28 names, index -1
    // gives -1, then 27, then 27; index 30 gives 2, then 30, then 2.
    const int at = ((index % size) + size) % size;
    return list[at];
}

} // namespace

PrivacyManager::PrivacyManager(RandomBelow random, QObject* parent)
    : QObject(parent)
    , random_(std::move(random)) {
    // An empty function can't be called, so the default source is put in before any draw can
    // happen.
    if (!random_)
        random_ = [](int bound) { return static_cast<int>(QRandomGenerator::system()->bounded(bound)); };
}

// Built once on first use and kept for the life of the process, so the returned reference stays
// valid. The written order matters: it is what fakeProxyName follows before the first draw.
const QStringList& PrivacyManager::proxyNamePool() {
    static const QStringList pool{
        "US-Netflix", "US-GPT",     "US-GitHub",     "US-Streaming", "US-OpenAI",  "JP-GPT",    "JP-Anime",
        "JP-DMM",     "JP-AbemaTV", "JP-Pixiv",      "HK-Streaming", "HK-HKTV",    "HK-ViuTV",  "HK-PCCW",
        "SG-Game",    "SG-AWS",     "SG-Cloudflare", "TW-Media",     "TW-Bahamut", "TW-FriDay", "TW-LiTV",
        "KR-Gaming",  "KR-Naver",   "KR-Wavve",      "KR-Tving",     "DE-Server",  "UK-BBC",    "FR-Canal"};
    return pool;
}

const QStringList& PrivacyManager::processNamePool() {
    static const QStringList pool{"Safari",   "Chrome",   "Firefox",  "Edge",  "Arc",       "Telegram",
                                  "WhatsApp", "Signal",   "Discord",  "Slack", "Spotify",   "Apple Music",
                                  "Netflix",  "YouTube",  "Mail",     "Notes", "Reminders", "Calendar",
                                  "Xcode",    "VSCode",   "Terminal", "iTerm", "Finder",    "Preview",
                                  "Photos",   "QuickTime"};
    return pool;
}

const QStringList& PrivacyManager::hostnamePool() {
    // Ten public services, three hosts each: an AI chat service, video streaming, code hosting,
    // web search, an operating system maker, video sharing, short messages, music streaming,
    // a voice-and-text community, messaging.
    static const QStringList pool{"chatgpt.com",  "api.openai.com",     "cdn.oaistatic.com",
                                  "netflix.com",  "www.netflix.com",    "nflxvideo.net",
                                  "github.com",   "api.github.com",     "raw.githubusercontent.com",
                                  "google.com",   "www.google.com",     "fonts.gstatic.com",
                                  "apple.com",    "www.apple.com",      "icloud.com",
                                  "youtube.com",  "www.youtube.com",    "i.ytimg.com",
                                  "x.com",        "api.x.com",          "pbs.twimg.com",
                                  "spotify.com",  "open.spotify.com",   "i.scdn.co",
                                  "discord.com",  "gateway.discord.gg", "cdn.discordapp.com",
                                  "telegram.org", "web.telegram.org",   "t.me"};
    return pool;
}

const QStringList& PrivacyManager::configNamePool() {
    static const QStringList pool{"Default", "Config", "Main", "Primary", "Backup",
                                  "Home",    "Office", "Work", "Travel",  "Daily"};
    return pool;
}

// Each row is drawn as a whole, so country, city and address have to fit together within the row.
const QList<DecoyLocation>& PrivacyManager::proxyLocationPool() {
    static const QList<DecoyLocation> pool{
        {"US", "San Jose", "104.21.32.100"},   {"US", "Los Angeles", "172.67.182.50"},
        {"US", "Seattle", "34.102.136.180"},   {"US", "New York", "162.159.200.1"},
        {"JP", "Tokyo", "172.64.150.80"},      {"JP", "Osaka", "13.115.200.100"},
        {"SG", "Singapore", "13.215.45.200"},  {"SG", "Singapore", "54.251.100.80"},
        {"HK", "Hong Kong", "1.32.200.50"},    {"HK", "Hong Kong", "43.249.100.80"},
        {"TW", "Taipei", "211.72.35.100"},     {"TW", "Taichung", "61.220.100.50"},
        {"KR", "Seoul", "121.78.95.60"},       {"KR", "Busan", "211.234.100.50"},
        {"DE", "Frankfurt", "138.201.100.50"}, {"UK", "London", "51.195.100.50"},
        {"FR", "Paris", "51.77.100.50"},       {"NL", "Amsterdam", "163.172.80.100"}};
    return pool;
}

// The new set is drawn before the signal, so listeners that read the getters in response see the
// fresh decoys. Storing true while already on draws and signals again, because the values changed;
// storing false while already off does nothing visible.
void PrivacyManager::setEnabled(bool enabled) {
    const bool changed = enabled != enabled_;
    enabled_ = enabled;
    if (enabled)
        regenerate();
    if (changed || enabled)
        Q_EMIT enabledChanged(enabled);
}

// A Fisher-Yates shuffle on a copy, leaving the shared pool untouched. Step i swaps in one of the
// n - i entries not yet placed, itself included. For three entries the bounds asked for are 3 and
// then 2; the last entry has nothing left to swap with.
QStringList PrivacyManager::shuffled(const QStringList& pool) const {
    QStringList list = pool;
    const int n = static_cast<int>(list.size());
    for (int i = 0; i + 1 < n; ++i)
        list.swapItemsAt(i, i + random_(n - i));
    return list;
}

// Replaces the whole set but emits nothing itself; the signal comes from setEnabled. The draws run
// in a fixed order (city, two address parts, proxy location, configuration name, three shuffles),
// so a scripted random source depends on that order.
void PrivacyManager::regenerate() {
    const CityRow& city = builtinCityTable[static_cast<std::size_t>(random_(int(kCityCount)))];
    // random_(254) gives 0 to 253, so each part lies in 1 to 254, leaving out 0 and 255.
    const int a = 1 + random_(254);
    const int b = 1 + random_(254);
    localIP_ = {QStringLiteral("CN"), QString::fromUtf8(city.name),
                QStringLiteral("192.168.%1.%2").arg(a).arg(b)};
    proxyIP_ = proxyLocationPool()[random_(int(proxyLocationPool().size()))];
    configName_ = configNamePool()[random_(int(configNamePool().size()))];
    shuffledProxyNames_ = shuffled(proxyNamePool());
    shuffledProcessNames_ = shuffled(processNamePool());
    shuffledHostnames_ = shuffled(hostnamePool());
}

// Looks the stored city up by name, so the map point agrees with currentLocalIP. If the name has
// no coordinates, a random row supplies both name and position; that result isn't stored, so each
// such call draws again and may name another city.
DecoyCity PrivacyManager::localCityCoordinate() const {
    if (const std::optional<Coordinate> found = cityCoordinate(localIP_.city))
        return {localIP_.city, found->latitude, found->longitude};
    const CityRow& row = builtinCityTable[static_cast<std::size_t>(random_(int(kCityCount)))];
    return {QString::fromUtf8(row.name), row.latitude, row.longitude};
}

QString PrivacyManager::fakeProxyName(int index) const {
    return pick(shuffledProxyNames_, proxyNamePool(), index);
}

QString PrivacyManager::fakeProcessName(int index) const {
    return pick(shuffledProcessNames_, processNamePool(), index);
}

// The three name lists are shuffled separately, so one index gives unrelated proxy, process and
// host names.
QString PrivacyManager::fakeHostname(int index) const {
    return pick(shuffledHostnames_, hostnamePool(), index);
}

} // namespace tarnwick::dashboard

#include "moc_PrivacyManager.cpp"
