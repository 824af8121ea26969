// The helper's side of a connection: the request frame found across any split, then one whole
// request served as the helper serves it (peer check, JSON, each command's argument checks).
// Every path the helper uses is a private temporary folder: its tools folder is empty and its
// installation prefix holds nothing, so no tool runs, no core starts and nothing is replaced.
// Input: [split count n][n split sizes][request bytes].
#include "fuzz/support/FuzzSupport.h"
#include "helper/HelperConfig.h"
#include "helper/HelperLog.h"
#include "helper/HelperServer.h"
#include "helper/HelperService.h"
#include "helper/RequestReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

helper::HelperConfig privateConfig(const QTemporaryDir& folder) {
    const auto path = [&](const char* name) {
        const QString p = folder.filePath(QString::fromLatin1(name));
        QDir().mkpath(p);
        return QFile::encodeName(p).toStdString();
    };
    helper::HelperConfig config;
    config.socketPath = path("run") + "/helper.sock";
    config.stateDir = path("state");
    config.logDir = path("log");
    config.usersFile = path("etc") + "/users";
    config.toolsDir = path("tools");
    config.sysfsNetDir = path("sys-net");
    config.installPrefix = path("prefix");
    config.userDataDirOverride = path("user-data");
    config.userRuntimeDirOverride = path("user-runtime");
    return config;
}

helper::HelperServer& server() {
    static QTemporaryDir folder;
    static std::FILE* sink = std::fopen("/dev/null", "w");
    static helper::HelperLog log(privateConfig(folder).logDir, sink);
    static helper::HelperService service(privateConfig(folder), log);
    static helper::HelperServer server(service);
    return server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t splits = std::min<std::size_t>(data[0], size - 1);
    const QByteArray sizes = fuzz::bytesOf(data + 1, splits);
    const QByteArray request = fuzz::bytesOf(data + 1 + splits, size - 1 - splits);

    // The frame scanner gives one verdict however the bytes arrive.
    helper::JsonFrameScanner whole;
    const auto verdict = whole.feed(std::string_view(request.constData(), std::size_t(request.size())));
    helper::JsonFrameScanner pieces;
    for (const QByteArrayView piece : fuzz::splitBy(request, sizes)) {
        if (pieces.feed(std::string_view(piece.data(), std::size_t(piece.size()))) !=
            helper::JsonFrameScanner::State::NeedMore)
            break;
    }
    fuzz::require(pieces.state() == verdict, "the same frame verdict in pieces and whole");

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    if (::write(fds[0], request.constData(), std::size_t(request.size())) == ssize_t(request.size())) {
        ::shutdown(fds[0], SHUT_WR);
        server().handleClient(fds[1]); // closes its end
        char reply[4096];
        while (::read(fds[0], reply, sizeof reply) > 0) {
        }
    } else {
        ::close(fds[1]);
    }
    ::close(fds[0]);
    return 0;
}
