// What the file at the core's path is, from its first bytes.
#include "menubar/core/CoreFileKind.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tarnwick::core;
using tarnwick::test::TempDir;

namespace {

// Builds a 64-byte ELF header start with only the magic, class, byte order and machine set. With
// data 1 the machine's low byte comes first: 0x1234 puts 0x34 at offset 18 and 0x12 at offset 19.
// Any other data value puts the high byte first.
QByteArray elfHead(unsigned char elfClass, unsigned char data, quint16 machine) {
    QByteArray head(64, '\0');
    // The magic is split into two literals because E is a hex digit and would otherwise be read as
    // part of the \x7f escape.
    head.replace(0, 4,
                 "\x7f"
                 "ELF");
    head[4] = char(elfClass);
    head[5] = char(data);
    head[18] = char(data == 1 ? machine & 0xff : machine >> 8);
    head[19] = char(data == 1 ? machine >> 8 : machine & 0xff);
    return head;
}

TEST(CoreFileKind, ProgramsForThisMachineRunAndEverythingElseIsNamed) {
    // This build's own program is the reference for "this machine".
    QFile self(QStringLiteral("/proc/self/exe"));
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    // 64 bytes reach past the class at offset 4 and the machine at 18 and 19, which the word size
    // row reads back to build a header with the same machine but the other class.
    const QByteArray own = self.read(64);
    const struct {
        const char* name;
        QByteArray head;
        CoreFileKind kind;
    } cases[] = {
        {"this program", own, CoreFileKind::program},
        {"script", "#!/bin/sh\nexec true\n", CoreFileKind::program},
        {"gzip download", QByteArray("\x1f\x8b\x08\x00", 4) + QByteArray(60, 'x'), CoreFileKind::compressed},
        {"zip", "PK\x03\x04rest", CoreFileKind::compressed},
        {"xz",
         "\xfd"
         "7zXZ\x00",
         CoreFileKind::compressed},
        {"another processor", elfHead(2, 1, 0x1234), CoreFileKind::otherMachine},
        {"other word size", elfHead(own[4] == 2 ? 1 : 2, 1, quint16(uchar(own[18]) | uchar(own[19]) << 8)),
         CoreFileKind::otherMachine},
        {"cut-off ELF",
         QByteArray("\x7f"
                    "ELF\x02",
                    5),
         CoreFileKind::notAProgram},
        {"web page", "<!DOCTYPE html>", CoreFileKind::notAProgram},
        {"empty", QByteArray(), CoreFileKind::notAProgram},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyCoreFile(c.head), c.kind);
    }
}

// No value covers both a runnable script and a path with no file, so it must not be read as proof
// that a program is there.
TEST(CoreFileKind, OnlyAReadableFileThatIsNoProgramIsAProblem) {
    TempDir tmp;
    // The length is passed because the data ends in a zero byte, where a plain C string would stop
    // after three.
    TempDir::writeFile(tmp.filePath("mihomo"), QByteArray("\x1f\x8b\x08\x00", 4));
    EXPECT_EQ(coreFileProblem(tmp.filePath("mihomo")), CoreFileKind::compressed);
    TempDir::writeFile(tmp.filePath("script"), "#!/bin/sh\n");
    EXPECT_EQ(coreFileProblem(tmp.filePath("script")), std::nullopt);
    EXPECT_EQ(coreFileProblem(tmp.filePath("missing")), std::nullopt);
}

} // namespace
