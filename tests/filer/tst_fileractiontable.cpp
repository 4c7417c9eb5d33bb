/*
 * Tests the filer action table: each row's id, untranslated label and key list, the table's size
 * and order, lookup of ids it lacks, that no key is bound twice, and the QAction made from a row.
 * initTestCase builds the table once, and every later test reads those same rows through find and
 * rows. The rows_data rows follow the table's own order, so position checks in tableOrder line up
 * with them. An id the table lacks is expected to give a row whose id, text and shortcuts are all
 * empty.
 */
#include "filer/fileractiontable.h"

#include <QAction>
#include <QCoreApplication>
#include <QTranslator>
#include <QtTest>

class TestFilerActionTable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void rows_data();
    void rows();
    void tableOrder();
    void unknownId();
    void eachKeyOnce();
    void actionFromRow();
};

void TestFilerActionTable::initTestCase()
{
    // Clearing first makes the table hold only what this build adds; the count of 23 in tableOrder
    // and the duplicate check in eachKeyOnce would both fail if rows from an earlier build stayed.
    FilerActionTable::clear();
    FilerActionTable::build();
}

// Parses each text as a portable key sequence and keeps the given order; QCOMPARE on the lists
// compares order too, and the first key is the one menus show.
static QList<QKeySequence> keys(std::initializer_list<const char*> texts)
{
    QList<QKeySequence> out;
    for (const char* text : texts)
        out << QKeySequence(QString::fromLatin1(text));
    return out;
}

// With no translation installed the label is the text id; the English
// labels are checked against the shipped translation in the window test.
void TestFilerActionTable::rows_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QList<QKeySequence>>("shortcuts");

    // The platform's Cut keys include Shift+Delete, which is Delete...'s.
    QList<QKeySequence> cut = QKeySequence::keyBindings(QKeySequence::Cut);
    // removeAll is a no-op on a platform whose Cut bindings lack Shift+Del, so the expected list
    // is then the full Cut set.
    cut.removeAll(QKeySequence(QStringLiteral("Shift+Del")));
    QTest::newRow("cut") << "filer.cut" << "action-cut" << cut;
    QTest::newRow("copy") << "filer.copy" << "action-copy" << QKeySequence::keyBindings(QKeySequence::Copy);
    QTest::newRow("copy-to") << "filer.copy-to" << "action-copy-to" << keys({ "F5" });
    QTest::newRow("move-to") << "filer.move-to" << "action-move-to" << keys({ "F6" });
    QTest::newRow("paste") << "filer.paste" << "action-paste" << QKeySequence::keyBindings(QKeySequence::Paste);
    // The Delete bindings come first and F8 is appended after them, so on every platform Delete's
    // first binding stays the key the menu shows.
    QTest::newRow("trash: Delete, then F8")
        << "filer.trash" << "action-trash"
        << (QKeySequence::keyBindings(QKeySequence::Delete) << QKeySequence(Qt::Key_F8));
    QTest::newRow("delete...") << "filer.delete" << "action-delete..." << keys({ "Shift+Del" });
    QTest::newRow("new-folder...") << "filer.new-folder" << "action-new-folder..." << keys({ "Ctrl+Shift+N", "F7" });
    QTest::newRow("rename") << "filer.rename" << "action-rename" << keys({ "F2" });
    QTest::newRow("preview") << "filer.preview" << "action-preview" << keys({ "Space" });
    // The label's word order differs from the id's (view-icons against icon-view), so a label
    // cannot be derived from its id.
    QTest::newRow("icons: Ctrl+3") << "filer.view-icons" << "action-icon-view" << keys({ "Ctrl+3" });
    QTest::newRow("list: Ctrl+1") << "filer.view-list" << "action-list-view" << keys({ "Ctrl+1" });
    QTest::newRow("columns: Ctrl+2") << "filer.view-column" << "action-column-view" << keys({ "Ctrl+2" });
    QTest::newRow("new-window") << "filer.new-window" << "action-new-window" << keys({ "Ctrl+N" });
    QTest::newRow("show-hidden") << "filer.show-hidden" << "action-show-hidden-items" << keys({ "Ctrl+H" });
    QTest::newRow("toggle-right") << "nodeview.toggle-right" << "action-toggle-rightpane" << keys({ "Ctrl+Down" });
    QTest::newRow("open-right") << "filer.open-right" << "action-in-rightpane" << keys({ "Ctrl+Right" });
    QTest::newRow("open-right-tab") << "filer.open-right-tab" << "action-in-rightpanetab" << keys({ "Shift+Right" });
    QTest::newRow("open-left") << "filer.open-left" << "action-in-leftpane" << keys({ "Ctrl+Left" });
    QTest::newRow("open-left-tab") << "filer.open-left-tab" << "action-in-leftpanetab" << keys({ "Shift+Left" });
    // Enter (keypad) and Return are distinct keys, so both are bound to give the same action from
    // either.
    QTest::newRow("open-in-tab") << "filer.open-in-tab" << "action-openin-tab" << keys({ "Shift+Enter", "Shift+Return" });
    QTest::newRow("show-props") << "filer.show-props" << "action-show-props" << keys({ "Alt+Enter", "Alt+Return" });
    QTest::newRow("show-inexplorer") << "filer.show-inexplorer" << "action-reveal-explorer" << keys({ "Ctrl+Alt+O" });
}

void TestFilerActionTable::rows()
{
    QFETCH(QString, id);
    QFETCH(QString, label);
    QFETCH(QList<QKeySequence>, shortcuts);
    const FilerAction row = FilerActionTable::find(id);
    QCOMPARE(row.id, id);
    QCOMPARE(row.text, label);
    QCOMPARE(row.shortcuts, shortcuts);
}

void TestFilerActionTable::tableOrder()
{
    const QList<FilerAction> rows = FilerActionTable::rows();
    // 23 is the number of rows in rows_data; indices 10 to 12 are the three view rows, following
    // the ten file-operation rows.
    QCOMPARE(rows.size(), 23);
    QCOMPARE(rows.first().id, QStringLiteral("filer.cut"));
    QCOMPARE(rows.at(10).id, QStringLiteral("filer.view-icons"));
    QCOMPARE(rows.at(11).id, QStringLiteral("filer.view-list"));
    QCOMPARE(rows.at(12).id, QStringLiteral("filer.view-column"));
    QCOMPARE(rows.last().id, QStringLiteral("filer.show-inexplorer"));
    QStringList ids;
    for (const FilerAction& row : rows)
        ids << row.id;
    // removeDuplicates returns how many entries it dropped, so 0 means every id is unique.
    QCOMPARE(ids.removeDuplicates(), 0);
}

void TestFilerActionTable::unknownId()
{
    // Lookup is case-sensitive: "FILER.COPY" must not find filer.copy, and an empty id must find
    // nothing.
    for (const QString& id : { QStringLiteral("filer.nothing"), QStringLiteral("FILER.COPY"), QString() }) {
        const FilerAction row = FilerActionTable::find(id);
        QVERIFY(row.id.isEmpty());
        QVERIFY(row.text.isEmpty());
        QVERIFY(row.shortcuts.isEmpty());
    }
}

// Two actions on one key make Qt take neither: no key is in two rows, and
// every row keeps its first key, the one the menus show.
void TestFilerActionTable::eachKeyOnce()
{
    // Maps each key to the first row that held it, so a failure names both rows that share it.
    QHash<QKeySequence, QString> seen;
    for (const FilerAction& row : FilerActionTable::rows()) {
        for (const QKeySequence& key : row.shortcuts) {
            QVERIFY2(!seen.contains(key), qPrintable(QStringLiteral("%1 in %2 and %3")
                                                         .arg(key.toString(), seen.value(key), row.id)));
            seen.insert(key, row.id);
        }
    }
    // value(0) yields an empty sequence on an empty list, so a row with no keys fails the compare
    // instead of crashing.
    QCOMPARE(FilerActionTable::find(QStringLiteral("filer.delete")).shortcuts.value(0),
             QKeySequence(QStringLiteral("Shift+Del")));
    QCOMPARE(FilerActionTable::find(QStringLiteral("filer.cut")).shortcuts.value(0),
             QKeySequence::keyBindings(QKeySequence::Cut).value(0));
}

void TestFilerActionTable::actionFromRow()
{
    QObject owner;
    // owner lives on the stack and, as the action's parent, deletes it when the test returns.
    QAction* action = FilerActionTable::createAction(QStringLiteral("filer.new-folder"), &owner);
    QCOMPARE(action->parent(), &owner);
    QCOMPARE(action->text(), QStringLiteral("action-new-folder..."));
    // shortcut() is the first of the row's keys; the row has two, Ctrl+Shift+N and F7.
    QCOMPARE(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    QCOMPARE(action->shortcuts().size(), 2);
}

QTEST_MAIN(TestFilerActionTable)
#include "tst_fileractiontable.moc"
