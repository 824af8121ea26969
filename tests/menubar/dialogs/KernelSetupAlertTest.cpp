#include "menubar/dialogs/KernelSetupAlert.h"
#include "tests/support/TempDir.h"

#include <QFileInfo>
#include <QSysInfo>

#include <gtest/gtest.h>

namespace tarnwick::dialogs {
namespace {

TEST(KernelSetup, NamesTheLinuxBuildOfTheCore) {
    EXPECT_TRUE(KernelSetupAlert::platformWord().startsWith("linux-"));
    if (QSysInfo::buildCpuArchitecture() == "x86_64") {
        EXPECT_EQ(KernelSetupAlert::platformWord(), "linux-amd64");
    }
    EXPECT_TRUE(KernelSetupAlert::informativeText().contains(KernelSetupAlert::platformWord()));
    EXPECT_EQ(KernelSetupAlert::releasePage().path(), "/MetaCubeX/mihomo/releases");
}

TEST(KernelSetup, AnswersOpenThePageAndTheFolderInOrder) {
    test::TempDir dir;
    const QString core = dir.filePath("data/core");
    struct Case {
        KernelSetupAlert::Answer answer;
        QList<QUrl> opened;
    };
    const Case cases[] = {
        {KernelSetupAlert::Answer::cancel, {}},
        {KernelSetupAlert::Answer::download, {KernelSetupAlert::releasePage(), QUrl::fromLocalFile(core)}},
        {KernelSetupAlert::Answer::openFolder, {QUrl::fromLocalFile(core)}},
    };
    for (const Case& c : cases) {
        QList<QUrl> opened;
        KernelSetupAlert::act(c.answer, core, [&](const QUrl& url) { opened.append(url); });
        EXPECT_EQ(opened, c.opened);
    }
    EXPECT_TRUE(QFileInfo(core).isDir()); // made before it was shown
}

} // namespace
} // namespace tarnwick::dialogs
