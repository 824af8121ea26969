// GoogleTest entry for tests without widgets: a QCoreApplication exists for the whole run.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <unistd.h>

int main(int argc, char** argv) {
    // Every fakecore started from this test, by whatever road, ends with it.
    qputenv("FAKECORE_EXIT_WITH", QByteArray::number(::getpid()));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
