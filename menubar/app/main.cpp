// Entry of the tray application `Tarnwick`.
#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("tarnwick");
    QApplication::setApplicationName("Tarnwick");
    QApplication::setApplicationVersion(TARNWICK_VERSION);
    std::fputs("Tarnwick " TARNWICK_VERSION ": the tray menu is not built yet.\n", stdout);
    return 0;
}
