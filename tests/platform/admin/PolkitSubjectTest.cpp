/*
 * Checks the text that names a process to polkit: process id, start time and user id, joined by
 * commas. The first test feeds made-up stat lines to the parser, and the second compares the
 * result for the running process with values read independently from /proc.
 */
#include "platform/admin/PolkitSubject.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

// Fields 3 to 21 of a stat line, then the start time and what follows it.
const QByteArray kMiddle = "S 1 4242 4242 0 -1 4194560 2016 0 0 0 12 3 0 0 20 0 4 0 ";

} // namespace

TEST(PolkitSubject, NamesTheProcessByIdStartTimeAndOwner) {
    struct Case {
        const char* name;
        QByteArray stat;
        QString subject;
    };
    // The start time is found by counting from the last closing parenthesis, since the name before
    // it may hold both blanks and parentheses. When it cannot be found, the subject shrinks to the
    // process id alone, without the user id.
    const Case cases[] = {
        {"plain name", "4242 (Tarnwick) " + kMiddle + "987654 1000 2000\n", "4242,987654,1000"},
        // The name is the program's to choose: spaces and parentheses in it move no field.
        {"name with ') ' inside", "4242 (a) b) (c) " + kMiddle + "987654 1000\n", "4242,987654,1000"},
        {"start time last", "4242 (Tarnwick) " + kMiddle + "987654", "4242,987654,1000"},
        {"too few fields", "4242 (Tarnwick) S 1 4242\n", "4242"},
        {"no parenthesis", "4242 Tarnwick " + kMiddle + "987654\n", "4242"},
        {"nothing read", "", "4242"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::polkitProcessSubject(4242, c.stat, 1000), c.subject) << c.name;
}

TEST(PolkitSubject, ThisProcessHasItsIdItsStartTimeAndItsUser) {
    QFile stat(QStringLiteral("/proc/self/stat"));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    const QByteArray line = stat.readAll();
    // Skipping ") " makes field 3 index 0, so the start time, field 22, is index 19. A shorter
    // line gives an empty value here, which the next check catches.
    const QByteArray startTime = line.mid(line.lastIndexOf(')') + 2).split(' ').value(19);
    ASSERT_FALSE(startTime.isEmpty());
    EXPECT_EQ(platform::polkitSubjectOfThisProcess(), QString::number(QCoreApplication::applicationPid()) +
                                                          ',' + QString::fromLatin1(startTime) + ',' +
                                                          QString::number(::getuid()));
}
