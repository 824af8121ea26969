/*
 * Checks the image loader, and the group icon task built on it, against an HTTP server on the
 * local machine, so the number of requests that arrive counts as much as the image that comes
 * back. The fixture serves a 64 by 32 PNG at /icon.png and hands the loader a sink that writes
 * into a log recorder. Tests that need other limits build a second loader on the same recorder.
 * runTask drives a coroutine to its end, so counters and log lines are read after the load has
 * finished.
 */
#include "common/images/ImageLoader.h"
#include "menubar/desktop/GroupIconTask.h"
#include "tests/menubar/desktop/FakeGroupIconView.h"
#include "tests/menubar/desktop/LogRecorder.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TaskRunner.h"

#include <QBuffer>
#include <QPainter>
#include <gtest/gtest.h>

#include <vector>

using namespace tarnwick;
using test::LocalHttpServer;
using test::runTask;

namespace {

// Left half red, right half blue.
QImage twoColourIcon(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    // The width is the remainder, not width / 2, so an odd width leaves no red column at the
    // right: for 5 the blue starts at 2 and is 3 wide.
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    return image;
}

// PNG is lossless, so the pure red and blue survive encoding and can later be compared exactly.
QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Takes the tasks by value so they live in this coroutine's frame while it waits. QCoro tasks
// start running when they are created, so awaiting them one after another does not put the loads
// in sequence; it only collects results in the order given.
QCoro::Task<QList<std::optional<QImage>>> all(std::vector<QCoro::Task<std::optional<QImage>>> tasks) {
    QList<std::optional<QImage>> results;
    for (auto& task : tasks)
        results.append(co_await std::move(task));
    co_return results;
}

struct ImageLoaderTest : ::testing::Test {
    LocalHttpServer server;
    test::LogRecorder log;
    // Needs `log` to be built first: members are initialised in the order they are declared.
    ImageLoader loader{log.imageLoaderSink()};

    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // server that isn't there.
        ASSERT_TRUE(server.isListening());
        server.setResponse("/icon.png", {200, png(twoColourIcon(64, 32))});
    }
    std::optional<QImage> load(const QString& url) { return runTask(loader.loadImage(url)); }
};

} // namespace

TEST_F(ImageLoaderTest, TenSimultaneousRequestsShareOneDownload) {
    // All ten loads are under way before the first is awaited, which is what lets them meet in one
    // download.
    std::vector<QCoro::Task<std::optional<QImage>>> tasks;
    for (int i = 0; i < 10; ++i)
        tasks.push_back(loader.loadImage(server.url("/icon.png")));
    const auto results = runTask(all(std::move(tasks)));
    EXPECT_EQ(server.requestCount("/icon.png"), 1);
    ASSERT_EQ(results.size(), 10);
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->size(), QSize(64, 32));
    }
}

TEST_F(ImageLoaderTest, ALoadedImageComesFromTheCacheEvenAfterTheServerChangedIt) {
    ASSERT_TRUE(load(server.url("/icon.png")));
    // The new icon has another size, so the size of the second result tells a cached image (64 by
    // 32) from a fresh one (8 by 8).
    server.setResponse("/icon.png", {200, png(twoColourIcon(8, 8))});
    const auto again = load(server.url("/icon.png"));
    EXPECT_EQ(server.requestCount("/icon.png"), 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), QSize(64, 32));
    // Another spelling of the address is another entry.
    EXPECT_TRUE(load(server.url("/icon.png?")));
    EXPECT_EQ(server.totalRequests(), 2);
}

TEST_F(ImageLoaderTest, TheCacheKeepsOnlyTheNewestImages) {
    ImageLoader::Limits limits;
    limits.maxCachedImages = 2;
    ImageLoader small(log.imageLoaderSink(), limits);
    // The query makes a separate cache entry for each call while the server still answers with the
    // same icon.
    const auto loadWith = [&](const char* query) {
        return runTask(small.loadImage(server.url(QStringLiteral("/icon.png") + query)));
    };
    ASSERT_TRUE(loadWith("?a"));
    ASSERT_TRUE(loadWith("?b"));
    ASSERT_TRUE(loadWith("?c"));
    EXPECT_EQ(server.totalRequests(), 3);
    // With room for two, loading a, b and c has pushed out a. The kept ones are asked for first,
    // because asking for a downloads it again and would push out another entry.
    ASSERT_TRUE(loadWith("?c"));
    ASSERT_TRUE(loadWith("?b"));
    EXPECT_EQ(server.totalRequests(), 3) << "the two newest are kept";
    ASSERT_TRUE(loadWith("?a"));
    EXPECT_EQ(server.totalRequests(), 4) << "the oldest was dropped";
}

TEST_F(ImageLoaderTest, FailuresGiveNoImageAreNotCachedAndAreTriedAgain) {
    server.setResponse("/missing.png", {404, "gone", "text/plain"});
    server.setResponse("/page.html", {200, "<html><body>not an icon</body></html>", "text/html"});
    server.setResponse("/moved.png", {302, "", "text/plain"});
    const struct {
        const char* name;
        QString path;
        bool logged;
    } cases[] = {
        {"404", "/missing.png", false},
        {"HTML with 200", "/page.html", false},
        {"other status", "/moved.png", false},
    };
    // Each path is loaded twice: a count of 2 shows that the first failure was not remembered.
    // None of these failures may leave a log line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_FALSE(load(server.url(c.path)));
        EXPECT_FALSE(load(server.url(c.path)));
        EXPECT_EQ(server.requestCount(c.path), 2);
        EXPECT_EQ(!log.lines().isEmpty(), c.logged) << log.lines().join("\n").toStdString();
    }
}

TEST_F(ImageLoaderTest, AddressesThatAreNotHttpAreRefusedWithoutAFetch) {
    // Two kinds of refusal: the empty, malformed and hostless addresses fail silently, while a
    // relative one or one with another scheme leaves exactly one log line.
    const struct {
        const char* name;
        QString url;
        bool logged;
    } cases[] = {
        {"empty", "", false},
        {"not a URL", "http://exa mple.com/icon.png", false},
        {"relative", "icon.png", true},
        {"local file", "file:///etc/passwd", true},
        {"ftp", "ftp://127.0.0.1/icon.png", true},
        {"data", "data:image/png;base64,iVBORw0KGgo=", true},
        {"no host", "http:///icon.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_FALSE(load(c.url));
        EXPECT_EQ(log.matching("Image download refused").size(), c.logged ? 1 : 0)
            << log.lines().join("\n").toStdString();
    }
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(ImageLoaderTest, BodiesOverTheCapAreRefused) {
    // One byte over the default cap: 1048576 + 1 = 1048577. Both ways of serving the body must end
    // in the same refusal.
    const QByteArray big(ImageLoader::Limits{}.maxBodyBytes + 1, 'x');
    server.setResponse("/announced.png", {200, big});
    server.setResponse("/unannounced.png", {200, big, "image/png", false});
    for (const char* path : {"/announced.png", "/unannounced.png"}) {
        SCOPED_TRACE(path);
        log.clear();
        EXPECT_FALSE(load(server.url(path)));
        EXPECT_EQ(log.lines(),
                  QStringList{"DEBUG [App] Image download failed: response larger than 1048576 bytes"});
    }
}

TEST_F(ImageLoaderTest, AnImageTooLargeToDecodeIsRefused) {
    // At one bit per pixel this is about 4.5 million bytes raw, but being blank it compresses to a
    // small PNG. The fill is needed because a new QImage holds uninitialised data.
    QImage huge(6000, 6000, QImage::Format_Mono);
    huge.fill(0);
    const QByteArray bytes = png(huge);
    // Keeps the case honest: the body must fit under the download cap, so that the refusal comes
    // from the picture's dimensions and not from the size of the response.
    ASSERT_LT(bytes.size(), 1024 * 1024);
    server.setResponse("/huge.png", {200, bytes});
    EXPECT_FALSE(load(server.url("/huge.png")));
    EXPECT_EQ(log.matching("too large").size(), 1);
}

TEST_F(ImageLoaderTest, AServerThatNeverAnswersTimesOut) {
    ImageLoader::Limits limits;
    limits.transferTimeout = std::chrono::milliseconds(200);
    ImageLoader quick(log.imageLoaderSink(), limits);
    server.setResponse("/silent.png", {200, {}, "image/png", true, true});
    // The loader's own 200 milliseconds must end the wait, far inside the ten seconds given to
    // runTask.
    EXPECT_FALSE(runTask(quick.loadImage(server.url("/silent.png")), std::chrono::seconds(10)));
    EXPECT_EQ(log.matching("Image download failed: ").size(), 1);
}

TEST_F(ImageLoaderTest, TheGroupIconIsStretchedTo16By16) {
    test::FakeGroupIconView view;
    runTask(loadGroupIcon(&view, server.url("/icon.png"), loader));
    ASSERT_EQ(view.icons.size(), 1);
    ASSERT_TRUE(view.icons.first());
    const QImage icon = *view.icons.first();
    EXPECT_EQ(icon.size(), QSize(16, 16));
    // Stretched, not letterboxed: the top row is drawn, red on the left, blue on the right.
    EXPECT_EQ(QColor(icon.pixel(1, 0)), QColor(Qt::red));
    // Columns 1 and 14 lie well away from the colour edge, which falls at column 8 after scaling,
    // so smoothing there can't tint them. Letterboxing would give a 16 by 8 picture with four
    // empty rows above and below, and rows 0 and 15 would miss it.
    EXPECT_EQ(QColor(icon.pixel(14, 0)), QColor(Qt::blue));
    EXPECT_EQ(QColor(icon.pixel(1, 15)), QColor(Qt::red));

    // A ratio of 2.0 doubles the pixels, not the size on screen: 32 / 2 = 16.
    const QImage sharp = scaleToMenuIcon(twoColourIcon(64, 32), 2.0);
    EXPECT_EQ(sharp.size(), QSize(32, 32));
    EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(16, 16));
}

TEST_F(ImageLoaderTest, AViewThatIsGoneGetsNothingAndStartsNoDownload) {
    auto* view = new test::FakeGroupIconView;
    // QPointer turns null when its object is deleted, so the task is handed a null view.
    QPointer<QObject> gone(view);
    delete view;
    runTask(loadGroupIcon(gone, server.url("/icon.png"), loader));
    EXPECT_EQ(server.totalRequests(), 0);

    // A view removed while its icon loads is not touched.
    auto* later = new test::FakeGroupIconView;
    // The load starts here, before the delete, so the download still happens and is counted below.
    auto task = loadGroupIcon(later, server.url("/icon.png"), loader);
    delete later;
    runTask(std::move(task));
    EXPECT_EQ(server.totalRequests(), 1);

    // No image: the view keeps its look.
    test::FakeGroupIconView kept;
    runTask(loadGroupIcon(&kept, server.url("/nothing-here.png"), loader));
    EXPECT_TRUE(kept.icons.isEmpty());
}
