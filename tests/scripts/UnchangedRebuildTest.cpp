// cmake/AutomocScope.cmake in a small project built as scripts/run builds (unity batches, a fresh
// configure each run): after a build, configuring the unchanged tree again leaves nothing to
// rebuild. A resource compiled in with qt_add_resources is the case that once did not.
#include "tests/support/TempDir.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using tarnwick::test::TempDir;

namespace {

// An exit code of -1 stands for a tool that timed out or crashed, so a check for 0 fails in both
// cases.
struct ToolRun {
    int exitCode = -1;
    QString output;
};

// Runs one tool to its end in `folder`, with stderr merged into the output so that a failed check
// can print everything it said.
ToolRun run(const QString& program, const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    ToolRun result;
    if (!process.waitForFinished(300000)) {
        process.kill();
        // Waits for the killed process to be gone, so it no longer writes into the temporary
        // folder when that is removed.
        process.waitForFinished();
        result.output = QStringLiteral("timed out: ") + program;
        return result;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is turned into -1
    // here.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

} // namespace

TEST(UnchangedRebuild, AConfigureAfterABuildLeavesNothingToRebuild) {
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    const QString ninja = QStandardPaths::findExecutable(QStringLiteral("ninja"));
    if (cmake.isEmpty() || ninja.isEmpty())
        GTEST_SKIP() << "needs cmake and ninja";
    TempDir tmp;
    const QString source = tmp.filePath(QStringLiteral("source"));
    const QString build = tmp.filePath(QStringLiteral("build"));
    // AutomocScope.cmake is included last, when the target and its compiled-in resource are
    // already defined.
    TempDir::writeFile(source + "/CMakeLists.txt",
                       "cmake_minimum_required(VERSION 3.25)\n"
                       "project(probe CXX)\n"
                       "set(CMAKE_AUTOMOC ON)\n"
                       "find_package(Qt6 REQUIRED COMPONENTS Core)\n"
                       "add_library(plain STATIC plain.cpp)\n"
                       "target_link_libraries(plain PRIVATE Qt6::Core)\n"
                       "qt_add_resources(plain tables PREFIX /probe FILES table.txt)\n"
                       "include(" TARNWICK_SOURCE_DIR "/cmake/AutomocScope.cmake)\n");
    TempDir::writeFile(source + "/plain.cpp", "int plain() { return 1; }\n");
    TempDir::writeFile(source + "/table.txt", "text\n");
    // Both configure runs use this one list, so no changed option can be the cause of a rebuild.
    const QStringList configure{
        "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_UNITY_BUILD=ON"};

    const ToolRun first = run(cmake, configure, tmp.path());
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    const ToolRun built = run(ninja, {}, build);
    ASSERT_EQ(built.exitCode, 0) << built.output.toStdString();
    // The order is the point of the test: this second configure runs over a finished build, with
    // no source touched in between.
    const ToolRun again = run(cmake, configure, tmp.path());
    ASSERT_EQ(again.exitCode, 0) << again.output.toStdString();

    // -n only plans and builds nothing; -d explain makes ninja print a reason for each output it
    // finds out of date.
    const ToolRun plan = run(ninja, {"-n", "-d", "explain"}, build);
    ASSERT_EQ(plan.exitCode, 0) << plan.output.toStdString();
    EXPECT_TRUE(plan.output.contains("ninja: no work to do.")) << plan.output.toStdString();
    // Explain lines would name what is out of date, so a failure shows the culprit in the output.
    EXPECT_FALSE(plan.output.contains("ninja explain:")) << plan.output.toStdString();
}
