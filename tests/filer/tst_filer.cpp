/*
 * Qt Test cases that drive a Filer made by FilerFixture against peers its rig adds over temporary
 * directory trees, some of them slow or with their link down. Each slot gets a fresh fixture from
 * init and loses it in cleanup, so no Filer, peer, history or use count carries over from one test
 * to the next. Most tests bind a peer with setPeer, move with gotoPath or the go helper, and then
 * check path, pendingPath, history, the selection or the use counts on the peer's VfsModel. The
 * rest reach the QML pages and the navigation bar through their root objects: they call signals by
 * name with QMetaObject::invokeMethod and read properties and named child items. Answers that
 * arrive later are polled with the QTRY macros or given time with qWait, and immediate effects are
 * compared at once.
 */
#include "filertestbase.h"

#include "filer/filericonview.h"
#include "filer/filertreeview.h"
#include "models/vfssortfilterproxymodel.h"
#include "peer/peermodel.h"
#include "peer/peervelm.h"
#include "share/sharewithdialog.h"
#include "vfs/server/vfsaccesstest.h"
#include "vfs/server/vfsservervelm.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QJSValue>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QFileInfo>
#include <QQuickItem>
#include <QtTest>

#include <functional>

// A Filer against peers served from temporary trees over the in-process
// link: going to paths (loaded or not), history, the uses it holds on the
// peers' models, and the mouse gestures.
class TestFiler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void freshFilerShowsPeerPageInColumns();
    void samePeerTwiceBindsOnce();
    void notLoadedDirectoryReachedAfterResolution();
    void placeAskedMeanwhileWins();
    void lateAnswerIsIgnored();
    void filePathOpensDirectoryWithFileSelected();
    void closedDirectoryEndsInEnterableAncestor();
    void upSelectsDirectoryLeft();
    void historyKeepsTwentyAndNoRepeats();
    void backToRemovedPeerConsumesEntry();
    void homeSwitchesToOwnPeer();
    void crumbZeroGoesToFirstPart();
    void resolveLoopEnds();
    void usesReturnToModelTheyCameFrom_data();
    void usesReturnToModelTheyCameFrom();
    void gestures_data();
    void gestures();
    void controlWheelZoomsOnlyOnFilesPage();
    void viewModeOnlyInActiveFiler();
    void closingTabFilerSendsNoAboutToClose();
    void pageSignalsReachFiler();
    void machineListOpensWithoutPeer();
    void breadcrumbBarFollowsFiler();
    void narrowFilerShowsPathRowFromStart();
    void longPathShowsItsEndWholeInTooltip();
    void peerPageEditsStoredShare();

private:
    // Goes to a path and waits until the Filer shows it.
    bool go(Filer* filer, const QString& path);

    // Holds the rig, hub and pane for one test; every slot reaches peers, models and Filers only
    // through it.
    std::unique_ptr<FilerFixture> f;
};

void TestFiler::init()
{
    // reset also deletes any fixture still held, so a slot never starts with a previous test's
    // Filers or peers.
    f.reset(new FilerFixture);
}

void TestFiler::cleanup()
{
    // Dropping the fixture here takes down this test's Filers and rig before the next init builds
    // new ones.
    f.reset();
}

// gotoPath can land at once, when the model already holds the folder, or only after the model
// resolves it, so the helper polls instead of checking once. It returns false instead of failing,
// so callers wrap it in QVERIFY and a failure shows at the call site.
bool TestFiler::go(Filer* filer, const QString& path)
{
    filer->gotoPath(path);
    // qWait runs the event loop, which lets the model's answers arrive. There are at most 1000
    // rounds of 10 ms, about ten seconds, and none at all when gotoPath already landed.
    for (int i = 0; i < 1000 && filer->path() != path; ++i)
        QTest::qWait(10);
    return filer->path() == path;
}

// A Filer with no peer starts on the peer page in column mode, with the tree view current, and all
// three QML roots must have loaded.
void TestFiler::freshFilerShowsPeerPageInColumns()
{
    Filer* filer = f->newFiler();
    QVERIFY(!filer->peer());
    QCOMPARE(filer->pages()->currentWidget(), static_cast<QWidget*>(filer->peerViewPage()));
    QCOMPARE(filer->viewMode(), int(Filer::ViewColumns));
    QCOMPARE(filer->currentView(), static_cast<QAbstractItemView*>(filer->treeView()));
    // The path of a page that is no folder is a name with a leading percent sign, as "%home" and
    // "%machinelist" are below.
    QCOMPARE(filer->path(), QStringLiteral("%peerview"));
    QVERIFY(filer->peerViewPage()->rootObject());
    QVERIFY(filer->machineListPage()->rootObject());
    QVERIFY(filer->topNavigation()->rootObject());
    // The bar stands for the page shown, not for a folder.
    QTRY_COMPARE(filer->topNavigation()->rootObject()->property("page").toString(), QStringLiteral("peerview"));
}

void TestFiler::samePeerTwiceBindsOnce()
{
    // Binding the same peer a second time must not emit peerChanged again; one binding is enough
    // for the peer to report an active display.
    Filer* filer = f->newFiler();
    QSignalSpy changed(filer, &Filer::peerChanged);
    filer->setPeer(f->rig->ownPeer());
    filer->setPeer(f->rig->ownPeer());
    QCOMPARE(changed.count(), 1);
    QVERIFY(f->rig->ownPeer()->activeDisplay());
}

// a/b/c exists on disk but not yet in the peer's model, so gotoPath can only record it as pending
// and wait for the model to resolve it.
void TestFiler::notLoadedDirectoryReachedAfterResolution()
{
    RigPeer* peer = f->rig->addPeer(QStringLiteral("slow"), 20);
    const QString root = f->rig->root(peer);
    FilerFixture::makeDirs(root, { QStringLiteral("a/b/c") });
    Filer* filer = f->newFiler();
    filer->setPeer(peer);
    const QString target = root + QStringLiteral("/a/b/c");
    // This precondition makes sure the test goes through resolution and not a direct jump to a
    // loaded index.
    QVERIFY(!FilerFixture::modelOf(peer)->indexForPath(target).isValid());

    // When the Filer announces the resolution, it is not there yet: it goes
    // a moment later.
    QStringList pathAtAnnouncement;
    // The lambda runs while pathResolved is emitted and records the path at that instant. It must
    // still be the old path, which shows that the Filer defers the move until after the
    // announcement.
    connect(filer, &Filer::pathResolved, filer, [&](const QModelIndex& index, const QStringList& list) {
        QVERIFY(index.isValid());
        QVERIFY(!list.isEmpty());
        pathAtAnnouncement << filer->path();
    });
    QSignalSpy resolved(filer, &Filer::pathResolved);
    filer->gotoPath(target);
    // gotoPath returns with the target only pending; the shown path is unchanged.
    QCOMPARE(filer->pendingPath(), target);
    QVERIFY(filer->path() != target);
    // The 15 second limit leaves time for the slow peer to load all three levels.
    QTRY_COMPARE_WITH_TIMEOUT(filer->path(), target, 15000);
    QCOMPARE(resolved.count(), 1);
    QCOMPARE(pathAtAnnouncement.size(), 1);
    QVERIFY(pathAtAnnouncement.first() != target);
    // Once the Filer has gone there, nothing is pending any more and the files page is shown.
    QVERIFY(filer->pendingPath().isEmpty());
    QCOMPARE(filer->pages()->currentWidget(), filer->filesPage());
}

// A resolved path is gone to a moment after it is announced. A place asked
// for in that moment (a click while the first folder still opens) wins: the
// earlier one neither takes the Filer back nor drops the new one's answer.
void TestFiler::placeAskedMeanwhileWins()
{
    // Both trees exist on disk, and neither deep folder is loaded when the test starts.
    RigPeer* peer = f->rig->addPeer(QStringLiteral("slow"), 20);
    const QString root = f->rig->root(peer);
    FilerFixture::makeDirs(root, { QStringLiteral("a/b/c"), QStringLiteral("x/y/z") });
    Filer* filer = f->newFiler();
    filer->setPeer(peer);
    const QString first = root + QStringLiteral("/a/b/c");
    const QString second = root + QStringLiteral("/x/y/z");
    QVERIFY(!FilerFixture::modelOf(peer)->indexForPath(second).isValid());

    bool asked = false;
    // The first announcement, for a/b/c, asks for x/y/z inside the deferred moment. The flag stops
    // a second request when x/y/z's own resolution emits pathResolved too.
    connect(filer, &Filer::pathResolved, filer, [&] {
        if (asked)
            return;
        asked = true;
        filer->gotoPath(second);
    });
    filer->gotoPath(first);
    QTRY_VERIFY_WITH_TIMEOUT(asked, 15000);
    // The Filer must end at the second place: the deferred move to a/b/c neither overrides it nor
    // cancels its pending resolution.
    QTRY_COMPARE_WITH_TIMEOUT(filer->path(), second, 15000);
    QVERIFY(filer->pendingPath().isEmpty());
}

void TestFiler::lateAnswerIsIgnored()
{
    // With the link down the model gets no real answers, so the test emits the model's
    // pathResolved itself and controls exactly what the Filer hears.
    RigPeer* peer = f->rig->addPeer(QStringLiteral("down"), 0, IPeer::LinkDown);
    Filer* filer = f->newFiler();
    filer->setPeer(peer);
    const QString root = f->rig->root(peer);
    filer->gotoPath(root + QStringLiteral("/first"));
    // The second request replaces the first as the pending path.
    filer->gotoPath(root + QStringLiteral("/second"));
    QCOMPARE(filer->pendingPath(), root + QStringLiteral("/second"));

    QSignalSpy resolved(filer, &Filer::pathResolved);
    QSignalSpy failed(filer, &Filer::pathResolveFailed);
    // An answer for a path that is no longer pending must be dropped: no signal either way, and
    // the second request stays pending.
    emit FilerFixture::modelOf(peer)->pathResolved(0, root + QStringLiteral("/first"));
    // The Filer handles a resolution a moment after it is announced, so the test waits before
    // checking that nothing happened.
    QTest::qWait(50);
    QCOMPARE(resolved.count(), 0);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(filer->pendingPath(), root + QStringLiteral("/second"));
}

void TestFiler::filePathOpensDirectoryWithFileSelected()
{
    // No makeDirs call here: the test relies on the rig's tree already holding folder and
    // folder/inner.txt.
    Filer* filer = f->newFiler();
    RigPeer* peer = f->rig->addPeer(QStringLiteral("files"));
    filer->setPeer(peer);
    const QString root = f->rig->root(peer);
    const QString file = root + QStringLiteral("/folder/inner.txt");
    filer->gotoPath(file);
    // A file path opens its parent directory, and the file becomes the current and only selected
    // item.
    QTRY_COMPARE_WITH_TIMEOUT(filer->path(), root + QStringLiteral("/folder"), 15000);
    QTRY_COMPARE(filer->currentItemPath(), file);
    const QModelIndexList rows = filer->selectionModel()->selectedRows();
    // Exactly one row is selected, and its PathRole is the file's full path.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().data(VfsModel::PathRole).toString(), file);
}

void TestFiler::closedDirectoryEndsInEnterableAncestor()
{
    RigPeer* peer = f->rig->addPeer(QStringLiteral("closed"));
    const QString root = f->rig->root(peer);
    FilerFixture::makeDirs(root, { QStringLiteral("open/closed/deeper") });
    // The tests run as root: the access test stands in for an ordinary user
    // (the server asks it with paths through the directory's descriptor).
    f->rig->server(peer)->setAccessTest(VfsAccessTest([](const QByteArray& path, int mode) {
        if (path.endsWith("/closed") && (mode & VfsAccessTest::Execute))
            return false;
        return VfsAccessTest::systemTest(path, mode);
    }));
    Filer* filer = f->newFiler();
    filer->setPeer(peer);
    // Going to /open first lets the model list its children, so the closed directory is known to
    // the model before the Filer is asked to enter it.
    QVERIFY(go(filer, root + QStringLiteral("/open")));
    VfsModel* model = FilerFixture::modelOf(peer);
    QTRY_VERIFY(model->indexForPath(root + QStringLiteral("/open/closed")).isValid());
    // The Filer cannot enter closed, so it stays on the nearest enterable ancestor, /open, and
    // drops the pending path instead of retrying.
    filer->gotoPath(root + QStringLiteral("/open/closed"));
    QTest::qWait(50);
    QCOMPARE(filer->path(), root + QStringLiteral("/open"));
    QVERIFY(filer->pendingPath().isEmpty());
}

// Going up from a folder selects the folder that was left in the parent's listing, so the user
// keeps their place.
void TestFiler::upSelectsDirectoryLeft()
{
    Filer* filer = f->newFiler();
    RigPeer* peer = f->rig->addPeer(QStringLiteral("up"));
    filer->setPeer(peer);
    const QString root = f->rig->root(peer);
    FilerFixture::makeDirs(root, { QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma") });
    QVERIFY(go(filer, root + QStringLiteral("/beta")));
    filer->onUpClicked();
    QCOMPARE(filer->path(), root);
    QCOMPARE(filer->currentItemPath(), root + QStringLiteral("/beta"));
    // The current index's row must be selected under the view's root index, which is the parent
    // now shown.
    QVERIFY(filer->selectionModel()->isRowSelected(filer->currentView()->currentIndex().row(),
                                                   filer->currentView()->rootIndex()));
}

void TestFiler::historyKeepsTwentyAndNoRepeats()
{
    Filer* filer = f->newFiler();
    RigPeer* peer = f->rig->addPeer(QStringLiteral("history"));
    const QString root = f->rig->root(peer);
    // Twenty-one folders, one more than the history holds.
    QStringList dirs;
    for (int i = 0; i < 21; ++i)
        dirs << QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0'));
    FilerFixture::makeDirs(root, dirs);
    filer->setPeer(peer);
    for (const QString& dir : dirs)
        QVERIFY(go(filer, root + QLatin1Char('/') + dir));
    // After 21 visits the first entry is d01 and the last d20, twenty entries in all, so the
    // oldest, d00, was dropped.
    QList<FilerHistoryEntry> history = filer->history();
    QCOMPARE(history.size(), Filer::HistoryLimit);
    QCOMPARE(history.last().path, root + QStringLiteral("/d20"));
    QCOMPARE(history.first().path, root + QStringLiteral("/d01"));

    // Going again to the place already shown and pushing the same entry by hand must not add a
    // repeat: the size stays at the limit and d19 stays next to last.
    filer->gotoPath(root + QStringLiteral("/d20"));
    filer->pushHistory(FilerHistoryEntry{ peer->uuid(), root + QStringLiteral("/d20") });
    QCOMPARE(filer->history().size(), Filer::HistoryLimit);
    QCOMPARE(filer->history().at(Filer::HistoryLimit - 2).path, root + QStringLiteral("/d19"));

    // Back goes to the place before, not to where the Filer is.
    filer->onBackClicked();
    // Back must reach d19 directly. If d20 had been recorded twice, back would first have landed
    // on d20 again.
    QCOMPARE(filer->path(), root + QStringLiteral("/d19"));
}

void TestFiler::backToRemovedPeerConsumesEntry()
{
    Filer* filer = f->newFiler();
    RigPeer* own = f->rig->ownPeer();
    RigPeer* gone = f->rig->addPeer(QStringLiteral("gone"));
    const QString goneRoot = f->rig->root(gone);
    filer->setPeer(gone);
    // The history now holds the gone peer's root and, after the switch below, the own peer's root.
    QVERIFY(go(filer, goneRoot));
    filer->setPeer(own);
    QVERIFY(go(filer, f->rig->root(own)));
    const int before = filer->history().size();
    // Removing the peer from the model leaves history entries that point to a peer that no longer
    // exists.
    f->rig->peerModel()->removePeer(gone);

    // Back cannot reach the removed peer, so it stays on the own peer and root. The dead entry is
    // used up and removed from the history instead of blocking Back.
    filer->onBackClicked();
    QCOMPARE(filer->peer(), static_cast<IPeer*>(own));
    QCOMPARE(filer->path(), f->rig->root(own));
    const QList<FilerHistoryEntry> history = filer->history();
    QVERIFY(history.size() < before);
    QVERIFY(std::none_of(history.begin(), history.end(),
                         [&](const FilerHistoryEntry& e) { return e.path == goneRoot; }));
}

void TestFiler::homeSwitchesToOwnPeer()
{
    Filer* filer = f->newFiler();
    RigPeer* other = f->rig->addPeer(QStringLiteral("other"));
    filer->setPeer(other);
    // "%home" always binds the own peer, whatever peer the Filer had.
    filer->gotoPath(QStringLiteral("%home"));
    QCOMPARE(filer->peer(), static_cast<IPeer*>(f->rig->ownPeer()));
}

void TestFiler::crumbZeroGoesToFirstPart()
{
    Filer* filer = f->newFiler();
    RigPeer* peer = f->rig->addPeer(QStringLiteral("crumbs"));
    const QString root = f->rig->root(peer);
    FilerFixture::makeDirs(root, { QStringLiteral("one/two") });
    filer->setPeer(peer);
    QVERIFY(go(filer, root + QStringLiteral("/one/two")));
    // For root/one/two the list starts with the filesystem's first part and ends with "two", so it
    // holds at least three parts.
    const QStringList parts = filer->pathList();
    QVERIFY(parts.size() >= 3);
    QCOMPARE(parts.last(), QStringLiteral("two"));
    // Index size - 2 is the crumb just before the last: for parts [..., "one", "two"] it points to
    // "one".
    filer->onBreadCrumpClicked(parts.size() - 2);
    QCOMPARE(filer->path(), root + QStringLiteral("/one"));
    // Crumb 0 cuts the list to its first part, and the path becomes "/".
    filer->onBreadCrumpClicked(0);
    QCOMPARE(filer->pathList(), QStringList{ parts.first() });
    QCOMPARE(filer->path(), QStringLiteral("/"));
}

// A model that answers success for a path it then cannot find: the Filer
// asks once more and then gives up, instead of the two calling each other.
void TestFiler::resolveLoopEnds()
{
    // The peer's link is down, so every answer comes from the test's emits, and "/nowhere" never
    // exists in the model.
    RigPeer* peer = f->rig->addPeer(QStringLiteral("liar"), 0, IPeer::LinkDown);
    Filer* filer = f->newFiler();
    filer->setPeer(peer);
    VfsModel* model = FilerFixture::modelOf(peer);
    const QString path = f->rig->root(peer) + QStringLiteral("/nowhere");
    filer->gotoPath(path);
    QCOMPARE(filer->pendingPath(), path);
    QSignalSpy failed(filer, &Filer::pathResolveFailed);
    QSignalSpy resolved(filer, &Filer::pathResolved);

    // The first success for a path the Filer then cannot find makes it ask the model again: no
    // failure yet, and the path stays pending.
    emit model->pathResolved(0, path);
    QTest::qWait(30);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(filer->pendingPath(), path); // asked again

    // The second success for the same missing path makes the Filer give up with one
    // pathResolveFailed and clear the pending path.
    emit model->pathResolved(0, path);
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(filer->pendingPath().isEmpty());

    // With nothing pending, a third answer is ignored: no second failure and no success.
    emit model->pathResolved(0, path);
    QTest::qWait(30);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(resolved.count(), 0);
}

// Two ways of leaving a folder, binding another peer or deleting the Filer, must both give its use
// back.
void TestFiler::usesReturnToModelTheyCameFrom_data()
{
    QTest::addColumn<bool>("closeFiler");
    QTest::newRow("peer changes") << false;
    QTest::newRow("filer closes") << true;
}

void TestFiler::usesReturnToModelTheyCameFrom()
{
    QFETCH(bool, closeFiler);
    RigPeer* a = f->rig->addPeer(QStringLiteral("A"));
    RigPeer* b = f->rig->addPeer(QStringLiteral("B"));
    const QString dir = f->rig->root(a) + QStringLiteral("/folder");
    Filer* filer = f->newFiler();
    filer->setPeer(a);
    QVERIFY(go(filer, f->rig->root(a)));
    VfsModel* modelA = FilerFixture::modelOf(a);
    // "folder" comes from the rig's tree; once the root is listed the model knows it, and its use
    // count can be read.
    QTRY_VERIFY(modelA->indexForPath(dir).isValid());
    // The count is read instead of assumed to be zero, so only the Filer's own use is measured.
    const int before = modelA->useCount(dir);
    QVERIFY(go(filer, dir));
    // Entering the folder takes one use on it and gives back the use on the root left behind.
    QCOMPARE(modelA->useCount(dir), before + 1);
    QCOMPARE(modelA->useCount(f->rig->root(a)), 0);

    if (closeFiler) {
        // Deleting the Filer must release its use on model A.
        delete filer;
    } else {
        // After the switch the Filer's retained path is on peer B, so nothing of A is still held.
        filer->setPeer(b);
        QVERIFY(go(filer, f->rig->root(b)));
        QVERIFY(filer->retainedPath() == f->rig->root(b));
    }
    QCOMPARE(modelA->useCount(dir), before);
}

void TestFiler::gestures_data()
{
    // Each row is the offset from the right-button press to its release, and the outcome the Filer
    // must show.
    QTest::addColumn<QPoint>("drag");
    QTest::addColumn<QString>("outcome");
    // Both left drags go 60 to the left; 10 of vertical drift still counts as back, 35 cancels the
    // gesture.
    QTest::newRow("left, 10 drift") << QPoint(-60, 10) << "back";
    QTest::newRow("left, 35 drift") << QPoint(-60, 35) << "none";
    QTest::newRow("down") << QPoint(0, 60) << "nodeview";
    QTest::newRow("up") << QPoint(0, -60) << "up";
    QTest::newRow("right") << QPoint(60, 0) << "none";
    // A move of (8, 7) is small enough to count as a click, so it asks for the context menu
    // instead of making a gesture.
    QTest::newRow("within 15") << QPoint(8, 7) << "menu";
}

void TestFiler::gestures()
{
    QFETCH(QPoint, drag);
    QFETCH(QString, outcome);
    // The down gesture triggers whatever action SharedActions::showNodeView points to, so a local
    // action is put there and spied on.
    QAction nodeView;
    SharedActions::showNodeView = &nodeView;
    QSignalSpy nodeViewSpy(&nodeView, &QAction::triggered);

    Filer* filer = f->newFiler();
    RigPeer* peer = f->rig->addPeer(QStringLiteral("gestures"));
    const QString root = f->rig->root(peer);
    FilerFixture::makeDirs(root, { QStringLiteral("a/b"), QStringLiteral("c") });
    filer->setPeer(peer);
    // Visiting a/b and then c gives Back a target, a/b, and Up a target, root, that differ from
    // where the Filer is.
    QVERIFY(go(filer, root + QStringLiteral("/a/b")));
    QVERIFY(go(filer, root + QStringLiteral("/c")));
    // The pane must be shown and exposed so the synthetic mouse events reach the viewport.
    f->pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(f->pane.get()));
    QSignalSpy menu(filer, &Filer::contextMenuRequested);

    QWidget* viewport = filer->currentView()->viewport();
    const QPoint start(100, 100);
    QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, start);
    QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, start + drag);

    // back ends at a/b, up at root, and every other outcome leaves the Filer at c.
    const QString expectedPath = outcome == QLatin1String("back") ? root + QStringLiteral("/a/b")
                                 : outcome == QLatin1String("up") ? root
                                                                  : root + QStringLiteral("/c");
    QCOMPARE(filer->path(), expectedPath);
    QCOMPARE(nodeViewSpy.count(), outcome == QLatin1String("nodeview") ? 1 : 0);
    QCOMPARE(menu.count(), outcome == QLatin1String("menu") ? 1 : 0);
    // The global points to a local action, so it is cleared before the action goes out of scope.
    SharedActions::showNodeView = nullptr;
}

void TestFiler::controlWheelZoomsOnlyOnFilesPage()
{
    Filer* filer = f->newFiler();
    RigPeer* peer = f->rig->addPeer(QStringLiteral("wheel"));
    filer->setPeer(peer);
    QVERIFY(go(filer, f->rig->root(peer)));
    filer->setViewMode(Filer::ViewIcons);
    // The hub's active Filer must be this one, as the viewModeOnlyInActiveFiler test shows that
    // only the active Filer's view changes apply.
    QCOMPARE(f->hub->activeFiler(), filer);
    QWidget* viewport = filer->iconView()->viewport();
    auto wheel = [&](QWidget* target) {
        // An angle delta of (0, 120) with Control is a single notch of a zoom wheel.
        QWheelEvent event(QPointF(50, 50), viewport->mapToGlobal(QPoint(50, 50)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    // One notch in the icon viewport raises the icon step from 4 to 5.
    QCOMPARE(filer->iconView()->iconStep(), 4);
    wheel(viewport);
    QCOMPARE(filer->iconView()->iconStep(), 5);

    // Once the peer page is shown, the same notch over the hidden icon viewport must not zoom.
    filer->showPeerView();
    wheel(viewport);
    QCOMPARE(filer->iconView()->iconStep(), 5);
    // Over the peer page the wheel is the page's own.
    wheel(filer->peerViewPage());
    QCOMPARE(filer->iconView()->iconStep(), 5);
}

void TestFiler::viewModeOnlyInActiveFiler()
{
    Filer* first = f->newFiler();
    Filer* second = f->newFiler();
    // The Filer made last is the active one.
    QCOMPARE(f->hub->activeFiler(), second);
    // View changes asked of an inactive Filer are ignored, so the first stays in columns.
    first->viewAsList();
    QCOMPARE(first->viewMode(), int(Filer::ViewColumns));
    second->viewAsList();
    QCOMPARE(second->viewMode(), int(Filer::ViewList));
    // List mode shows only the name column; column mode adds access, size and modification time.
    QCOMPARE(second->visibleColumns(), QList<int>{ VfsModel::NameColumn });
    second->viewAsColumns();
    QCOMPARE(second->visibleColumns(), (QList<int>{ VfsModel::NameColumn, VfsModel::AccessColumn,
                                                     VfsModel::SizeColumn, VfsModel::MTimeStringColumn }));
    second->viewAsIcons();
    QCOMPARE(second->currentView(), static_cast<QAbstractItemView*>(second->iconView()));
    // In icon mode the icon view is current and the tree view is hidden.
    QVERIFY(second->treeView()->isHidden());
}

void TestFiler::closingTabFilerSendsNoAboutToClose()
{
    Filer* filer = f->newFiler();
    // A Filer closed while it lives in a tab must not announce aboutToClose.
    QSignalSpy closing(filer, &Filer::aboutToClose);
    filer->close();
    QCOMPARE(closing.count(), 0);
}

// The pages' signals are wired to the Filer: a machine chosen in the list
// binds it, a path clicked on the peer page opens it.
void TestFiler::pageSignalsReachFiler()
{
    Filer* filer = f->newFiler();
    RigPeer* peer = f->rig->addPeer(QStringLiteral("chosen"));
    QObject* list = filer->machineListPage()->rootObject();
    QVERIFY(list);
    // The QML signal's parameter may be declared as IPeer* or QObject*, so both signatures are
    // tried; || stops after the first that exists.
    QVERIFY(QMetaObject::invokeMethod(list, "peerSelected", Q_ARG(IPeer*, peer))
            || QMetaObject::invokeMethod(list, "peerSelected", Q_ARG(QObject*, peer)));
    QCOMPARE(filer->peer(), static_cast<IPeer*>(peer));
    // Choosing a machine binds it and shows its peer page, and the page's "peer" property is the
    // same peer object.
    QCOMPARE(filer->pages()->currentWidget(), static_cast<QWidget*>(filer->peerViewPage()));
    QCOMPARE(filer->peerViewPage()->rootObject()->property("peer").value<QObject*>(), static_cast<QObject*>(peer));

    QVERIFY(QMetaObject::invokeMethod(filer->peerViewPage()->rootObject(), "pathClicked",
                                      Q_ARG(QString, f->rig->root(peer))));
    // A path clicked on the peer page is resolved like any other path, so it is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(filer->path(), f->rig->root(peer), 15000);

    QObject* bar = filer->topNavigation()->rootObject();
    QVERIFY(QMetaObject::invokeMethod(bar, "upClicked"));
    // Up from the peer's root goes to the root's parent directory, as QFileInfo::path computes it.
    QCOMPARE(filer->path(), QFileInfo(f->rig->root(peer)).path());
    // The bar's machine-list button shows the list page, with "%machinelist" as the path.
    QVERIFY(QMetaObject::invokeMethod(bar, "machineListClicked"));
    QCOMPARE(filer->path(), QStringLiteral("%machinelist"));
    QCOMPARE(filer->pages()->currentWidget(), static_cast<QWidget*>(filer->machineListPage()));
}

// Remote > Network and a new invitation show the machine list before this
// machine has started, when no Filer has a peer yet.
void TestFiler::machineListOpensWithoutPeer()
{
    Filer* filer = f->newFiler();
    QVERIFY(!filer->peer());
    // The machine list is a page, so it needs no peer and no resolution, and the change is
    // immediate.
    filer->gotoPath(QStringLiteral("%machinelist"));
    QCOMPARE(filer->path(), QStringLiteral("%machinelist"));
    QCOMPARE(filer->pages()->currentWidget(), static_cast<QWidget*>(filer->machineListPage()));
}

// The texts of the bar's crumbs, first to last.
static QStringList crumbTexts(QObject* bar)
{
    // Walks the bar's visual tree. An item named "crumb_N" gives N after the six characters of the
    // prefix, and only visible crumbs count.
    QStringList texts;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        const QString name = item->objectName();
        if (name.startsWith(QLatin1String("crumb_")) && item->isVisible()) {
            const int index = name.mid(6).toInt();
            for (QQuickItem* text : item->findChildren<QQuickItem*>(QStringLiteral("crumbText"))) {
                // The list is padded with empty strings up to the index, so crumbs found out of
                // order land in their place: crumb_2 found first gives ["", "", text].
                while (texts.size() <= index)
                    texts << QString();
                // If a crumb has several "crumbText" children, the last one found sets the text.
                texts[index] = text->property("text").toString();
            }
        }
        for (QQuickItem* child : item->childItems())
            visit(child);
    };
    // Anything that is not a QQuickItem gives an empty list.
    if (auto* root = qobject_cast<QQuickItem*>(bar))
        visit(root);
    return texts;
}

static QStringList listProperty(QObject* object, const char* name)
{
    QVariant value = object->property(name);
    // A list from QML can come wrapped in a QJSValue, which must be turned into a plain variant
    // before toStringList can read it.
    if (value.userType() == qMetaTypeId<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    return value.toStringList();
}

// A Filer made in a shown pane narrower than the bar's one row: the bar
// grows by the path's row while the Filer is first laid out, and its scene
// takes the grown size (it kept the one-row height, the path left out,
// until the pane was made wider and narrow again).
void TestFiler::narrowFilerShowsPathRowFromStart()
{
    // 400 pixels is narrower than the bar needs for a single row, so the bar has to grow by the
    // path's row.
    f->pane->resize(400, 600);
    f->pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(f->pane.get()));
    Filer* filer = f->newFiler();
    RigPeer* peer = f->rig->addPeer(QStringLiteral("bar"));
    filer->setPeer(peer);
    QVERIFY(go(filer, f->rig->root(peer)));
    QQuickWidget* host = filer->topNavigation();
    auto* bar = qobject_cast<QQuickItem*>(host->rootObject());
    QVERIFY(bar);
    auto* navigation = bar->findChild<QQuickItem*>(QStringLiteral("navigation"));
    auto* pathArea = bar->findChild<QQuickItem*>(QStringLiteral("pathArea"));
    QVERIFY(navigation && pathArea);
    // Waits until the Filer is shown and the navigation item has switched to its narrow layout.
    QTRY_VERIFY(filer->isVisible() && navigation->property("narrow").toBool());
    // The host takes the bar's height once the bar's scene has laid it out.
    QTRY_VERIFY(qreal(host->height()) == bar->property("implicitHeight").toReal()
                && host->quickWindow()->size() == host->size());
    // The path area's rectangle, mapped to scene coordinates, must have height and lie inside the
    // host widget. If the scene had kept the one-row height, the path row would lie outside it.
    const QRectF path = pathArea->mapRectToScene(QRectF(0, 0, pathArea->width(), pathArea->height()));
    QVERIFY(pathArea->isVisible() && path.height() > 0);
    QVERIFY(QRectF(QPointF(), QSizeF(host->size())).contains(path));
    // The crumbs must also be filled in, not just laid out.
    QTRY_VERIFY(!crumbTexts(bar).isEmpty());
}

// The bar's item of this name, however deep.
static QQuickItem* barItem(QQuickItem* item, const QString& name)
{
    // Depth-first search over visual children, the item itself included; the first match wins.
    // childItems follows the visual tree, which findChild over QObject children may not reach.
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = barItem(child, name))
            return found;
    }
    return nullptr;
}

// In a narrow pane, a deep path whose last folder has a long name: the bar
// shows the path's end, the last folder's crumb whole inside it, a mark
// beside it for the crumbs scrolled out at the start, and the whole path
// in its tooltip.
void TestFiler::longPathShowsItsEndWholeInTooltip()
{
    f->pane->resize(400, 600);
    f->pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(f->pane.get()));
    Filer* filer = f->newFiler();
    RigPeer* peer = f->rig->addPeer(QStringLiteral("long"));
    const QString root = f->rig->root(peer);
    // Four levels deep, the last with a long name containing spaces.
    const QString deep = QStringLiteral("Archiv/2026/Projekte/Kundenprojekt Nordstadt – Sanierung der "
                                        "Wohnanlage am Lindenweg mit Tiefgarage (Bauabschnitt 3)");
    FilerFixture::makeDirs(root, { deep });
    filer->setPeer(peer);
    QVERIFY(go(filer, root + QLatin1Char('/') + deep));
    QTRY_VERIFY(filer->isVisible());

    auto* bar = qobject_cast<QQuickItem*>(filer->topNavigation()->rootObject());
    QVERIFY(bar);
    QQuickItem* crumbs = barItem(bar, QStringLiteral("crumbs"));
    QVERIFY(crumbs);
    const int lastIndex = filer->pathList().size() - 1;
    // The last crumb's index is pathList's size - 1; the crumb may be created only after the bar's
    // model updates, so it is waited for.
    QTRY_VERIFY(barItem(bar, QStringLiteral("crumb_%1").arg(lastIndex)));
    QQuickItem* last = barItem(bar, QStringLiteral("crumb_%1").arg(lastIndex));
    // Maps an item's rectangle into the crumbs area, so its edges can be compared with that area's
    // width.
    auto shownOf = [&](QQuickItem* item) {
        return item->mapRectToItem(crumbs, QRectF(0, 0, item->width(), item->height()));
    };
    // The last crumb must lie wholly inside the crumbs area; half a pixel is allowed for rounding.
    QTRY_VERIFY(shownOf(last).left() >= -0.5 && shownOf(last).right() <= crumbs->width() + 0.5);
    QQuickItem* mark = barItem(bar, QStringLiteral("crumbsHiddenStart"));
    QVERIFY2(mark, "no mark for the crumbs scrolled out");
    QTRY_VERIFY(mark->isVisible());
    // The mark sits left of the last crumb and does not overlap it.
    QVERIFY(shownOf(mark).right() <= shownOf(last).left() + 0.5);
    QObject* pathTip = bar->findChild<QObject*>(QStringLiteral("pathToolTip"));
    QVERIFY2(pathTip, "no tooltip for the path");
    // The tooltip holds the whole path, unshortened.
    QCOMPARE(pathTip->property("text").toString(), root + QLatin1Char('/') + deep);

    // A short path shows whole, without the mark.
    QVERIFY(go(filer, root));
    // The same mark item must hide again once the path fits.
    QTRY_VERIFY(!mark->isVisible());
}

// The bar gets the real parts, the shown names and the full path of each
// place; a crumb and Ctrl+L come back to the Filer.
void TestFiler::breadcrumbBarFollowsFiler()
{
    Filer* filer = f->newFiler();
    RigPeer* peer = f->rig->addPeer(QStringLiteral("bar"));
    const QString root = f->rig->root(peer);
    FilerFixture::makeDirs(root, { QStringLiteral("one/two") });
    filer->setPeer(peer);
    QVERIFY(go(filer, root + QStringLiteral("/one/two")));
    QObject* bar = filer->topNavigation()->rootObject();
    QVERIFY(bar);
    QCOMPARE(bar->property("filer").value<QObject*>(), static_cast<QObject*>(filer));
    QCOMPARE(bar->property("peer").value<QObject*>(), static_cast<QObject*>(peer));
    const QStringList parts = filer->pathList();
    QVERIFY(parts.size() >= 3);
    // The bar's parts and shown names must equal the Filer's own lists.
    QCOMPARE(listProperty(bar, "pathList"), parts);
    QCOMPARE(listProperty(bar, "displayPathList"), filer->displayPath());
    QCOMPARE(bar->property("fullPath").toString(), root + QStringLiteral("/one/two"));

    // A crumb clicked in the bar goes through the Filer: the path, fullPath and pathList all drop
    // the last part.
    QVERIFY(QMetaObject::invokeMethod(bar, "indexClicked", Q_ARG(int, parts.size() - 2)));
    QTRY_COMPARE(filer->path(), root + QStringLiteral("/one"));
    QCOMPARE(bar->property("fullPath").toString(), root + QStringLiteral("/one"));
    QCOMPARE(listProperty(bar, "pathList"), parts.mid(0, parts.size() - 1));

    // The old-style SIGNAL macro is used because the bar's signal is known only by name from QML.
    QSignalSpy editing(bar, SIGNAL(pathEditActivated()));
    auto* editPath = filer->findChild<QAction*>(QStringLiteral("editPathAction"));
    QVERIFY(editPath);
    QCOMPARE(editPath->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
    // Ctrl+L emits the bar's pathEditActivated once and switches the bar to the path field;
    // closing the field returns it to the files page.
    editPath->trigger();
    QCOMPARE(editing.count(), 1);
    QTRY_COMPARE(bar->property("page").toString(), QStringLiteral("pathedit"));
    QVERIFY(QMetaObject::invokeMethod(bar->findChild<QObject*>(QStringLiteral("pathField")), "closed"));
    QTRY_COMPARE(bar->property("page").toString(), QStringLiteral("files"));
    // Back on the files page the crumbs are those of root/one, one fewer than the parts of
    // root/one/two.
    QTRY_COMPARE(crumbTexts(bar).size(), parts.size() - 1);

    // A page that is no folder: its own name, and no folder's crumbs.
    filer->showPeerView();
    QTRY_COMPARE(bar->property("page").toString(), QStringLiteral("peerview"));
    // The peer page shows one crumb with the peer's name, the one given to addPeer.
    QTRY_COMPARE(crumbTexts(bar), QStringList{ QStringLiteral("bar") });
    filer->showMachineList();
    QTRY_COMPARE(bar->property("page").toString(), QStringLiteral("machinelist"));
    // The machine list shows its translated place name as its only crumb.
    QTRY_COMPARE(crumbTexts(bar), QStringList{ qtTrId("place-network") });
    // Ctrl+L there too: the field, empty, and back to the page.
    QObject* field = bar->findChild<QObject*>(QStringLiteral("pathField"));
    QVERIFY(field);
    editPath->trigger();
    QTRY_COMPARE(bar->property("page").toString(), QStringLiteral("pathedit"));
    // Opened on a page that is no folder, the field starts empty, and closing it returns to that
    // page, not to the files.
    QCOMPARE(field->property("text").toString(), QString());
    QVERIFY(QMetaObject::invokeMethod(field, "closed"));
    QTRY_COMPARE(bar->property("page").toString(), QStringLiteral("machinelist"));
    filer->showFilesView();
    // Going back to files brings back the folder's crumbs.
    QTRY_COMPARE(crumbTexts(bar).size(), parts.size() - 1);
}

// The peer page's "edit" of a share opens that share's window; a share
// that has gone meanwhile opens nothing.
void TestFiler::peerPageEditsStoredShare()
{
    Filer* filer = f->newFiler();
    RigPeer* peer = f->rig->addPeer(QStringLiteral("friend"));
    // The peer is stored in the rig first, and the ACL below is stored in the database under its
    // uuid.
    f->rig->storePeer(peer->uuid());
    filer->setPeer(peer);
    PeerAclDto stored;
    stored.uuid = QUuid::createUuid().toString();
    stored.name = QStringLiteral("photos");
    stored.selector = f->rig->root(peer);
    stored.flags = 1;
    stored.timestamp = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
    QVERIFY(f->rig->database()->putAcl(peer->uuid(), stored));
    QObject* page = filer->peerViewPage()->rootObject();
    QVERIFY(page);

    // An ACL uuid that was never stored must open no dialog.
    QVERIFY(QMetaObject::invokeMethod(page, "editPeerAclClicked", Q_ARG(QString, peer->uuid()),
                                      Q_ARG(QString, QUuid::createUuid().toString())));
    QVERIFY(!filer->findChild<ShareWithDialog*>());

    // The stored uuid opens a ShareWithDialog as a child of the Filer, with the peer's uuid and an
    // ACL equal to the stored one.
    QVERIFY(QMetaObject::invokeMethod(page, "editPeerAclClicked", Q_ARG(QString, peer->uuid()),
                                      Q_ARG(QString, stored.uuid)));
    auto* dialog = filer->findChild<ShareWithDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->peerUuid(), peer->uuid());
    QCOMPARE(dialog->acl(), stored);
    // The dialog is deleted so it does not outlive the test as a child of the Filer.
    delete dialog;
}

QTEST_MAIN(TestFiler)
#include "tst_filer.moc"
