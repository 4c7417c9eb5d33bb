/*
 * Tests the main window's two panes against a rig from WindowFixture. Each test either shows the
 * window with startWindow, or calls atKnownPlace, which also puts the left Filer in the kb folder
 * with its first row current and focused. The tests then drive MainWindow, its FilerHub and
 * SharedActions, and check the active pane, what the right stack shows, the tab counts, the paths,
 * the view modes, the selections and which file actions are enabled. init builds the kb tree under
 * the rig's own root before every test, and cleanup tears the rig down.
 */
#include "core/databasesqlite.h"
#include "filer/filer.h"
#include "filer/filerhub.h"
#include "filer/filerpane.h"
#include "filer/filertreeview.h"
#include "filer/filericonview.h"
#include "filer/itemdelegate.h"
#include "filer/sharedactions.h"
#include "jobs/vfsjob.h"
#include "jobs/vfsjobmodel.h"
#include "jobwindow/jobwindow.h"
#include "jobwindow/jobwindows.h"
#include "models/vfsmodel.h"
#include "models/vfssortfilterproxymodel.h"
#include "support/gui/windowfixture.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QPointer>
#include <QQuickWindow>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

// The two panes of the main window: which one is active, what the right
// side shows, the commands that open a place in the other pane, and the
// keys of the files page, each from a known place.
class TestPaneSwitching : public QObject, private WindowFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tabKeyAlternatesOnlyWithRightPane();
    void toggleTwiceReturns();
    void tabBarsShowWithTwoTabsAndRightPane();
    void newTabLeftAndRight();
    void openCommandsIgnoreUnknownPeerAndEmptyPath();
    void openInOtherPane();
    void keyboard_data();
    void keyboard();
    void fileActionsFollowTheActivePane_data();
    void fileActionsFollowTheActivePane();

private:
    void startWindow();
    // The left Filer at <own tree>/kb with the first row current and focus.
    void atKnownPlace(Filer** out);
    // The right stack holds the right FilerPane and the node view, so any current widget other
    // than right() counts as the node view.
    bool nodeViewShown() const { return m_window->rightStack()->currentWidget() != right(); }

    // Holds the path of the kb folder under the own peer's root. It is set in init and is the base
    // of every expected path in the keyboard rows.
    QString m_kb;
};

// The window's texts in English, as the program shows them.
void TestPaneSwitching::initTestCase()
{
    loadEnglish();
    // Type-ahead keys count as one word only within the input interval; a
    // busy machine may deliver the test's keys further apart than a user
    // types them.
    QApplication::setKeyboardInputInterval(24 * 3600 * 1000);
}

void TestPaneSwitching::init()
{
    setUpRig();
    const QString root = m_rig->root(m_rig->ownPeer());
    m_kb = root + QStringLiteral("/kb");
    // The .hidden folder stays out of the normal listing, so the Ctrl+H row can expect exactly one
    // extra row.
    for (const char* dir : { "/alpha", "/beta", "/gamma", "/.hidden" })
        QDir().mkpath(m_kb + QLatin1String(dir));
    // Each file is created empty: opening it WriteOnly is enough, and QFile closes it when f goes
    // out of scope.
    for (const char* file : { "/a.txt", "/b.txt", "/alpha/one.txt" }) {
        QFile f(m_kb + QLatin1String(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
}

void TestPaneSwitching::cleanup()
{
    tearDownRig();
}

void TestPaneSwitching::startWindow()
{
    showWindow();
    // Activating the window lets the focus and key checks below reach the panes.
    m_window->activateWindow();
}

void TestPaneSwitching::atKnownPlace(Filer** out)
{
    *out = nullptr;
    startWindow();
    if (QTest::currentTestFailed())
        return;
    Filer* filer = left()->currentFiler();
    const QString root = m_rig->root(m_rig->ownPeer());
    // Each gotoPath is awaited before the next, so the Filer ends in kb with a root visit before
    // it.
    filer->gotoPath(root);
    QTRY_COMPARE_WITH_TIMEOUT(filer->path(), root, 15000);
    filer->gotoPath(m_kb);
    QTRY_COMPARE_WITH_TIMEOUT(filer->path(), m_kb, 15000);
    QAbstractItemView* view = filer->currentView();
    // There are five rows: alpha, beta, gamma, a.txt and b.txt. The hidden folder is not counted,
    // and the folders come first, so row 0 is alpha.
    QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 5);
    view->setCurrentIndex(view->model()->index(0, 0, view->rootIndex()));
    // Showing the right pane makes it the active one, as tabKeyAlternatesOnlyWithRightPane checks,
    // so the left pane and Filer are made active again afterwards.
    m_window->showAlternateFilerPane();
    m_window->filerHub()->setActiveFilerPane(left());
    m_window->filerHub()->setActiveFiler(left(), filer);
    // The keyboard rows send keys to QApplication::focusWidget(), so the view must hold focus
    // before any key is sent.
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    *out = filer;
}

void TestPaneSwitching::tabKeyAlternatesOnlyWithRightPane()
{
    startWindow();
    m_window->showNodeView();
    QVERIFY(nodeViewShown());
    QCOMPARE(m_window->filerHub()->activeFilerPane(), left());
    // While the node view is shown, Tab changes neither the active pane nor the right side.
    m_window->onFilerTabPressed();
    QCOMPARE(m_window->filerHub()->activeFilerPane(), left());
    QVERIFY(nodeViewShown());

    m_window->showAlternateFilerPane();
    QCOMPARE(m_window->filerHub()->activeFilerPane(), right());
    // With the right pane shown, each Tab flips the active pane, and the hub's active Filer
    // follows the pane's current Filer.
    m_window->onFilerTabPressed();
    QCOMPARE(m_window->filerHub()->activeFilerPane(), left());
    QCOMPARE(m_window->filerHub()->activeFiler(), left()->currentFiler());
    m_window->onFilerTabPressed();
    QCOMPARE(m_window->filerHub()->activeFilerPane(), right());
    QCOMPARE(m_window->filerHub()->activeFiler(), right()->currentFiler());
}

void TestPaneSwitching::toggleTwiceReturns()
{
    startWindow();
    // The same round trip is run once from the node view and once from the right pane. In both,
    // the left pane must be active whenever the node view ends up shown.
    for (bool startOnNodeView : { true, false }) {
        if (startOnNodeView)
            m_window->showNodeView();
        else
            m_window->showAlternateFilerPane();
        QWidget* start = m_window->rightStack()->currentWidget();
        m_window->toggleFilepaneNodeview();
        QVERIFY(m_window->rightStack()->currentWidget() != start);
        if (nodeViewShown())
            QCOMPARE(m_window->filerHub()->activeFilerPane(), left());
        m_window->toggleFilepaneNodeview();
        QCOMPARE(m_window->rightStack()->currentWidget(), start);
        if (nodeViewShown())
            QCOMPARE(m_window->filerHub()->activeFilerPane(), left());
    }
}

void TestPaneSwitching::tabBarsShowWithTwoTabsAndRightPane()
{
    startWindow();
    // The bars count as shown only if both tab bars are visible and auto-hide is off. The node
    // view hides the left bar again by turning auto-hide back on.
    auto barsShown = [&] {
        return left()->tabWidget()->tabBar()->isVisible() && right()->tabWidget()->tabBar()->isVisible()
               && !left()->tabWidget()->tabBarAutoHide();
    };
    m_window->showAlternateFilerPane();
    QVERIFY(!barsShown());
    m_window->filerHub()->setActiveFilerPane(right());
    // A second tab in the right pane is enough to show the bars of both panes.
    right()->newFilerTab();
    QVERIFY(barsShown());
    m_window->showNodeView();
    QVERIFY(!left()->tabWidget()->tabBar()->isVisible());
    QVERIFY(left()->tabWidget()->tabBarAutoHide());
    m_window->showAlternateFilerPane();
    QVERIFY(barsShown());
    m_window->filerHub()->setActiveFilerPane(right());
    // Closing the tab is awaited through filerCount, and once one tab is left in each pane the
    // bars hide.
    right()->closeFilerTab();
    QTRY_COMPARE(right()->filerCount(), 1);
    QVERIFY(!barsShown());
}

void TestPaneSwitching::newTabLeftAndRight()
{
    startWindow();
    const QString uuid = m_rig->ownPeer()->uuid();
    const QString root = m_rig->root(m_rig->ownPeer());
    m_window->showNodeView();
    // Opening left from the node view adds the tab and makes the left pane active.
    m_window->openNewFilerTabLeft(uuid, root);
    QCOMPARE(left()->filerCount(), 2);
    QCOMPARE(m_window->filerHub()->activeFilerPane(), left());
    QTRY_COMPARE_WITH_TIMEOUT(left()->currentFiler()->path(), root, 15000);

    // Opening right switches the stack to the right pane, but the left pane stays active.
    m_window->openNewFilerTabRight(uuid, m_kb);
    QCOMPARE(right()->filerCount(), 2);
    QVERIFY(!nodeViewShown());
    QCOMPARE(m_window->filerHub()->activeFilerPane(), left());
    QTRY_COMPARE_WITH_TIMEOUT(right()->currentFiler()->path(), m_kb, 15000);
}

void TestPaneSwitching::openCommandsIgnoreUnknownPeerAndEmptyPath()
{
    startWindow();
    // This uuid names no peer of the rig. Every call below pairs either an unknown peer or an
    // empty path, and none of them may add a tab, change the active pane or queue a path in the
    // right Filer.
    const QString unknown = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
    const QString own = m_rig->ownPeer()->uuid();
    m_window->showNodeView();
    m_window->openNewFilerTabLeft(unknown, m_kb);
    m_window->openNewFilerTabLeft(own, QString());
    m_window->openNewFilerTabRight(unknown, m_kb);
    m_window->openNewFilerTabRight(own, QString());
    m_window->onOpenInAltFiler(own, QString());
    m_window->onOpenInAltFiler(unknown, m_kb);
    QCOMPARE(left()->filerCount(), 1);
    QCOMPARE(right()->filerCount(), 1);
    QCOMPARE(m_window->filerHub()->activeFilerPane(), left());
    QCOMPARE(right()->currentFiler()->pendingPath(), QString());
}

void TestPaneSwitching::openInOtherPane()
{
    Filer* filer = nullptr;
    atKnownPlace(&filer);
    QVERIFY(filer);
    // atKnownPlace left alpha as the current row, so openRight must open kb/alpha in the right
    // pane while the left pane stays active.
    QCOMPARE(filer->currentItemPath(), m_kb + QStringLiteral("/alpha"));
    SharedActions::openRight->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(right()->currentFiler()->path(), m_kb + QStringLiteral("/alpha"), 15000);
    QCOMPARE(m_window->filerHub()->activeFilerPane(), left());
}

void TestPaneSwitching::keyboard_data()
{
    // Every row starts from atKnownPlace: the left Filer is in kb, alpha is current, the view is
    // in columns mode and there is one tab.
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("path");    // below kb; "<root>" for the tree's root
    QTest::addColumn<QString>("current"); // name of the current row
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("tabs");        // Filer tabs of the left pane; -1: not checked
    QTest::addColumn<int>("tabIndex");    // current tab of the left pane; -1: not checked

    const int cols = Filer::ViewColumns;
    // The modes are compared as ints against Filer::viewMode(). Columns is the mode a row expects
    // when its keys do not change it.
    QTest::newRow("Down") << QStringList{ "Down" } << "" << "beta" << cols << 1 << -1;
    // PgDown jumps from alpha to the last of the five rows, b.txt. End then PgUp climbs back to
    // alpha, the first row.
    QTest::newRow("PgDown") << QStringList{ "PgDown" } << "" << "b.txt" << cols << 1 << -1;
    QTest::newRow("End, PgUp") << QStringList{ "End", "PgUp" } << "" << "alpha" << cols << 1 << -1;
    QTest::newRow("Enter") << QStringList{ "Return" } << "/alpha" << "one.txt" << cols << 1 << -1;
    // Backspace and Alt+Up both go to the rig's root, with kb as the current row.
    QTest::newRow("Backspace") << QStringList{ "Backspace" } << "<root>" << "kb" << cols << 1 << -1;
    QTest::newRow("Alt+Up") << QStringList{ "Alt+Up" } << "<root>" << "kb" << cols << 1 << -1;
    QTest::newRow("Enter, Alt+Left") << QStringList{ "Return", "Alt+Left" } << "" << "alpha" << cols << 1 << -1;
    QTest::newRow("Ctrl+1") << QStringList{ "Ctrl+1" } << "" << "alpha" << int(Filer::ViewList) << 1 << -1;
    QTest::newRow("Ctrl+3") << QStringList{ "Ctrl+3" } << "" << "alpha" << int(Filer::ViewIcons) << 1 << -1;
    QTest::newRow("Ctrl+3, Ctrl+2") << QStringList{ "Ctrl+3", "Ctrl+2" } << "" << "alpha" << cols << 1 << -1;
    // An empty current name skips the row check. The row count is checked instead, and it grows by
    // one with .hidden.
    QTest::newRow("Ctrl+H") << QStringList{ "Ctrl+H" } << "" << "" << cols << 1 << -1;
    // Ctrl+T opens a second tab and makes it current, at index 1. Ctrl+W closes it again, leaving
    // index 0. Ctrl+Tab moves from the new tab to tab 0.
    QTest::newRow("Ctrl+T") << QStringList{ "Ctrl+T" } << "" << "alpha" << cols << 2 << 1;
    QTest::newRow("Ctrl+T, Ctrl+W") << QStringList{ "Ctrl+T", "Ctrl+W" } << "" << "alpha" << cols << 1 << 0;
    QTest::newRow("Ctrl+T, Ctrl+Tab") << QStringList{ "Ctrl+T", "Ctrl+Tab" } << "" << "alpha" << cols << 2 << 0;
    QTest::newRow("Ctrl++") << QStringList{ "Ctrl++" } << "" << "alpha" << cols << 1 << -1;
    QTest::newRow("Ctrl+-") << QStringList{ "Ctrl+-" } << "" << "alpha" << cols << 1 << -1;
    // The two keys are typed as one word, thanks to the long input interval set in initTestCase,
    // so they pick gamma.
    QTest::newRow("type-ahead") << QStringList{ "g", "a" } << "" << "gamma" << cols << 1 << -1;
    QTest::newRow("Tab") << QStringList{ "Tab" } << "" << "alpha" << cols << 1 << -1;
}

void TestPaneSwitching::keyboard()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, path);
    QFETCH(QString, current);
    QFETCH(int, mode);
    QFETCH(int, tabs);
    QFETCH(int, tabIndex);
    Filer* start = nullptr;
    atKnownPlace(&start);
    QVERIFY(start);
    // Both values are taken before any key is sent: the row count for Ctrl+H and the delegate's
    // level for Ctrl++ and Ctrl+-.
    const int rowsBefore = start->proxy()->rowCount(start->currentView()->rootIndex());
    const int levelBefore = start->treeView()->itemDelegate0()->level();

    for (const QString& key : keys) {
        // The focus widget is looked up again for each key, because a key such as Ctrl+T can move
        // focus into a new Filer.
        QWidget* target = QApplication::focusWidget();
        QVERIFY(target);
        QTest::keySequence(target, QKeySequence(key));
        // The short wait lets queued events run before the next key is sent.
        QTest::qWait(20);
    }

    QCOMPARE(left()->filerCount(), tabs);
    if (tabIndex >= 0)
        QCOMPARE(left()->tabWidget()->currentIndex(), tabIndex);
    // The current Filer is read after the keys, so the tab rows check the Filer that is now shown.
    Filer* filer = left()->currentFiler();
    // "<root>" maps to the rig's root. Any other value is appended to kb, so "" means kb itself.
    const QString expected = path == QLatin1String("<root>") ? m_rig->root(m_rig->ownPeer()) : m_kb + path;
    QTRY_COMPARE_WITH_TIMEOUT(filer->path(), expected, 15000);
    if (!current.isEmpty())
        QTRY_COMPARE(filer->currentItemPath().section(QLatin1Char('/'), -1), current);
    QCOMPARE(filer->viewMode(), mode);

    // The data tag picks the extra checks that only some rows need.
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    if (row == QLatin1String("Ctrl+H"))
        QTRY_COMPARE(filer->proxy()->rowCount(filer->currentView()->rootIndex()), rowsBefore + 1);
    if (row == QLatin1String("Ctrl++"))
        QCOMPARE(filer->treeView()->itemDelegate0()->level(), levelBefore + 1);
    if (row == QLatin1String("Ctrl+-"))
        QCOMPARE(filer->treeView()->itemDelegate0()->level(), levelBefore - 1);
    QCOMPARE(m_window->filerHub()->activeFilerPane(), row == QLatin1String("Tab") ? right() : left());
}

namespace {

// The row of the Filer's shown folder with that name.
QModelIndex rowNamed(Filer* filer, const QString& name)
{
    QAbstractItemView* view = filer->currentView();
    // The search is linear over the rows under the view's root index and compares the model's
    // NameRole. It returns an invalid index when no row has that name.
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
        if (index.data(VfsModel::NameRole).toString() == name)
            return index;
    }
    return QModelIndex();
}

// A click on the row, as the user gives it.
void clickRow(Filer* filer, const QString& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QModelIndex index = rowNamed(filer, name);
    QVERIFY2(index.isValid(), qPrintable(name));
    QAbstractItemView* view = filer->currentView();
    // Scrolling first keeps visualRect inside the viewport, so the click lands on the row.
    view->scrollTo(index);
    // Passing Ctrl as the modifiers turns the click into a selection toggle, which the test uses
    // to deselect a row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
}

bool selectedIn(Filer* filer, const QString& name)
{
    return filer->selectionModel()->isRowSelected(rowNamed(filer, name).row(), rowNamed(filer, name).parent());
}

} // namespace

// The user goes back to a pane in which an item is selected still, after
// the other pane's selection had turned the file actions off. Its
// selection need not change for the actions to follow it, however the pane
// became active, and whether or not a copy's window is open or was.
void TestPaneSwitching::fileActionsFollowTheActivePane_data()
{
    // The job window is either never made ("none"), made by a finished copy and left open
    // ("open"), or made and then closed ("closed").
    QTest::addColumn<QString>("jobWindow"); // "none", "open", "closed"
    QTest::addColumn<bool>("byTab");        // back to the left pane by Tab, else by a click

    QTest::newRow("click") << "none" << false;
    QTest::newRow("Tab") << "none" << true;
    QTest::newRow("click, job window open") << "open" << false;
    QTest::newRow("click, job window closed") << "closed" << false;
}

void TestPaneSwitching::fileActionsFollowTheActivePane()
{
    QFETCH(QString, jobWindow);
    QFETCH(bool, byTab);
    // This folder, with its inner subfolder, is where the right pane goes. It also receives the
    // copy in the job-window rows.
    const QString other = m_rig->root(m_rig->ownPeer()) + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(other + QStringLiteral("/inner")));
    // The fixture's job model is replaced with a fresh VfsJobModel before atKnownPlace shows the
    // window.
    m_jobs.reset(new VfsJobModel);

    Filer* start = nullptr;
    atKnownPlace(&start);
    QVERIFY(start);
    Filer* rightFiler = right()->currentFiler();
    rightFiler->gotoPath(other);
    QTRY_COMPARE_WITH_TIMEOUT(rightFiler->path(), other, 15000);
    QTRY_VERIFY(rowNamed(rightFiler, QStringLiteral("inner")).isValid());
    FilerHub* hub = m_window->filerHub();

    if (jobWindow != QLatin1String("none")) {
        // A copy of a.txt into the right pane's folder, by the keys.
        clickRow(start, QStringLiteral("a.txt"));
        QTRY_VERIFY(SharedActions::copy->isEnabled());
        // Ctrl+C goes to the focused left view and must put exactly one entry on the hub's
        // clipboard.
        QTest::keySequence(QApplication::focusWidget(), QKeySequence::Copy);
        QCOMPARE(int(hub->clipboard()->entries.size()), 1);
        clickRow(rightFiler, QStringLiteral("inner"));
        QCOMPARE(hub->activeFiler(), rightFiler);
        QVERIFY(SharedActions::paste->isEnabled());
        // With nothing selected in the right pane, the paste lands in its shown folder, which the
        // exists check below confirms.
        rightFiler->selectionModel()->clearSelection();
        SharedActions::paste->trigger();
        JobWindows* windows = m_window->jobWindows();
        // The copy runs as a job. The test waits up to 20 s for its window to appear and then for
        // it to report finished.
        QTRY_COMPARE_WITH_TIMEOUT(windows->windows().size(), 1, 20000);
        JobWindow* window = windows->windows().first();
        QTRY_COMPARE_WITH_TIMEOUT(window->value("jobState").toInt(), int(VfsJob::VfsJobStateFinished), 20000);
        QVERIFY(QFile::exists(other + QStringLiteral("/a.txt")));
        if (jobWindow == QLatin1String("closed")) {
            // A QPointer is used so the window can be closed and then dropped from the JobWindows
            // list while the test waits.
            QPointer<QQuickWindow> shown(window->window());
            QVERIFY(shown);
            shown->close();
            QTRY_VERIFY(windows->windows().isEmpty());
        }
        // The main window is activated again, because the job window can hold activation after the
        // copy.
        m_window->activateWindow();
        QTRY_VERIFY(QApplication::activeWindow() == m_window.get());
    }

    // The left pane: a.txt selected; then the right pane: a folder clicked
    // on and off again, which leaves nothing there to copy.
    clickRow(start, QStringLiteral("a.txt"));
    QTRY_VERIFY(selectedIn(start, QStringLiteral("a.txt")));
    QVERIFY(SharedActions::copy->isEnabled());
    // A snapshot of the clipboard shows later that switching panes alone leaves it unchanged.
    const std::vector<VfsCopyEntry> before = hub->clipboard()->entries;
    clickRow(rightFiler, QStringLiteral("inner"));
    QCOMPARE(hub->activeFiler(), rightFiler);
    QVERIFY(selectedIn(rightFiler, QStringLiteral("inner")));
    QVERIFY(SharedActions::copy->isEnabled());
    // A Ctrl-click on the selected inner row deselects it. That leaves the right pane active with
    // nothing selected, which turns copy and cut off.
    clickRow(rightFiler, QStringLiteral("inner"), Qt::ControlModifier);
    QVERIFY(!rightFiler->selectionModel()->hasSelection());
    QVERIFY(!SharedActions::copy->isEnabled());
    QVERIFY(!SharedActions::cut->isEnabled());

    // Back to the left pane, where a.txt is selected still.
    if (byTab)
        m_window->onFilerTabPressed();
    else
        clickRow(start, QStringLiteral("a.txt"));
    QCOMPARE(hub->activeFiler(), start);
    QVERIFY(selectedIn(start, QStringLiteral("a.txt")));
    // Each of these actions must be enabled again from a.txt, which is still selected in the left
    // pane.
    for (QAction* action : { SharedActions::copy.data(), SharedActions::cut.data(), SharedActions::rename.data(),
                             SharedActions::trash.data(), SharedActions::deleteItems.data() })
        QVERIFY2(action->isEnabled(), qPrintable(action->text()));
    QCOMPARE(hub->clipboard()->entries.size(), before.size());

    // Ctrl+C copies it.
    QTRY_VERIFY(start->currentView()->hasFocus());
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::Copy);
    QCOMPARE(int(hub->clipboard()->entries.size()), 1);
    QCOMPARE(hub->clipboard()->entries.front().path, m_kb + QStringLiteral("/a.txt"));
    QVERIFY(SharedActions::paste->isEnabled());
    // The status bar must not show a message beginning with "Nothing" after the copy.
    const QString said = start->findChild<QStatusBar*>()->currentMessage();
    QVERIFY2(!said.startsWith(QStringLiteral("Nothing")), qPrintable(said));

    // Whatever left the actions off, the keys refuse only what this pane's
    // own selection cannot do.
    hub->clipboard()->entries.clear();
    SharedActions::cut->setEnabled(false);
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::Cut);
    QCOMPARE(int(hub->clipboard()->entries.size()), 1);
    QCOMPARE(int(hub->clipboard()->move), 1);
    // After the key, cut and paste are enabled again.
    QVERIFY(SharedActions::cut->isEnabled());
    QVERIFY(SharedActions::paste->isEnabled());
}

QTEST_MAIN(TestPaneSwitching)
#include "tst_paneswitching.moc"
