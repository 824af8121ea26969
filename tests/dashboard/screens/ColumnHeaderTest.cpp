#include "dashboard/screens/tables/ColumnHeader.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;

namespace {

const QList<ColumnSpec> kColumns = {{"A", 40, 60, 50}, {"B", 60, 120, 80}, {"C", 150, 300, 200}};

struct Table {
    explicit Table(QSettings& settings, int rows = 2)
        : model(rows, 3) {
        header = new ColumnHeader(view, kColumns, &settings, QStringLiteral("Test.TableView"));
        view.setModel(&model);
        header->restoreLayout();
        view.resize(600, 200);
    }
    QTableView view;
    QStandardItemModel model;
    ColumnHeader* header;
};

} // namespace

TEST(ColumnHeader, WidthsStayWithinEachColumnsBounds) {
    test::TempDir dir;
    QSettings settings(dir.filePath("layout.ini"), QSettings::IniFormat);
    Table table(settings);
    ColumnHeader& h = *table.header;
    EXPECT_GE(h.pixels(72), 72) << "points are at least pixels";
    EXPECT_EQ(h.sectionSize(0), h.pixels(50));
    EXPECT_EQ(h.sectionSize(2), h.pixels(200));
    h.resizeSection(0, 500);
    EXPECT_EQ(h.sectionSize(0), h.pixels(60));
    h.resizeSection(2, 10);
    EXPECT_EQ(h.sectionSize(2), h.pixels(150));
}

TEST(ColumnHeader, HiddenColumnsAndWidthsComeBackInANewTableAndItsMenu) {
    test::TempDir dir;
    const QString file = dir.filePath("layout.ini");
    {
        QSettings settings(file, QSettings::IniFormat);
        Table table(settings);
        table.header->toggleColumn(1);
        table.header->resizeSection(2, table.header->pixels(250));
        settings.sync();
    }
    QSettings settings(file, QSettings::IniFormat);
    Table table(settings);
    EXPECT_TRUE(table.header->isSectionHidden(1));
    EXPECT_EQ(table.header->sectionSize(2), table.header->pixels(250));
    const QList<QAction*> actions = table.header->columnMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_FALSE(actions[1]->isChecked());
    actions[1]->trigger();
    EXPECT_FALSE(table.header->isSectionHidden(1));
    EXPECT_TRUE(actions[1]->isChecked());
}

TEST(ColumnHeader, WithEveryColumnHiddenTheHeaderKeepsItsHeightAndMenu) {
    test::TempDir dir;
    QSettings settings(dir.filePath("layout.ini"), QSettings::IniFormat);
    Table table(settings);
    table.view.show();
    const int height = table.header->height();
    ASSERT_GT(height, 0);
    for (int section = 0; section < 3; ++section)
        table.header->toggleColumn(section);
    EXPECT_TRUE(table.header->allColumnsHidden());
    table.view.updateGeometry();
    table.view.resize(601, 200);
    QCoreApplication::processEvents();
    EXPECT_GT(table.header->height(), 0);
    EXPECT_GT(table.header->sizeHint().height(), 0);
    for (QAction* action : table.header->columnMenu()->actions())
        EXPECT_FALSE(action->isChecked());
    table.header->columnMenu()->actions()[2]->trigger();
    EXPECT_FALSE(table.header->isSectionHidden(2));
}

TEST(ColumnHeader, ALayoutOfAnotherColumnCountIsIgnored) {
    test::TempDir dir;
    QSettings settings(dir.filePath("layout.ini"), QSettings::IniFormat);
    {
        QTableView other;
        QStandardItemModel model(1, 5);
        other.setModel(&model);
        other.horizontalHeader()->hideSection(4);
        settings.setValue("Test.TableView", other.horizontalHeader()->saveState());
    }
    Table table(settings);
    EXPECT_EQ(table.header->count(), 3);
    EXPECT_EQ(table.header->hiddenSectionCount(), 0);
}
