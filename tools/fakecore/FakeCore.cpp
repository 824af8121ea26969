/*
 * Runs the simulated core from its command line to shutdown. prepareFiles settles the home
 * directory and configuration path, readSource fetches the text and readProfile parses it; runTest
 * stops there with a verdict, while start goes on to open the control API and apply the profile.
 * Startup and reload both end in applyProfile, which updates the shared proxy state, the listeners
 * and, the first time, the traffic simulation. From then on a timer advances that simulation and
 * writes its log lines.
 */
#include "tools/fakecore/FakeCore.h"

#include "tools/fakecore/FakeCoreError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <unistd.h>

namespace tarnwick::fakecore {

namespace {

// Configurations larger than this are refused instead of read into memory.
constexpr qint64 kMaxConfigBytes = 32 * 1024 * 1024;

// Relative paths are taken from the working directory; "." and ".." are removed textually, without
// resolving symbolic links.
std::string absolute(const std::string& path) {
    return QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath()).toStdString();
}

std::string totalTime(std::chrono::steady_clock::time_point since) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
            .count();
    return std::to_string(ms) + "ms";
}

} // namespace

// state_ takes its seed from the member behaviour_, because the parameter has been moved from by
// then. This needs behaviour_ declared before state_ in the class. The timer is set up here but
// not started; start does that once a profile is applied.
FakeCore::FakeCore(CommandLine commandLine, Behaviour behaviour, CoreLogger& logger, QObject* parent)
    : QObject(parent)
    , commandLine_(std::move(commandLine))
    , behaviour_(std::move(behaviour))
    , logger_(logger)
    , state_(behaviour_.seed)
    , listeners_(logger) {
    // Precise, as the streams' timers: a stream opened after the start samples the simulation
    // after the tick of the same period, never before it.
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(behaviour_.tickMs);
    connect(&tick_, &QTimer::timeout, this, &FakeCore::onTick);
}

FakeCore::~FakeCore() = default;

// Sets home_, configPath_ and configFromFile_, so it must run before readSource and
// profileContext. On failure it has already logged the reason, and the callers just return 1.
bool FakeCore::prepareFiles() {
    std::string home = commandLine_.homeDir;
    if (home.empty()) {
        const QString config =
            QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + "/.config/mihomo";
        const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
        // XDG_CONFIG_HOME counts only when the directory under the user's home does not exist yet;
        // an existing one wins.
        home = (!QFileInfo::exists(config) && !xdg.isEmpty()) ? (xdg + "/mihomo").toStdString()
                                                              : config.toStdString();
    }
    home_ = absolute(home);
    if (!QDir().mkpath(QString::fromStdString(home_))) {
        logger_.fatal("Initial configuration directory error: mkdir " + home_ + ": permission denied");
        return false;
    }
    // With inline or standard input there is no file to look for or create. configPath_ is then a
    // mere label, and configFromFile_ makes reload refuse a request without a path.
    if (!commandLine_.configBase64.empty() || commandLine_.configFile == "-") {
        configPath_ = "config.yaml";
        configFromFile_ = false;
        return true;
    }
    configPath_ =
        commandLine_.configFile.empty() ? home_ + "/config.yaml" : absolute(commandLine_.configFile);
    if (!QFileInfo::exists(QString::fromStdString(configPath_))) {
        logger_.info("Can't find config, create a initial config file");
        // QSaveFile puts the text in place on commit, so a failed write leaves no half-written
        // configuration for the next start.
        QSaveFile f(QString::fromStdString(configPath_));
        if (!f.open(QIODevice::WriteOnly) || f.write("mixed-port: 7890") < 0 || !f.commit()) {
            logger_.fatal("Initial configuration directory error: can't create file " + configPath_ + ": " +
                          f.errorString().toStdString());
            return false;
        }
    }
    return true;
}

// Inline base64 comes before standard input, and that before the file. On nullopt, error holds the
// text for the caller to log.
std::optional<FakeCore::Source> FakeCore::readSource(std::string& error) {
    Source src;
    src.label = configPath_;
    if (!commandLine_.configBase64.empty()) {
        const auto decoded =
            QByteArray::fromBase64Encoding(QByteArray::fromStdString(commandLine_.configBase64));
        if (!decoded) {
            error = "illegal base64 data in -config";
            return std::nullopt;
        }
        src.text = decoded.decoded.toStdString();
        src.fromFile = false;
        return src;
    }
    if (commandLine_.configFile == "-") {
        // Reads until end of input, so this blocks while the writer keeps its end open.
        src.text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        src.fromFile = false;
        return src;
    }
    QFile f(QString::fromStdString(configPath_));
    // Checked before opening, so an oversized file costs no memory.
    if (f.size() > kMaxConfigBytes) {
        error = "configuration file " + configPath_ + " is too large";
        return std::nullopt;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        error = "open " + configPath_ + ": " + f.errorString().toStdString();
        return std::nullopt;
    }
    // Read straight into the text: a profile of megabytes is not copied once more.
    src.text.resize(static_cast<std::size_t>(f.size()));
    const qint64 got = f.read(src.text.data(), f.size());
    // A failed read returns -1, which would become a huge size when cast; it counts as zero bytes
    // instead.
    src.text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const QByteArray rest = f.readAll(); // a file that grew meanwhile, or one without a size
    src.text.append(rest.constData(), static_cast<std::size_t>(rest.size()));
    if (src.text.empty()) {
        error = "configuration file " + configPath_ + " is empty";
        return std::nullopt;
    }
    return src;
}

ProfileContext FakeCore::profileContext() const {
    ProfileContext ctx;
    ctx.homeDir = home_;
    ctx.seed = behaviour_.seed;
    ctx.simulatedProviderNodes = behaviour_.providerNodes;
    return ctx;
}

// Returns the process exit code, 0 or 1. The parsed profile is dropped at the end of the block: no
// state, listener or socket is touched.
int FakeCore::runTest() {
    const auto since = std::chrono::steady_clock::now();
    if (!prepareFiles())
        return 1;
    // Gives "configuration file /data/config.yaml test failed" for a file, but "configuration test
    // failed" for inline or standard input, where the path would mean nothing.
    const std::string verdictPath = configFromFile_ ? "configuration file " + configPath_ : "configuration";
    std::string error;
    auto src = readSource(error);
    if (src) {
        try {
            const LoadedProfile loaded = readProfile(src->text, profileContext());
            logger_.info("Start initial configuration in progress");
            logger_.info("Geodata Loader mode: " + loaded.profile.general.geodataLoader);
            for (const auto& w : loaded.warnings)
                logger_.warning(w);
            logger_.info("Initial configuration complete, total time: " + totalTime(since));
            logger_.plain(verdictPath + " test is successful");
            return 0;
        } catch (const FakeCoreError& e) {
            error = e.description();
        }
    }
    logger_.error(error);
    logger_.plain(verdictPath + " test failed");
    return 1;
}

// A value is the exit code of a failed start; nullopt means the core is up and the caller should
// keep running. A control socket that can't be opened is logged but does not fail the start.
std::optional<int> FakeCore::start() {
    started_ = std::chrono::steady_clock::now();
    if (!prepareFiles())
        return 1;
    std::string error;
    auto src = readSource(error);
    std::optional<LoadedProfile> loaded;
    if (src) {
        try {
            loaded = readProfile(src->text, profileContext());
        } catch (const FakeCoreError& e) {
            error = e.description();
        }
        src.reset(); // the state built next reuses the text's memory
    }
    if (!loaded) {
        logger_.fatal("Parse config error: " + error);
        return 1;
    }
    // g refers into *loaded, so everything read through it must come before the profile is moved
    // into shared.
    const GeneralConfig& g = loaded->profile.general;
    if (const auto level = parseLogLevel(g.logLevel))
        logger_.setThreshold(*level);
    logger_.info("Start initial configuration in progress");

    // Created before the server, which gets a raw pointer to it, or null when no path is set.
    if (!behaviour_.requestLogPath.empty()) {
        try {
            requestLog_ = std::make_unique<RequestLog>(behaviour_.requestLogPath);
        } catch (const FakeCoreError& e) {
            logger_.fatal(e.description());
            return 1;
        }
    }
    // A secret on the command line overrides the profile's, as does the socket path.
    const std::string secret = !commandLine_.secret.empty() ? commandLine_.secret : g.secret;
    api_ = std::make_unique<ControlApi>(*this, secret);

    std::string socket =
        !commandLine_.controllerUnix.empty() ? commandLine_.controllerUnix : g.externalControllerUnix;
    if (!socket.empty()) {
        // A relative socket path belongs to the home directory, not the working directory:
        // "core.sock" with home /data becomes /data/core.sock.
        if (QDir::isRelativePath(QString::fromStdString(socket)))
            socket = home_ + "/" + socket;
        socketPath_ = QDir::cleanPath(QString::fromStdString(socket)).toStdString();
        if (behaviour_.noSocket) {
            logger_.error("External controller unix listen error: listen unix " + socketPath_ +
                          ": bind: permission denied");
        } else {
            server_ = std::make_unique<ControlServer>(*api_, behaviour_, requestLog_.get());
            if (const auto failure = server_->listen(socketPath_)) {
                logger_.error("External controller unix listen error: " + *failure);
                server_.reset();
            } else {
                logger_.info("RESTful API unix listening at: " + socketPath_);
            }
        }
    }

    // With a startup delay the profile must outlive this call, so the lambda shares ownership of
    // it. The lambda moves the profile out and may therefore run just once.
    auto shared = std::make_shared<LoadedProfile>(std::move(*loaded));
    const auto apply = [this, shared] {
        applyProfile(std::move(*shared), true);
        logger_.info("Initial configuration complete, total time: " + totalTime(started_));
        tick_.start();
    };
    // During the delay the API can already be listening while no profile is applied. Passing this
    // as context drops the call if the core is destroyed first.
    if (behaviour_.startupDelayMs > 0)
        QTimer::singleShot(behaviour_.startupDelayMs, this, apply);
    else
        apply();
    return std::nullopt;
}

// With force, or on the first load, the listeners follow the new profile. Otherwise the running
// ports and LAN settings are copied over it: with mixed port 7890 running, a profile asking for
// 8000 is stored with 7890. Other settings, such as the log level, take effect either way.
void FakeCore::applyProfile(LoadedProfile loaded, bool force) {
    Profile& profile = loaded.profile;
    if (!force && state_.loaded()) {
        // Without force the listeners and their settings stay as they are.
        const GeneralConfig& current = state_.profile().general;
        profile.general.port = current.port;
        profile.general.socksPort = current.socksPort;
        profile.general.redirPort = current.redirPort;
        profile.general.tproxyPort = current.tproxyPort;
        profile.general.mixedPort = current.mixedPort;
        profile.general.allowLan = current.allowLan;
        profile.general.bindAddress = current.bindAddress;
        profile.general.lanAllowedIps = current.lanAllowedIps;
        profile.general.lanDisallowedIps = current.lanDisallowedIps;
    }
    // Asked before state_.apply, as loaded() afterwards speaks of the new profile.
    const bool first = !state_.loaded();
    state_.apply(std::move(loaded.profile));
    const Profile& applied = state_.profile();
    if (const auto level = parseLogLevel(applied.general.logLevel))
        logger_.setThreshold(*level);
    for (const auto& w : loaded.warnings)
        logger_.warning(w);
    if (force || first)
        listeners_.apply(applied.general.mixedPort, applied.general.port, applied.general.socksPort);
    // The simulated connections are created once; later reloads keep them and just change the
    // state that ticks work on.
    if (first) {
        SimulationSettings sim;
        sim.seed = behaviour_.seed;
        sim.connections = behaviour_.connections;
        sim.churnPercent = behaviour_.churnPercent;
        // Read after listeners_.apply, so the simulation names a port that is really running where
        // there is one. Without a mixed port but with HTTP on 7891, connections show 7891 and
        // DEFAULT-HTTP; with neither, the configured mixed port is used.
        const RunningPorts ports = listeners_.running();
        sim.inboundPort =
            ports.mixedPort ? ports.mixedPort : (ports.port ? ports.port : applied.general.mixedPort);
        sim.inboundName = ports.mixedPort || !ports.port ? "DEFAULT-MIXED" : "DEFAULT-HTTP";
        sim.fakeIp = applied.dns.enable && applied.dns.enhancedMode == "fake-ip";
        sim.uid = static_cast<std::uint32_t>(::getuid());
        traffic_.populate(state_, sim);
    }
}

// Replaces the general settings as a whole, so next must also carry the values that are to stay.
// Proxies, groups and rules are not rebuilt.
void FakeCore::applyGeneral(const GeneralConfig& next) {
    state_.setGeneral(next);
    if (const auto level = parseLogLevel(next.logLevel))
        logger_.setThreshold(*level);
    listeners_.apply(next.mixedPort, next.port, next.socksPort);
}

// A payload wins over a path, and an empty path means the startup configuration. Files must be
// given by absolute path. Failures come back as 400 with a message.
ReloadResult FakeCore::reload(const std::string& path, const std::string& payload, bool force) {
    std::string text = payload;
    if (text.empty()) {
        const std::string file = path.empty() ? configPath_ : path;
        if (!QDir::isAbsolutePath(QString::fromStdString(file)) || (path.empty() && !configFromFile_))
            return {400, "path is not a absolute path"};
        QFile f(QString::fromStdString(file));
        if (!f.exists())
            return {400, "stat " + file + ": no such file or directory"};
        if (f.size() > kMaxConfigBytes)
            return {400, "configuration file " + file + " is too large"};
        if (!f.open(QIODevice::ReadOnly))
            return {400, "open " + file + ": " + f.errorString().toStdString()};
        text = f.readAll().toStdString();
        if (text.empty())
            return {400, "configuration file " + file + " is empty"};
    }
    try {
        // readProfile finishes before applyProfile begins, so a text it rejects leaves the running
        // profile as it was.
        applyProfile(readProfile(text, profileContext()), force);
    } catch (const FakeCoreError& e) {
        logger_.error(e.description());
        return {400, e.description()};
    }
    return {};
}

void FakeCore::onTick() {
    if (!state_.loaded())
        return;
    std::vector<std::string> lines = traffic_.tick(state_);
    const std::uint64_t t = traffic_.ticks();
    // A tick without events still logs one line, going round the open connections: at tick 7 with
    // three of them, index 7 % 3 = 1. With none open, a transient connection stands in.
    if (lines.empty()) {
        const auto& list = traffic_.connections();
        lines.push_back(
            TrafficSimulator::logLine(list.empty() ? traffic_.transient(state_) : list[t % list.size()]));
    }
    for (const auto& line : lines)
        logger_.info(line);
    // Debug and warning samples follow the tick count, not a clock: tick 30 yields both, tick 31
    // neither.
    if (t % 3 == 0) {
        const SimConnection c = traffic_.transient(state_);
        logger_.debug("[DNS] resolve " + c.host + " A from udp://192.0.2.53:53");
    }
    if (t % 10 == 0) {
        const SimConnection c = traffic_.transient(state_);
        logger_.warning("[TCP] dial " + (c.chains.empty() ? std::string("DIRECT") : c.chains.back()) +
                        " 127.0.0.1:" + c.sourcePort + " --> " + c.host + ":" + c.destinationPort +
                        " error: dial tcp " + (c.remoteDestination.empty() ? c.host : c.remoteDestination) +
                        ":" + c.destinationPort + ": i/o timeout");
    }
}

void FakeCore::shutdown() {
    logger_.warning("Mihomo shutting down");
    // Ticks stop first, so none runs against a closed server or closed listeners. server_ is null
    // when no socket was configured or listening failed.
    tick_.stop();
    if (server_)
        server_->close();
    listeners_.closeAll();
}

} // namespace tarnwick::fakecore

#include "moc_FakeCore.cpp"
