// The reference for the dashboard's start: a plain Qt window of the dashboard's size with a list
// and a table, shown at once. It stays until it is ended.
#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QTableView>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    auto* central = new QWidget(&window);
    auto* layout = new QHBoxLayout(central);
    auto* list = new QListWidget(central);
    for (int i = 0; i < 12; ++i)
        list->addItem(QStringLiteral("Item %1").arg(i + 1));
    auto* model = new QStandardItemModel(40, 6, central);
    for (int r = 0; r < 40; ++r) {
        for (int c = 0; c < 6; ++c)
            model->setItem(r, c, new QStandardItem(QStringLiteral("%1:%2").arg(r).arg(c)));
    }
    auto* table = new QTableView(central);
    table->setModel(model);
    layout->addWidget(list, 1);
    layout->addWidget(table, 4);
    window.setCentralWidget(central);
    window.resize(1100, 700);
    window.show();
    return QApplication::exec();
}
