/*
 * Feeds a table of possible answers to versionCheckOutcome and compares the three parts of each
 * result: status, enabled flag and version. A row supplies either a version or a stored exception,
 * never both, with its expectations beside them. The exception is kept as an exception_ptr, so
 * rows with different error types fit in one table and no row has to throw.
 */
#include "common/coreapi/ClashAPIError.h"
#include "menubar/controller/operations/CoreRunControl.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>

using namespace tarnwick;
using api::ClashAPIError;
using api::ConnectionStatus;

namespace {

struct OutcomeCase {
    const char* name;
    std::optional<QString> version;
    std::exception_ptr error;
    ConnectionStatus status;
    // No value means the check has nothing to say about the flag, so the present setting stays.
    // That differs from false, which turns it off.
    std::optional<bool> enabled;
    std::optional<QString> shownVersion;
};

} // namespace

// The one rule behind every status the tray shows after asking the core for "/version".
TEST(VersionCheckOutcome, EachAnswerSetsStatusEnabledAndVersion) {
    // Made ahead of the table because their rows take the expected status from the same object's
    // text(), which keeps the error wording out of the test.
    const ClashAPIError http = ClashAPIError::httpError(503, QStringLiteral("busy"));
    const ClashAPIError garbled = ClashAPIError::invalidResponse(QStringLiteral("nothing was received"));
    const OutcomeCase cases[] = {
        {"success: connected, enabled, the version shown", QStringLiteral("v1.19.2"), nullptr,
         ConnectionStatus::connected(), true, QStringLiteral("v1.19.2")},
        {"socket error: nothing listens, so disconnected and disabled", std::nullopt,
         std::make_exception_ptr(ClashAPIError::socketError(QStringLiteral("No such file or directory"))),
         ConnectionStatus::disconnected(), false, std::nullopt},
        {"connect failure: disconnected and disabled", std::nullopt,
         std::make_exception_ptr(ClashAPIError::connectionFailed(QStringLiteral("refused"))),
         ConnectionStatus::disconnected(), false, std::nullopt},
        {"HTTP error: the core runs but refused; its text shown, enabled kept", std::nullopt,
         std::make_exception_ptr(http), ConnectionStatus::error(http.text()), std::nullopt, std::nullopt},
        {"unreadable answer: an API error like HTTP's", std::nullopt, std::make_exception_ptr(garbled),
         ConnectionStatus::error(garbled.text()), std::nullopt, std::nullopt},
        {"other exception: says nothing about the core, enabled kept", std::nullopt,
         std::make_exception_ptr(std::runtime_error("out of memory")), ConnectionStatus::disconnected(),
         std::nullopt, std::nullopt},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const controller::VersionCheckOutcome outcome = controller::versionCheckOutcome(c.version, c.error);
        // EXPECT does not stop the row, so one run reports a mismatch in any of the three parts.
        EXPECT_EQ(outcome.status, c.status) << outcome.status.message().toStdString();
        EXPECT_EQ(outcome.enabled, c.enabled);
        EXPECT_EQ(outcome.version, c.shownVersion);
    }
    // The HTTP case's text names what the core said, so the user sees more than "error".
    EXPECT_FALSE(http.text().isEmpty());
}
