/*
 * Carries out the five network measurements and loads their settings. Look-ups and HTTP timings
 * share one QNetworkAccessManager, whose proxy is set just before a request is started; the router
 * delay runs ping against the gateway of the route table, and the blocking DNS probe runs on a
 * worker. Raw answers go to the parsers of NetworkProbeParsing, and failures come back as none. A
 * coroutine may resume after its object is gone, so those that need to know hold a copy of the
 * shared alive_ flag and test it after waiting, before touching a member again.
 */
#include "dashboard/overview/NetworkProbes.h"

#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/DnsQuery.h"
#include "common/coreapi/UnixSocketExchange.h"
#include "common/error/Error.h"
#include "common/log/ReportSink.h"
#include "common/process/ProcessRun.h"

#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QUuid>

#include <unistd.h>

namespace tarnwick::dashboard::overview {

namespace {

bool isWebUrl(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// Requires at least two dot-separated labels, none of which starts or ends with a hyphen:
// "example.com" passes, "localhost" does not. The limit of 200 leaves room for the random label
// put in front, since 8 characters and a dot make at most 209, below the 253 that DNS allows for a
// name.
bool isDomainName(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+$"));
    return text.size() <= 200 && pattern.match(text).hasMatch();
}

// A variable that is set but empty counts as unset. A non-empty one hides the preference even when
// its value later proves unusable; the caller then keeps the built-in default and does not go back
// to the preference.
QString chosen(const QSettings& preferences, const char* key, const char* variable) {
    const QByteArray fromEnvironment = qgetenv(variable);
    if (!fromEnvironment.isEmpty())
        return QString::fromUtf8(fromEnvironment);
    return preferences.value(QLatin1String(key)).toString();
}

// Leaves target untouched unless the text is a full http or https address, so the default already
// in the settings survives a missing or malformed value.
void takeUrl(QUrl& target, const QString& text) {
    const QUrl url(text);
    if (!text.isEmpty() && isWebUrl(url))
        target = url;
}

} // namespace

QUrl endpoint(const QUrl& base, const QString& path) {
    QUrl url = base;
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

NetworkProbeSettings NetworkProbeSettings::load(const QSettings& preferences,
                                                const QSettings& trayPreferences, QString coreSocketPath) {
    NetworkProbeSettings settings;
    // This base comes from the tray app's preferences and has no environment variable, so it does
    // not go through chosen.
    if (const std::optional<QUrl> base =
            geoip::lookupBaseFrom(trayPreferences.value(QStringLiteral("geoip.baseURL")).toString()))
        settings.addressLookupBase = *base;
    settings.coreSocketPath = std::move(coreSocketPath);
    takeUrl(settings.ipLookupBase,
            chosen(preferences, "networkMonitor.ipLookupURL", "TARNWICK_IP_LOOKUP_URL"));
    takeUrl(settings.geoipBase, chosen(preferences, "networkMonitor.geoipURL", "TARNWICK_GEOIP_URL"));
    takeUrl(settings.connectivityBase,
            chosen(preferences, "networkMonitor.connectivityURL", "TARNWICK_CONNECTIVITY_URL"));
    const QString domain = chosen(preferences, "networkMonitor.dnsProbeDomain", "TARNWICK_DNS_PROBE_DOMAIN");
    if (isDomainName(domain))
        settings.dnsProbeDomain = domain;
    const QString ping = chosen(preferences, "networkMonitor.pingPath", "TARNWICK_PING_PATH");
    // Only an absolute path is taken, so the program to run does not depend on a search path or
    // the working directory.
    if (ping.startsWith(QLatin1Char('/')))
        settings.pingPath = ping;
    return settings;
}

QByteArray dnsProbeRequest(const QString& label, const QString& domain) {
    return api::bareDnsQueryRequest(label + QLatin1Char('.') + domain);
}

std::optional<int> measureDnsDelayBlocking(QString socketPath, QString domain, int timeoutMs) {
    api::SocketEndpoint core;
    core.socketPath = std::move(socketPath);
    core.ioTimeout = std::chrono::milliseconds(timeoutMs);
    core.trustedUid = ::getuid();
    // The first 8 characters of a UUID without braces are its first hexadecimal group. A fresh
    // name for each probe keeps a resolver's cache from answering in place of a real query.
    const QString label = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
    const api::ReplyPolicy policy{api::ReplyClass::ordinary, kDnsReplyLimit, kDnsReplyLimit};
    QElapsedTimer elapsed;
    // Started before the exchange, so the delay includes connecting to the socket as well as the
    // query and its reply.
    elapsed.start();
    try {
        // The reply itself is dropped: returning without an exception is the proof of success, and
        // the time taken is the result.
        api::performRawExchange(core, dnsProbeRequest(label, domain), policy);
    } catch (const api::ClashAPIError& error) {
        // Another user's process on the core's socket gets no query; the card shows no delay,
        // and the log says why. No core, or one without DNS, is no delay and nothing to tell.
        if (api::isUntrustedPeer(error))
            log::report(log::Level::Warning, "API",
                        "DNS probe refused the core's socket: " + logTextOf(error));
        return std::nullopt;
    }
    // Nanoseconds are divided by 1e6 to keep the fraction for rounding: 2,600,000 ns is 2.6 ms and
    // is returned as 3.
    return roundedAtLeastOne(static_cast<double>(elapsed.nsecsElapsed()) / 1e6);
}

SystemNetworkProbes::SystemNetworkProbes(NetworkProbeSettings settings, MixedPortSource mixedPort)
    : settings_(std::move(settings))
    , mixedPort_(std::move(mixedPort))
    , dnsWorker_(std::make_unique<async::SerialWorker>(QStringLiteral("DnsProbe"))) {
    // Redirects are followed, but not from https down to http.
    network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

SystemNetworkProbes::~SystemNetworkProbes() {
    *alive_ = false;
}

// Fetches a small body, directly or through an HTTP proxy on the loopback address when a port is
// given. Transport errors, HTTP error statuses, the deadline and an oversized body all end as
// none. After the wait it uses only the reply and its own locals, no member.
QCoro::Task<std::optional<QByteArray>> SystemNetworkProbes::get(QUrl url, std::optional<quint16> proxyPort) {
    if (!isWebUrl(url))
        co_return std::nullopt;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // NoProxy is stated outright because a manager without a proxy of its own would follow the
    // application's proxy setting, and a direct look-up must not.
    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    if (proxyPort)
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), *proxyPort);
    network_.setProxy(proxy);
    QNetworkReply* reply = network_.get(request);
    // Per request: the manager's proxy is read when the request starts.
    network_.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QPointer<QNetworkReply> guard(reply);
    // Shared between the handler and the coroutine, so the flag stays valid for whichever of the
    // two lasts longer.
    auto overflowed = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, overflowed](qint64 received, qint64) {
                         // The flag is set before abort, since abort can emit signals at once and
                         // this handler could be entered again.
                         if (received > kLookupBodyLimit && !*overflowed) {
                             *overflowed = true;
                             reply->abort();
                         }
                     });
    // One deadline for the whole exchange, however slowly bytes arrive; precise, since a coarse
    // timer may fire before it.
    QTimer::singleShot(settings_.lookupTimeout, Qt::PreciseTimer, reply, [reply] { reply->abort(); });
    co_await reply;
    // The manager owns its replies, so the reply can be destroyed during the wait. guard then
    // reads null, while the plain pointer would dangle.
    if (!guard)
        co_return std::nullopt;
    reply->deleteLater();
    if (*overflowed || reply->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    // Asking for one byte more than the limit tells a body of exactly 65536 bytes, which is
    // accepted, from a longer one, even if no progress signal reported the excess.
    const QByteArray body = reply->read(kLookupBodyLimit + 1);
    if (body.size() > kLookupBodyLimit)
        co_return std::nullopt;
    co_return body;
}

QCoro::Task<std::optional<PublicAddress>> SystemNetworkProbes::fetchLocalIP() {
    const std::optional<QByteArray> body =
        co_await get(endpoint(settings_.ipLookupBase, QStringLiteral("/ip")), std::nullopt);
    if (!body)
        co_return std::nullopt;
    std::optional<PublicAddress> address = parseDirectLookup(*body);
    // A complete answer, or none, is returned as it is; the second request is made only when the
    // country or the city is missing.
    if (!address || (!address->countryCode.isEmpty() && !address->city.isEmpty()))
        co_return address;
    co_return co_await completed(std::move(*address));
}

// Each failure here returns the address as it came, so a missing country or city does not cost the
// caller the IP already found. Only empty fields are filled; a value from the first answer is not
// replaced.
QCoro::Task<PublicAddress> SystemNetworkProbes::completed(PublicAddress address) {
    // Private and reserved addresses give no URL: they are never sent.
    const std::optional<QUrl> url = geoip::addressLookupUrl(settings_.addressLookupBase, address.ip);
    if (!url)
        co_return address;
    std::shared_ptr<bool> alive = alive_;
    const std::optional<QByteArray> body = co_await get(*url, std::nullopt);
    if (!*alive || !body)
        co_return address;
    const std::optional<geoip::GeoIPResponseData> answer = geoip::GeoIPResponseData::fromJson(*body);
    if (!answer)
        co_return address;
    if (address.countryCode.isEmpty())
        address.countryCode = answer->country_code.value_or(QString());
    if (address.city.isEmpty())
        address.city = answer->city.value_or(QString());
    co_return address;
}

QCoro::Task<std::optional<PublicAddress>> SystemNetworkProbes::fetchProxyIP() {
    // The copy keeps the flag itself alive. Reading alive_ after the wait would touch a member of
    // an object that may be gone.
    std::shared_ptr<bool> alive = alive_;
    std::optional<quint16> port;
    if (mixedPort_) {
        auto asking = mixedPort_();
        port = co_await std::move(asking);
    }
    if (!*alive)
        co_return std::nullopt;
    // Without a port the request goes out directly, and its answer is still returned.
    const std::optional<QByteArray> body =
        co_await get(endpoint(settings_.geoipBase, QStringLiteral("/geoip")), port);
    if (!body)
        co_return std::nullopt;
    co_return parseProxyLookup(*body);
}

// Sends a HEAD request and gives its HTTP status. Transport errors and statuses of 400 and above,
// which Qt reports as errors, are none.
QCoro::Task<std::optional<int>> SystemNetworkProbes::head(QUrl url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setTransferTimeout(static_cast<int>(settings_.probeTimeout.count()));
    network_.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkReply* reply = network_.head(request);
    QPointer<QNetworkReply> guard(reply);
    // The transfer timeout set above starts over whenever bytes move; this timer bounds the
    // request as a whole.
    QTimer::singleShot(settings_.probeTimeout, Qt::PreciseTimer, reply, [reply] { reply->abort(); });
    co_await reply;
    if (!guard)
        co_return std::nullopt;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return std::nullopt;
    co_return status.toInt();
}

QCoro::Task<std::optional<int>> SystemNetworkProbes::measureInternetDelay() {
    const QUrl url = endpoint(settings_.connectivityBase, QStringLiteral("/generate_204"));
    if (!isWebUrl(url))
        co_return std::nullopt;
    std::shared_ptr<bool> alive = alive_;
    // The first request warms the connection; only the second is timed.
    (void)co_await head(url);
    if (!*alive)
        co_return std::nullopt;
    QElapsedTimer elapsed;
    elapsed.start();
    const std::optional<int> status = co_await head(url);
    if (!*alive || !status || *status < 200 || *status > 299)
        co_return std::nullopt;
    // elapsed() counts whole milliseconds, so 0 is possible here, unlike the two delays that pass
    // through roundedAtLeastOne.
    co_return static_cast<int>(elapsed.elapsed());
}

QCoro::Task<std::optional<int>> SystemNetworkProbes::measureRouterDelay() {
    QFile table(settings_.routeTablePath);
    if (!table.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    // Files under /proc report no size, so the read is bounded by a fixed limit and not by the
    // file's length.
    const std::optional<QString> gateway = parseDefaultGateway(table.read(kPingOutputLimit));
    table.close();
    if (!gateway)
        co_return std::nullopt;
    // Numeric output, three requests and a deadline of three seconds for the whole run. That is
    // below the default pingLimit of five seconds, so ping can normally print its summary before
    // runToEnd's limit applies.
    QStringList arguments{QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("3"),
                          QStringLiteral("-w"), QStringLiteral("3"),  *gateway};
    // parsePingMilliseconds looks for English words such as "received", so the output must not
    // follow the user's language.
    QStringList environment{QStringLiteral("LC_ALL=C")};
    auto running =
        process::runToEnd(settings_.pingPath, arguments, settings_.pingLimit, kPingOutputLimit, environment);
    const process::ProcessRunResult result = co_await std::move(running);
    if (!result.started || result.timedOut || result.crashed)
        co_return std::nullopt;
    co_return parsePingMilliseconds(result.output, result.exitCode);
}

QCoro::Task<std::optional<int>> SystemNetworkProbes::measureDNSDelay() {
    const int timeoutMs = static_cast<int>(settings_.probeTimeout.count());
    // The probe blocks for up to its time-out, so it runs on the worker and the calling thread
    // stays free meanwhile.
    co_return co_await dnsWorker_->run(&measureDnsDelayBlocking, settings_.coreSocketPath,
                                       settings_.dnsProbeDomain, timeoutMs);
}

} // namespace tarnwick::dashboard::overview
