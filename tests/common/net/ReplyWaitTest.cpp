/*
 * Checks that a coroutine waiting in net::replyFinished resumes both when a reply finishes and
 * when the reply is deleted under it. LocalServer plays the remote end on the loopback interface,
 * and fetch stores the awaited result, so an unset optional means that the wait has not ended.
 */
#include "common/net/ReplyWait.h"

#include "tests/support/TaskRunner.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

// Accepts connections; answers each request with `answer`, or never when it is empty.
class LocalServer {
public:
    explicit LocalServer(QByteArray answer)
        : answer_(std::move(answer)) {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    if (!answer_.isEmpty())
                        socket->write(answer_);
                });
            }
        });
        // Port 0 lets the system choose a free port, which url() then reads back, so parallel runs
        // do not collide.
        server_.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort())); }

private:
    QTcpServer server_;
    QByteArray answer_;
};

// The URL is taken by value because a coroutine keeps its parameters across suspension, while a
// reference could dangle. The pointers must stay valid until the task no longer uses them.
QCoro::Task<void> fetch(QNetworkAccessManager* network, QUrl url, std::optional<bool>* finished) {
    const net::ReplyHolder reply(network->get(QNetworkRequest(url)));
    *finished = co_await net::replyFinished(reply.get());
}

} // namespace

TEST(ReplyWait, ResumesWhenTheReplyFinishes) {
    LocalServer server("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    QNetworkAccessManager network;
    std::optional<bool> finished;
    test::runTask(fetch(&network, server.url(), &finished), 10s);
    EXPECT_EQ(finished, std::optional<bool>(true));
}

TEST(ReplyWait, EndsWhenTheManagerDeletesTheReplyInFlight) {
    // An empty answer leaves the request open, so the reply is still in flight when its manager
    // goes away.
    LocalServer server({});
    auto network = std::make_unique<QNetworkAccessManager>();
    std::optional<bool> finished;
    auto task = fetch(network.get(), server.url(), &finished);
    EXPECT_FALSE(task.isReady());
    // Replies are children of their manager, so this destroys the pending reply too. No event loop
    // runs before the next check: the task has to finish during the deletion itself, with false as
    // its result.
    network.reset();
    EXPECT_TRUE(task.isReady()) << "the task must not stay suspended once its manager is gone";
    EXPECT_EQ(finished, std::optional<bool>(false));
}
