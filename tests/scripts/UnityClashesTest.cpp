// scripts/unity-clashes over a made-up build folder: each case's two files in one target's batch or
// in one target each, all cases scanned in one run.
#include "tests/support/TempDir.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>
#include <vector>

using tarnwick::test::TempDir;

namespace {

// `first` and `second` are the full texts of two source files. `clash` tells whether the scanner
// should report them, given whether one target holds both.
struct ClashCase {
    const char* what;
    const char* first;
    const char* second;
    bool sameTarget;
    bool clash;
};

// Writes each case's two files into one target's batch (or one each, in targets of the case's
// own) and runs the scanner once over all of them: one start of the interpreter, not one a case.
std::pair<int, QString> scan(const TempDir& tmp, const std::vector<ClashCase>& cases) {
    // Builds one line of a batch file, with the absolute path of the source it pulls in.
    const auto include = [&](const QString& file) {
        return QStringLiteral("#include \"%1\"\n").arg(tmp.filePath(QStringLiteral("src/") + file)).toUtf8();
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The case's index is part of both file names, which lets the test find each case again in
        // the output of the single run.
        const QString first = QStringLiteral("Case%1First.cpp").arg(i);
        const QString second = QStringLiteral("Case%1Second.cpp").arg(i);
        TempDir::writeFile(tmp.filePath(QStringLiteral("src/") + first), cases[i].first);
        TempDir::writeFile(tmp.filePath(QStringLiteral("src/") + second), cases[i].second);
        // Creates the folder a CMake unity build would use and returns the batch file's path in
        // it, for example build/case0/CMakeFiles/one.dir/Unity/unity_0_cxx.cxx. The folder has to
        // exist before the file is written.
        const auto batch = [&](const char* target) {
            const QString dir =
                QStringLiteral("build/case%1/CMakeFiles/%2.dir/Unity").arg(i).arg(QLatin1String(target));
            QDir().mkpath(tmp.filePath(dir));
            return tmp.filePath(dir + QStringLiteral("/unity_0_cxx.cxx"));
        };
        // Files in one batch are compiled as one unit, so their local names meet. In two targets
        // each file gets a batch of its own and they never do.
        if (cases[i].sameTarget) {
            TempDir::writeFile(batch("one"), include(first) + include(second));
        } else {
            TempDir::writeFile(batch("one"), include(first));
            TempDir::writeFile(batch("two"), include(second));
        }
    }
    QProcess scanner;
    scanner.setProcessChannelMode(QProcess::MergedChannels);
    scanner.start(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/unity-clashes"), {tmp.filePath("build")});
    // -1 is neither of the scanner's results the test could accept, so a time-out fails the exit
    // code check and its text is printed.
    if (!scanner.waitForFinished(60000))
        return {-1, QStringLiteral("timed out")};
    return {scanner.exitCode(), QString::fromUtf8(scanner.readAll())};
}

} // namespace

TEST(UnityClashes, NamesWhatTwoFilesOfOneTargetBothDefineLocally) {
    // Names decide, not signatures: at(int) and at(double) count as a clash although C++ would
    // take them as overloads, while PrintTo for two different types is let through. The cases
    // expected to pass guard against false alarms from members, locals, comments, string literals,
    // named namespaces and identical using lines.
    const std::vector<ClashCase> cases = {
        {"one constant in two anonymous namespaces", "namespace { const int kLimit = 1; }",
         "namespace a { namespace { constexpr int kLimit = 2; } }", true, true},
        {"overloads of a file-local function", "namespace { int at(int x) { return x; } }",
         "namespace { double at(double x) { return x; } }", true, true},
        {"file-scope statics", "static void helper() {}",
         "namespace n { static int helper(int) { return 0; } }", true, true},
        {"a type in each", "namespace { struct Fake { int x; }; }", "namespace { class Fake {}; }", true,
         true},
        {"one macro", "#define LIMIT 1", "#define LIMIT 2", true, true},
        {"a macro undefined after use", "#define LIMIT 1\n#undef LIMIT", "#define LIMIT 2", true, false},
        {"the same names in two targets", "namespace { const int kLimit = 1; }",
         "namespace { const int kLimit = 2; }", false, false},
        {"members and locals", "namespace { struct A { int kLimit; }; }\nvoid f() { int kLimit = 0; }",
         "namespace { struct B { static int kLimit; }; }\nint g() { static int kLimit = 1; return kLimit; }",
         true, false},
        {"names in comments and texts",
         "// namespace { int kLimit; }\nconst char* t = \"namespace { int kLimit; }\";",
         "/* namespace { int kLimit; } */ namespace { const char* u = R\"(static int kLimit;)\"; }", true,
         false},
        {"names in named namespaces", "namespace a { int limit(); }", "namespace b { int limit(); }", true,
         false},
        {"one shared helper brought in by both", "namespace { using test::makeGroup; }",
         "namespace { using test::makeGroup; }", true, false},
        {"one alias for one type", "namespace { using Kind = State::Kind; }",
         "namespace { using Kind = State::Kind; }", true, false},
        {"one alias for two types", "namespace { using Kind = State::Kind; }",
         "namespace { using Kind = Other::Kind; }", true, true},
        {"test printers for their own types", "namespace { void PrintTo(const A& a, std::ostream* os) {} }",
         "namespace { void PrintTo(const B& b, std::ostream* os) {} }", true, false},
    };
    TempDir tmp;
    const auto [exitCode, output] = scan(tmp, cases);
    // One clash among the cases is enough for 1, so the exit code can't tell which case was found;
    // the loop below does that by file name.
    EXPECT_EQ(exitCode, 1) << output.toStdString();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Checked both ways: a clashing case must be named and a harmless one must not appear.
        // Case1First.cpp is no part of Case11First.cpp, so the indexes can't be mixed up.
        EXPECT_EQ(output.contains(QStringLiteral("Case%1First.cpp").arg(i)), cases[i].clash)
            << output.toStdString();
    }
}
