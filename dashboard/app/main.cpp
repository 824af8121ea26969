// Entry of the dashboard application `TarnwickDashboard`.
#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("tarnwick");
    QApplication::setApplicationName("TarnwickDashboard");
    QApplication::setApplicationVersion(TARNWICK_VERSION);
    std::fputs("TarnwickDashboard " TARNWICK_VERSION ": the dashboard window is not built yet.\n", stdout);
    return 0;
}
