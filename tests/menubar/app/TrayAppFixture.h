#pragma once
// The tray app in this process over a temporary home: its folders, preferences and resources in a
// temporary folder, the environment put back afterwards, the helper and administrator runner it
// is given, and the news its operations post (a switch done, ...) recorded. Tests derive from it and make the
// AppDelegate with their own options.

#include "menubar/app/AppDelegate.h"
#include "menubar/core/HelperManager.h"
#include "menubar/core/SudoCommandRunner.h"
#include "tests/menubar/controller/operations/OperationFakes.h"
#include "tests/support/TempDir.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

namespace tarnwick::app {

class TrayAppFixture : public ::testing::Test {
protected:
    // `starterProfile` becomes the bundled default profile.
    explicit TrayAppFixture(const QByteArray& starterProfile);
    ~TrayAppFixture() override;

    // Sets a variable for this test; the destructor puts the old value back.
    void setEnv(const char* name, const QString& value);
    // Options with the fixture's helper, administrator runner and notice recorder filled in.
    AppDelegate::Options baseOptions();

    test::TempDir tmp;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> savedEnv;
    core::HelperManager helper;
    core::SudoCommandRunner sudo;
    test::RecordingOperationNotices notices;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace tarnwick::app
