#include "platform/opener/QuietUrlOpening.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QtGlobal>

namespace tarnwick::platform {
namespace {

QStringList gSeen;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    gSeen.append(message);
}

// Records every message while a test runs; the messages of the opening itself go through the
// handler the opening puts in front of this one.
class QuietUrlOpening : public ::testing::Test {
protected:
    void SetUp() override {
        gSeen.clear();
        before_ = qInstallMessageHandler(recordMessage);
    }
    void TearDown() override { qInstallMessageHandler(before_); }

    static QUrl dashboardAddress(const QString& secret) {
        QUrl url(QStringLiteral("http://127.0.0.1:9090/ui/zashboard/"));
        url.setFragment(QStringLiteral("/setup?hostname=127.0.0.1&port=9090&secret=") + secret,
                        QUrl::DecodedMode);
        return url;
    }

private:
    QtMessageHandler before_ = nullptr;
};

// Stands in for the desktop's handler failing the way Qt's does: a warning naming the address.
bool failLikeQt(const QUrl& url) {
    qWarning("Unable to detect a web browser to launch '%s'", qPrintable(url.toString()));
    qWarning("Launch failed (xdg-open %s)", url.toEncoded().constData());
    qWarning("Another warning of the same moment");
    return false;
}

TEST_F(QuietUrlOpening, AnAddressThatCarriesASecretIsNeverEchoedAndOtherMessagesPass) {
    const bool opened = openUrlQuietly(dashboardAddress(QStringLiteral("s3cr et+/x")), failLikeQt);
    qWarning("After the opening");

    EXPECT_FALSE(opened);
    EXPECT_EQ(gSeen, (QStringList{QStringLiteral("Another warning of the same moment"),
                                  QStringLiteral("After the opening")}));
}

// The platform's own opener (offscreen in tests) warns that it cannot open the address, naming it.
TEST_F(QuietUrlOpening, ThePlatformsWarningNeverNamesTheSecret) {
    openUrlQuietly(dashboardAddress(QStringLiteral("Zq81secret")));

    for (const QString& message : std::as_const(gSeen))
        EXPECT_FALSE(message.contains(QStringLiteral("Zq81secret"))) << message.toStdString();
}

TEST_F(QuietUrlOpening, AnAddressWithNothingPrivateIsHandedOverAsItIs) {
    const QUrl page(QStringLiteral("https://example.org/releases"));
    QUrl handed;
    const bool opened = openUrlQuietly(page, [&](const QUrl& url) {
        handed = url;
        qWarning("Opening %s", qPrintable(url.toString()));
        return true;
    });

    EXPECT_TRUE(opened);
    EXPECT_EQ(handed, page);
    EXPECT_EQ(gSeen, QStringList{QStringLiteral("Opening https://example.org/releases")});
}

} // namespace
} // namespace tarnwick::platform
