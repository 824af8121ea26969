// scripts/unity-clashes over a made-up build folder: two targets' batches, each naming the source
// files of a case.
#include "tests/support/TempDir.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

using tarnwick::test::TempDir;

namespace {

struct ClashCase {
    const char* what;
    const char* first;
    const char* second;
    bool sameTarget;
    bool clash;
};

// Writes the two files into one target's batch (or one each) and runs the scanner over them.
std::pair<int, QString> scan(const TempDir& tmp, const ClashCase& c) {
    TempDir::writeFile(tmp.filePath("src/First.cpp"), c.first);
    TempDir::writeFile(tmp.filePath("src/Second.cpp"), c.second);
    const auto include = [&](const char* file) {
        return QStringLiteral("#include \"%1\"\n").arg(tmp.filePath(QStringLiteral("src/") + file)).toUtf8();
    };
    QDir().mkpath(tmp.filePath("build/a/CMakeFiles/one.dir/Unity"));
    QDir().mkpath(tmp.filePath("build/b/CMakeFiles/two.dir/Unity"));
    if (c.sameTarget) {
        TempDir::writeFile(tmp.filePath("build/a/CMakeFiles/one.dir/Unity/unity_0_cxx.cxx"),
                           include("First.cpp") + include("Second.cpp"));
        TempDir::writeFile(tmp.filePath("build/b/CMakeFiles/two.dir/Unity/unity_0_cxx.cxx"), "");
    } else {
        TempDir::writeFile(tmp.filePath("build/a/CMakeFiles/one.dir/Unity/unity_0_cxx.cxx"),
                           include("First.cpp"));
        TempDir::writeFile(tmp.filePath("build/b/CMakeFiles/two.dir/Unity/unity_0_cxx.cxx"),
                           include("Second.cpp"));
    }
    QProcess scanner;
    scanner.setProcessChannelMode(QProcess::MergedChannels);
    scanner.start(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/unity-clashes"), {tmp.filePath("build")});
    if (!scanner.waitForFinished(60000))
        return {-1, QStringLiteral("timed out")};
    return {scanner.exitCode(), QString::fromUtf8(scanner.readAll())};
}

} // namespace

TEST(UnityClashes, NamesWhatTwoFilesOfOneTargetBothDefineLocally) {
    const ClashCase cases[] = {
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
    for (const ClashCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const auto [exitCode, output] = scan(tmp, c);
        EXPECT_EQ(exitCode, c.clash ? 1 : 0) << output.toStdString();
        EXPECT_EQ(output.contains(QStringLiteral("First.cpp")), c.clash) << output.toStdString();
    }
}
