#include "menubar/appservices/QuietUrlOpening.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QtGlobal>

namespace tarnwick {
namespace {

QStringList gSeen;

// A Qt message handler is a plain function pointer and cannot capture, so the messages go to a
// global list.
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    gSeen.append(message);
}

// Stands in for the desktop's handler failing the way Qt's does: a warning naming the address.
bool failLikeQt(const QUrl& url) {
    // The two warnings spell the address differently: toString() keeps the space in the secret,
    // toEncoded() writes %20. Both spellings have to be caught.
    qWarning("Unable to detect a web browser to launch '%s'", qPrintable(url.toString()));
    qWarning("Launch failed (xdg-open %s)", url.toEncoded().constData());
    qWarning("Another warning of the same moment");
    return false;
}

TEST(QuietUrlOpening, AnAddressThatCarriesASecretIsNeverEchoedAndOtherMessagesPass) {
    gSeen.clear();
    const QtMessageHandler before = qInstallMessageHandler(recordMessage);
    QUrl dashboard(QStringLiteral("http://127.0.0.1:9090/ui/zashboard/"));
    // DecodedMode takes the fragment as plain text, so the space belongs to the secret.
    dashboard.setFragment(QStringLiteral("/setup?hostname=127.0.0.1&port=9090&secret=s3cr et+/x"),
                          QUrl::DecodedMode);
    const bool opened = openUrlQuietly(dashboard, failLikeQt);
    // Arrives in the list only if recordMessage is receiving messages again once the call has
    // returned.
    qWarning("After the opening");
    qInstallMessageHandler(before);

    EXPECT_FALSE(opened);
    EXPECT_EQ(gSeen, (QStringList{QStringLiteral("Another warning of the same moment"),
                                  QStringLiteral("After the opening")}));
}

// The platform's own opener (offscreen in tests) warns that it cannot open the address, naming it.
TEST(QuietUrlOpening, ThePlatformsWarningNeverNamesTheSecret) {
    gSeen.clear();
    const QtMessageHandler before = qInstallMessageHandler(recordMessage);
    QUrl dashboard(QStringLiteral("http://127.0.0.1:9090/ui/zashboard/"));
    dashboard.setFragment(QStringLiteral("/setup?hostname=127.0.0.1&port=9090&secret=Zq81secret"),
                          QUrl::DecodedMode);
    // The result is ignored, since only the wording of the warnings matters; with no warnings at
    // all the loop below passes.
    openUrlQuietly(dashboard);
    qInstallMessageHandler(before);

    for (const QString& message : std::as_const(gSeen))
        EXPECT_FALSE(message.contains(QStringLiteral("Zq81secret"))) << message.toStdString();
}

TEST(QuietUrlOpening, AnAddressWithNothingPrivateIsHandedOverAsItIs) {
    gSeen.clear();
    const QtMessageHandler before = qInstallMessageHandler(recordMessage);
    const QUrl page(QStringLiteral("https://example.org/releases"));
    QUrl handed;
    // This opener names the address in a warning as well, yet the message is expected to pass
    // because the address has no secret in it.
    const bool opened = openUrlQuietly(page, [&](const QUrl& url) {
        handed = url;
        qWarning("Opening %s", qPrintable(url.toString()));
        return true;
    });
    qInstallMessageHandler(before);

    EXPECT_TRUE(opened);
    EXPECT_EQ(handed, page);
    EXPECT_EQ(gSeen, QStringList{QStringLiteral("Opening https://example.org/releases")});
}

} // namespace
} // namespace tarnwick
