// Entry of the dashboard application `TarnwickDashboard`.
#include "common/i18n/Localization.h"
#include "dashboard/launch/DashboardArguments.h"
#include "dashboard/launch/DashboardInstance.h"
#include "dashboard/launch/PlaceholderWindow.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("tarnwick");
    QApplication::setApplicationName("TarnwickDashboard");
    QApplication::setApplicationVersion(TARNWICK_VERSION);

    using tarnwick::dashboard::DashboardInstance;
    const tarnwick::dashboard::DashboardArguments arguments =
        tarnwick::dashboard::parseDashboardArguments(QApplication::arguments());
    for (const QString& problem : arguments.problems)
        std::fprintf(stderr, "TarnwickDashboard: %s\n", qPrintable(problem));
    if (arguments.language)
        tarnwick::i18n::setLanguage(*arguments.language);

    DashboardInstance instance;
    switch (instance.claim()) {
    case DashboardInstance::Claim::primary:
        break;
    case DashboardInstance::Claim::noBus:
        std::fprintf(stderr, "TarnwickDashboard: no session bus, running alone: %s\n",
                     qPrintable(instance.lastError()));
        break;
    case DashboardInstance::Claim::handedOver:
        return 0;
    case DashboardInstance::Claim::handOverFailed:
        std::fprintf(stderr, "TarnwickDashboard: another dashboard runs but did not answer: %s\n",
                     qPrintable(instance.lastError()));
        return 0;
    }

    tarnwick::dashboard::PlaceholderWindow window;
    QObject::connect(&instance, &DashboardInstance::showRequested, &window,
                     &tarnwick::dashboard::PlaceholderWindow::present);
    window.present();
    return QApplication::exec();
}
