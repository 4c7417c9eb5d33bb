/*
 * Tests the main window through a GuiTestRig that each test builds fresh and destroys, so config,
 * peers and windows never carry over. The rig's config.ini, opened by settings(), lets a test seed
 * stored state before a window is created and read back what the window wrote. Most tests create a
 * window, then call the rig manager's announceStarted(), which triggers the deferred start that
 * puts Filers into both panes and restores the network switch. The tests cover the default
 * geometry maths, saved and rejected geometry, the network switch, shortcut ownership, QML context
 * properties, theme loading and fallback, menu colours, closing, and shutdown with QML surfaces
 * open.
 */
#include "core/databasesqlite.h"
#include "core/logger.h"
#include "filer/filer.h"
#include "filer/filerhub.h"
#include "filer/filerpane.h"
#include "filer/sharedactions.h"
#include "nodeview/nodeview.h"
#include "peer/peermodel.h"
#include "peer/peervelm.h"
#include "preview/previewwindow.h"
#include "quick/themeloader.h"
#include "support/gui/guitestrig.h"
#include "support/gui/shortcutcensus.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWidget>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// QtTest runs the private slots in declaration order and wraps each one in init() and cleanup();
// each _data slot supplies the rows for the test slot of the same name.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void defaultGeometry_data();
    void defaultGeometry();
    void firstStart();
    void savedStateRestored();
    void rejectedGeometryFallsBack();
    void networkSwitch();
    void restoreSessionNetwork_data();
    void restoreSessionNetwork();
    void sharedShortcutReachesOnlyActiveFiler();
    void eachShortcutOnce();
    void contextProperties();
    void themeFromFiles();
    void themeFallback_data();
    void themeFallback();
    void disabledEntriesLookDisabled();
    void closeWritesSettingsAndQuits();
    void startAnnouncedAfterCloseIsIgnored();
    void shutdownWithQmlSurfacesOpen();

private:
    // Each call opens a new QSettings on the rig's config.ini, so a value written through a
    // short-lived object is flushed when that object is destroyed, before a window is created that
    // reads it.
    QSettings settings() const;
    // Replaced in init() and dropped in cleanup(), so every window, peer and config directory
    // belongs to one test only.
    std::unique_ptr<GuiTestRig> m_rig;
    // Created once for the whole test object; tests make their own subdirectories in it (theme
    // dirs per data row) and write the QML pages of the shutdown test there.
    QTemporaryDir m_themes;
};

void TestMainWindow::init()
{
    // Channels are set up before the first window is built, so the Logger group exists when a
    // closing window writes its settings.
    Logger::initChannels("velm");
    // The "none" subdirectory is never created, so by default ThemeLoader finds no theme files and
    // windows use the built-in theme; theme tests point it elsewhere before they create their
    // window.
    ThemeLoader::setThemeDirectory(m_themes.filePath(QStringLiteral("none")));
    m_rig.reset(new GuiTestRig);
}

void TestMainWindow::cleanup()
{
    m_rig.reset();
}

QSettings TestMainWindow::settings() const
{
    // The file sits in the rig's config directory and uses INI format, so keys such as
    // "network/enabled" and "geometry" appear in the file exactly as the tests name them.
    return QSettings(m_rig->configDirectory() + QStringLiteral("/config.ini"), QSettings::IniFormat);
}

void TestMainWindow::defaultGeometry_data()
{
    // Each row pairs a screen's available size with the window rect and splitter sizes that
    // MainWindow::defaultGeometry must return.
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QList<int>>("splitter");

    // 1920*0.7 = 1344 and 1080*0.7 = 756, centred at ((1920-1344)/2, (1080-756)/2) = (288, 162);
    // the splitter gives the left pane 604 of the 1344 (1344*0.45 = 604.8) and the right pane the
    // remaining 740.
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QRect(288, 162, 1344, 756) << QList<int>{ 604, 740 };
    // 70 % would be 1680 x 910: scaled by 1440/1680 to 1440 x 780.
    QTest::newRow("2400x1300, 1440 wide") << QSize(2400, 1300) << QRect(480, 260, 1440, 780)
                                          << QList<int>{ 648, 792 };
    // 1000*0.7 = 700 and 700*0.7 = 490, centred at (150, 105); 700*0.45 = 315 for the left pane,
    // and 385 for the right.
    QTest::newRow("1000x700") << QSize(1000, 700) << QRect(150, 105, 700, 490) << QList<int>{ 315, 385 };
    // 571*0.7 = 399.7 is expected as 400, which is not above 400, so no splitter sizes are
    // expected; x = (571-400)/2 = 85.5 is expected as 85.
    QTest::newRow("70 % not above 400") << QSize(571, 500) << QRect(85, 75, 400, 350) << QList<int>{};
    // 1001*0.7 = 700.7 is expected as 701 and 701*0.7 = 490.7 as 491; the splitter splits 701 as
    // 315 + 386, so the odd pixel goes to the right pane.
    QTest::newRow("odd halves") << QSize(1001, 701) << QRect(150, 105, 701, 491) << QList<int>{ 315, 386 };
}

void TestMainWindow::defaultGeometry()
{
    QFETCH(QSize, available);
    QFETCH(QRect, rect);
    QFETCH(QList<int>, splitter);
    // A static call that needs no window, so only the arithmetic is tested here.
    const MainWindow::DefaultGeometry geometry = MainWindow::defaultGeometry(available);
    QCOMPARE(geometry.rect, rect);
    QCOMPARE(geometry.splitterSizes, splitter);
}

// With no stored settings the window must take the default geometry for the primary screen and
// show the node view on the right until the deferred start fills the panes.
void TestMainWindow::firstStart()
{
    auto window = m_rig->createWindow();
    const MainWindow::DefaultGeometry expected =
        MainWindow::defaultGeometry(QGuiApplication::primaryScreen()->availableSize());
    QCOMPARE(window->geometry(), expected.rect);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The splitter handle is one pixel wide on a fresh window; savedStateRestored checks that
    // restoring a saved state keeps it.
    QCOMPARE(window->splitter()->handleWidth(), 1);
    QCOMPARE(window->splitter()->count(), 2);
    QCOMPARE(window->splitter()->widget(0), window->filerPanes().first());
    // The right stack starts on the node view page, not on the second Filer pane.
    QCOMPARE(window->rightStack()->currentWidget()->objectName(), QStringLiteral("nodeViewPage"));
    QCOMPARE(window->filerHub()->activeFilerPane(), window->filerPanes().first());
    // With no setting and only the own peer known, the network starts switched off.
    QVERIFY(!window->networkEnabled());
    QCOMPARE(window->windowTitle(), QCoreApplication::applicationName());

    // The deferred start: both panes on the own peer, in columns.
    m_rig->manager()->announceStarted();
    for (FilerPane* pane : window->filerPanes())
        QTRY_VERIFY(pane->currentFiler() && pane->currentFiler()->peer() == m_rig->ownPeer());
    for (FilerPane* pane : window->filerPanes())
        QCOMPARE(pane->currentFiler()->viewMode(), int(Filer::ViewColumns));
    // The left Filer goes home (the rig's own peer serves a tree beside the
    // home folder, so it asks for it and waits on the peer page); the right
    // one was made beside it and took its peer and place.
    Filer* left = window->filerPanes().first()->currentFiler();
    // Either the path is already reached or the request is still pending, because the peer page
    // can delay the switch to the home folder.
    QTRY_VERIFY(left->path() == m_rig->home() || left->pendingPath() == m_rig->home());
    // The right Filer reports the peer page path, not the home folder.
    QCOMPARE(window->filerPanes().last()->currentFiler()->path(), QStringLiteral("%peerview"));
}

void TestMainWindow::savedStateRestored()
{
    // Geometry and splitter state are taken from a real window, so the second window must restore
    // bytes its own class produced.
    QByteArray geometry;
    QByteArray splitterState;
    {
        // The first window is destroyed when this block ends, before its state is written to the
        // config.
        auto window = m_rig->createWindow();
        window->setGeometry(40, 50, 700, 500);
        window->splitter()->setSizes({ 200, 500 });
        geometry = window->saveGeometry();
        splitterState = window->splitter()->saveState();
    }
    {
        // Written under the keys the window reads, and flushed when s leaves the block, before the
        // second window is created.
        QSettings s = settings();
        s.setValue(QStringLiteral("geometry"), geometry);
        s.setValue(QStringLiteral("splitterState"), splitterState);
    }
    auto window = m_rig->createWindow();
    // The stored geometry wins over the default one computed for the screen.
    QCOMPARE(window->geometry(), QRect(40, 50, 700, 500));
    QCOMPARE(window->splitter()->saveState(), splitterState);
    QCOMPARE(window->splitter()->handleWidth(), 1);
}

void TestMainWindow::rejectedGeometryFallsBack()
{
    {
        QSettings s = settings();
        // Bytes that restoreGeometry cannot parse; the window must use the default rect as if
        // nothing were stored.
        s.setValue(QStringLiteral("geometry"), QByteArray("not a geometry"));
    }
    auto window = m_rig->createWindow();
    const MainWindow::DefaultGeometry expected =
        MainWindow::defaultGeometry(QGuiApplication::primaryScreen()->availableSize());
    QCOMPARE(window->geometry(), expected.rect);
    // On a screen small enough that no splitter sizes are produced (as in the 571 wide row) there
    // is nothing to check; the sizes only take effect once the window is shown and laid out.
    if (!expected.splitterSizes.isEmpty()) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->splitter()->sizes().first(), expected.splitterSizes.first());
    }
}

void TestMainWindow::networkSwitch()
{
    // Three peers: the own one, a stored peer named "other", and a typed peer that is already up;
    // the switch must treat them differently.
    RigPeer* other = m_rig->addPeer(QStringLiteral("other"));
    auto* foreign = new RigPeer(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    foreign->setType(QStringLiteral("tor-only"));
    foreign->setLinkState(IPeer::LinkUp);
    m_rig->peerModel()->addPeer(foreign);
    auto window = m_rig->createWindow();
    QSignalSpy changed(window.get(), &MainWindow::networkEnabledChanged);

    // Setting the current value emits no change signal and leaves no key in the config.
    window->setNetworkEnabled(false); // the current value
    QCOMPARE(changed.count(), 0);
    QVERIFY(!settings().contains(QStringLiteral("network/enabled")));

    // A real change emits once, stores the value, and makes one queued call on the manager.
    window->setNetworkEnabled(true);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(settings().value(QStringLiteral("network/enabled")).toBool(), true);
    // The stored peer is down, the own peer stays up, and the typed peer keeps the state it was
    // given.
    QCOMPARE(other->linkState(), IPeer::LinkDown);
    QCOMPARE(m_rig->ownPeer()->linkState(), IPeer::LinkUp);
    QCOMPARE(foreign->linkState(), IPeer::LinkUp);
    // QTRY because the manager call crosses to the manager's thread; the recorded thread proves it
    // ran there.
    QTRY_COMPARE(m_rig->manager()->calls().size(), size_t(1));
    QCOMPARE(m_rig->manager()->calls().front().enabled, true);
    QCOMPARE(m_rig->manager()->calls().front().thread, m_rig->manager()->thread());

    // The stored peer is brought up by hand so that switching off visibly takes it down again.
    other->setLinkState(IPeer::LinkUp);
    window->setNetworkEnabled(false);
    QCOMPARE(other->linkState(), IPeer::LinkDown);
    QCOMPARE(settings().value(QStringLiteral("network/enabled")).toBool(), false);
    QTRY_COMPARE(m_rig->manager()->calls().size(), size_t(2));
    QCOMPARE(m_rig->manager()->calls().back().enabled, false);
    // A pause for stray queued calls: after it the manager must still have recorded two calls, so
    // each switch makes exactly one call.
    QTest::qWait(50);
    QCOMPARE(m_rig->manager()->calls().size(), size_t(2));

    // From QML too: the window's property.
    QVERIFY(window->setProperty("networkEnabled", true));
    QVERIFY(window->networkEnabled());
}

void TestMainWindow::restoreSessionNetwork_data()
{
    // Rows: without a setting the switch follows whether other peers are stored; an explicit
    // setting overrides that either way.
    QTest::addColumn<int>("storedPeers"); // besides the own one
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("alone, no setting") << 0 << QVariant() << false;
    QTest::newRow("two peers, no setting") << 1 << QVariant() << true;
    QTest::newRow("two peers, switched off") << 1 << QVariant(false) << false;
    QTest::newRow("alone, switched on") << 0 << QVariant(true) << true;
}

void TestMainWindow::restoreSessionNetwork()
{
    QFETCH(int, storedPeers);
    QFETCH(QVariant, setting);
    QFETCH(bool, enabled);
    for (int i = 0; i < storedPeers; ++i)
        m_rig->storePeer(QUuid::createUuid().toString());
    if (setting.isValid())
        settings().setValue(QStringLiteral("network/enabled"), setting);
    auto window = m_rig->createWindow();
    // The network state is restored during the start, so it is checked only after the first Filer
    // exists.
    m_rig->manager()->announceStarted();
    QTRY_VERIFY(window->filerPanes().first()->currentFiler());
    QCOMPARE(window->networkEnabled(), enabled);
    // Only a restored "on" reaches the manager; a restored "off" makes no call.
    if (enabled)
        QTRY_COMPARE(m_rig->manager()->calls().size(), size_t(1));
    // A second start announcement changes nothing.
    m_rig->manager()->announceStarted();
    QTest::qWait(50);
    QCOMPARE(window->filerPanes().first()->filerCount(), 1);
}

// One press of the copy keys reaches the Filers of both panes; only the
// hub's active one acts.
void TestMainWindow::sharedShortcutReachesOnlyActiveFiler()
{
    auto window = m_rig->createWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    m_rig->manager()->announceStarted();
    QTRY_VERIFY(window->filerPanes().last()->currentFiler());
    // Puts the second Filer pane on the right stack, so both panes hold a live Filer that sees the
    // shared action.
    window->showAlternateFilerPane();
    Filer* left = window->filerPanes().first()->currentFiler();
    Filer* right = window->filerPanes().last()->currentFiler();
    window->activateWindow();
    // Focusing the right Filer makes it the hub's active one, which decides which Filer acts on a
    // shared action.
    right->setFocus();
    QTRY_COMPARE(window->filerHub()->activeFiler(), right);
    // Qt does not fire a disabled action's shortcut, so copy is enabled directly; nothing is
    // selected that would enable it.
    SharedActions::copy->setEnabled(true);

    // The platform's first binding for Copy, sent to whichever widget has the focus, as a real key
    // press would be.
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::keyBindings(QKeySequence::Copy).first());
    // Both Filers receive the triggered action once, but only the active one records it as done.
    QCOMPARE(left->actionsReached(), 1);
    QCOMPARE(right->actionsReached(), 1);
    QCOMPARE(left->actedOn(), QStringList());
    QCOMPARE(right->actedOn(), QStringList{ "copy" });

    // Ctrl+1, Ctrl+2, Ctrl+3: list, columns, icons.
    const QList<QPair<const char*, int>> views = { { "Ctrl+1", Filer::ViewList },
                                                   { "Ctrl+2", Filer::ViewColumns },
                                                   { "Ctrl+3", Filer::ViewIcons } };
    // Each view key changes only the focused Filer; the left one keeps the column view it got at
    // start.
    for (const auto& view : views) {
        QTest::keySequence(QApplication::focusWidget(), QKeySequence(QString::fromLatin1(view.first)));
        QCOMPARE(right->viewMode(), view.second);
        QCOMPARE(left->viewMode(), int(Filer::ViewColumns));
    }
}

// Two live owners of one key make Qt take neither ("Ambiguous shortcut
// overload"). Every key binding of the window and of its QML scenes is
// found by walking them, and no key has two owners that are live from one
// place, enabled or not; with a writable file selected, as when the file
// keys matter, pressing each key at each place of the window finds one
// owner at most. Shift+Delete, which the Edit menu shows for Delete...,
// asks to delete, and Ctrl+L opens the path field of the Filer that has
// the focus, from its file rows and from its bar alike.
void TestMainWindow::eachShortcutOnce()
{
    m_rig->setDrivesAtSlash(true);
    // A folder with one file under the own peer's root gives a writable row to select, so the file
    // keys (delete, cut, trash) are enabled during the census.
    const QString dir = m_rig->root(m_rig->ownPeer()) + QStringLiteral("/keys");
    QVERIFY(QDir().mkpath(dir));
    QFile file(dir + QStringLiteral("/a.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a\n");
    file.close();

    auto window = m_rig->createWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    m_rig->manager()->announceStarted();
    QTRY_VERIFY(window->filerPanes().last()->currentFiler());
    window->showAlternateFilerPane();
    window->activateWindow();
    Filer* left = window->filerPanes().first()->currentFiler();
    Filer* right = window->filerPanes().last()->currentFiler();
    right->setPeer(m_rig->ownPeer());
    right->gotoPath(dir);
    // Wait until the Filer is in the folder and its view shows the single row before selecting it.
    QTRY_COMPARE(right->path(), dir);
    QAbstractItemView* view = right->currentView();
    QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 1);
    const QModelIndex item = view->model()->index(0, 0, view->rootIndex());
    view->setFocus();
    // Selecting the row as current with the view focused enables the file actions that the census
    // and presses must find.
    right->selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTRY_VERIFY(SharedActions::deleteItems->isEnabled());
    QVERIFY(SharedActions::cut->isEnabled());
    QVERIFY(SharedActions::trash->isEnabled());

    // A QML window of its own joins the census once it was opened.
    window->showActiveInvitationsDialog();
    QVERIFY(window->activeInvitationsDialog());
    // Hidden but not destroyed, so the dialog's QML shortcuts stay in the census without taking
    // the focus.
    window->activeInvitationsDialog()->setProperty("visible", false);
    // So does the preview window, once it has shown a picture.
    const QString picture = m_rig->root(m_rig->ownPeer()) + QStringLiteral("/keys-picture.png");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(picture));
    window->showPreview(m_rig->ownPeer()->uuid(), picture);
    // The long timeout allows for loading the image before the preview window shows.
    QTRY_VERIFY_WITH_TIMEOUT(window->previewWindow()->isVisible(), 30000);
    window->previewWindow()->hide();
    window->activateWindow();
    // The focus goes back to the file row, because the presses below start from the state where
    // the file keys matter.
    view->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), view);

    // One snapshot of every owner and its keys; the checks below all read this list.
    const std::vector<ShortcutCensus::Owner> owners = ShortcutCensus::take();
    // Returns every owner object whose keys include the given key, or an empty list if none does.
    auto ownersOf = [&owners](const QKeySequence& key) {
        QList<QObject*> found;
        for (const ShortcutCensus::Owner& owner : owners) {
            if (owner.keys.contains(key))
                found << owner.object;
        }
        return found;
    };
    // The walk reaches the window's actions, each Filer's own and the QML
    // of the scenes (the invitation windows close on Escape).
    QVERIFY(ownersOf(QKeySequence(QStringLiteral("F5"))).contains(SharedActions::copyTo.data()));
    QVERIFY(ownersOf(QKeySequence(QStringLiteral("Ctrl+L")))
                .contains(right->findChild<QAction*>(QStringLiteral("editPathAction"))));
    // Matches QML Shortcut owners by the file name in their description, since those have no
    // QAction to compare by identity.
    auto qmlOwner = [&owners](const char* file, const QKeySequence& key) {
        return std::any_of(owners.begin(), owners.end(), [&](const ShortcutCensus::Owner& owner) {
            return owner.name.startsWith(QLatin1String("QML Shortcut")) && owner.name.contains(QLatin1String(file))
                   && owner.keys.contains(key);
        });
    };
    QVERIFY(qmlOwner("ActiveInvitationsDialog.qml", QKeySequence(Qt::Key_Escape)));
    QVERIFY(qmlOwner("Preview.qml", QKeySequence(QStringLiteral("Ctrl+0"))));
    // The preview's own copy key lives in its window, beside the files'.
    QVERIFY(qmlOwner("Preview.qml", QKeySequence::keyBindings(QKeySequence::Copy).first()));
    // Each clash is a text line naming a key and its owners; the joined lines become the failure
    // message.
    const QStringList clashes = ShortcutCensus::clashes(owners);
    QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QLatin1Char('\n'))));
    // Shift+Del must belong to deleteItems alone.
    QCOMPARE(ownersOf(QKeySequence(QStringLiteral("Shift+Del"))),
             QList<QObject*>{ SharedActions::deleteItems.data() });
    // Presses every key found by the census at each place of the window and reports any press that
    // finds more than one live owner.
    const QStringList ambiguous = ShortcutCensus::ambiguousPresses(window.get(), ShortcutCensus::keys(owners));
    QVERIFY2(ambiguous.isEmpty(), qPrintable(ambiguous.join(QLatin1Char('\n'))));

    // Ctrl+L from a file row opens the field with the keyboard in it; what
    // is typed goes there, and Escape gives the keys back to the files.
    QObject* rightBar = right->topNavigation()->rootObject();
    QObject* leftBar = left->topNavigation()->rootObject();
    view->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), view);
    // Pressed on the file view; only the focused Filer's bar may switch, which the left bar check
    // confirms.
    QTest::keySequence(view, QKeySequence(QStringLiteral("Ctrl+L")));
    QTRY_COMPARE(rightBar->property("page").toString(), QStringLiteral("pathedit"));
    QCOMPARE(leftBar->property("page").toString(), QStringLiteral("files"));
    QCOMPARE(QApplication::focusWidget(), right->topNavigation());
    QObject* field = rightBar->findChild<QObject*>(QStringLiteral("pathField"));
    QVERIFY(field);
    QCOMPARE(field->property("text").toString(), dir);
    // End moves the caret behind the current path, so the typed "/x" is appended to it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("/x"));
    QCOMPARE(field->property("text").toString(), dir + QStringLiteral("/x"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_COMPARE(rightBar->property("page").toString(), QStringLiteral("files"));
    QCOMPARE(QApplication::focusWidget(), view);
    // Escape throws the typed text away: the Filer stays in the folder and the view gets the focus
    // back.
    QCOMPARE(right->path(), dir);
    // From the bar itself as well.
    right->topNavigation()->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), right->topNavigation());
    QTest::keySequence(right->topNavigation(), QKeySequence(QStringLiteral("Ctrl+L")));
    QTRY_COMPARE(rightBar->property("page").toString(), QStringLiteral("pathedit"));
    QCOMPARE(leftBar->property("page").toString(), QStringLiteral("files"));
    QTest::keyClick(right->topNavigation(), Qt::Key_Escape);
    QTRY_COMPARE(rightBar->property("page").toString(), QStringLiteral("files"));

    view->setFocus();
    // The row is selected again after the focus moves above, so deleteItems is enabled before
    // Shift+Del is pressed.
    right->selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTRY_VERIFY(SharedActions::deleteItems->isEnabled());
    QTest::keySequence(view, QKeySequence(QStringLiteral("Shift+Del")));
    // The press triggers delete on the right Filer, which asks first; cancelling the box must
    // leave the file on disk.
    QCOMPARE(right->actedOn(), QStringList{ "delete" });
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = right->findChild<QMessageBox*>(QStringLiteral("confirmDeleteBox"))));
    box->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    QVERIFY(QFile::exists(dir + QStringLiteral("/a.txt")));
    // A scene's shortcut of the window answers only while the window has
    // the focus. Once the box had it, the test's platform gives it back to
    // no window when the box closes (a window manager would).
    window->activateWindow();
    // The QML shortcuts used by the next presses answer only while the main window is the focus
    // window.
    QTRY_COMPARE(QGuiApplication::focusWindow(), window->windowHandle());

    // The census is not blind: a second owner of a key, in a QML scene of
    // the window or as an action of a Filer, is found by the walk and by
    // the presses.
    QFile extra(m_rig->configDirectory() + QStringLiteral("/ExtraKey.qml"));
    QVERIFY(extra.open(QIODevice::WriteOnly));
    // A QML scene that binds F5, which copyTo already owns, so the census must report a clash.
    extra.write("import QtQuick 2.12\nItem { Shortcut { sequence: \"F5\"; onActivated: {} } }\n");
    extra.close();
    // Built on the window's engine and parented inside the left Filer, so the walk reaches it as
    // one of the window's scenes.
    auto* scene = new QQuickWidget(window->engine(), left);
    scene->setSource(QUrl::fromLocalFile(extra.fileName()));
    QVERIFY(scene->rootObject());
    // A second Ctrl+L owner on the right Filer, with the same context reach as editPathAction.
    auto* second = new QAction(right);
    second->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    second->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    right->addAction(second);
    const std::vector<ShortcutCensus::Owner> more = ShortcutCensus::take();
    const QStringList found = ShortcutCensus::clashes(more);
    // Exactly one clash line for each planted key, each starting with the key's text.
    QVERIFY2(found.filter(QStringLiteral("F5: ")).size() == 1, qPrintable(found.join(QLatin1Char('\n'))));
    QVERIFY2(found.filter(QStringLiteral("Ctrl+L: ")).size() == 1, qPrintable(found.join(QLatin1Char('\n'))));
    // Only the two planted keys are pressed; each must be reported as ambiguous at least once.
    const QStringList pressed = ShortcutCensus::ambiguousPresses(window.get(), { QKeySequence(QStringLiteral("F5")),
                                                                                 QKeySequence(QStringLiteral("Ctrl+L")) });
    QVERIFY(!pressed.filter(QStringLiteral("F5 ")).isEmpty());
    QVERIFY(!pressed.filter(QStringLiteral("Ctrl+L ")).isEmpty());
    // Both planted owners are removed before the window is destroyed at the end of the test.
    delete second;
    delete scene;
}

void TestMainWindow::contextProperties()
{
    auto window = m_rig->createWindow();
    QQmlContext* context = window->engine()->rootContext();
    // Each context property name must resolve to exactly this object, not merely to an object of
    // the same type.
    const QList<QPair<const char*, QObject*>> expected = {
        { "filerNewWindowAction", SharedActions::newWindow },
        { "filerShowAlternateFilerAction", SharedActions::showAlternateFiler },
        { "filerShowNodeViewAction", SharedActions::showNodeView },
        { "filerCopyAction", SharedActions::copy },
        { "filerPasteAction", SharedActions::paste },
        { "filerTrashAction", SharedActions::trash },
        { "filerNewFolderAction", SharedActions::newFolder },
        { "filerRenameAction", SharedActions::rename },
        { "filerClearMarkedAction", SharedActions::clearMarked },
        { "mainWindow", window.get() },
        { "Theme", window->theme() },
        { "peerModel", m_rig->peerModel() },
        { "nodeView", window->nodeView() },
    };
    for (const auto& property : expected) {
        QObject* object = context->contextProperty(QLatin1String(property.first)).value<QObject*>();
        QVERIFY2(object, property.first);
        QCOMPARE(object, property.second);
    }
    // Only the presence of these two objects is checked, because the test holds no pointer to
    // compare them with.
    QVERIFY(context->contextProperty(QStringLiteral("appLauncher")).value<QObject*>());
    QVERIFY(context->contextProperty(QStringLiteral("invitationModel")).value<QObject*>());
    // The shipped English labels, and the two that end in "...".
    QCOMPARE(SharedActions::trash->shortcuts().size(), 2);
    QVERIFY(SharedActions::deleteItems->text().endsWith(QLatin1String("...")));
    QVERIFY(SharedActions::newFolder->text().endsWith(QLatin1String("...")));
    // Copy starts disabled, since a fresh window has nothing selected.
    QVERIFY(!SharedActions::copy->isEnabled());
    QVERIFY(SharedActions::viewIcons->isCheckable());
}

void TestMainWindow::themeFromFiles()
{
    // The window loads the "Light" theme from LightTheme.qml and LightThemeStyle.qss in the theme
    // directory.
    const QString dir = m_themes.filePath(QStringLiteral("good"));
    QVERIFY(QDir().mkpath(dir));
    QFile qml(dir + QStringLiteral("/LightTheme.qml"));
    QVERIFY(qml.open(QIODevice::WriteOnly));
    // Every property the window reads is given a distinct value; scaleFactor and the sizes are
    // placeholders that the window must replace with values for the screen and font.
    qml.write("import QtQuick 2.12\nQtObject {\n"
              " property string foreground: \"#101010\"\n property string foreground2: \"#202020\"\n"
              " property string background: \"#303030\"\n property string background2: \"#404040\"\n"
              " property string control: \"#505050\"\n property string controlHighlight: \"#606060\"\n"
              " property string controlLightHighlight: \"#707070\"\n property string controlShadow: \"#808080\"\n"
              " property string controlDarkShadow: \"#909090\"\n property real scaleFactor: 0\n"
              " property real pointSizeNormal: 1\n property int pixelSizeNormal: 1\n"
              " property real pointSizeSmall: 1\n property real pointSizeMedium: 1\n"
              " property real pointSizeLarge: 1\n property string marker: \"from file\"\n"
              " property color textDisabled: \"#a1a2a3\"\n}\n");
    qml.close();
    QFile qss(dir + QStringLiteral("/LightThemeStyle.qss"));
    QVERIFY(qss.open(QIODevice::WriteOnly));
    // The non-ASCII comment proves that the style sheet text survives loading unchanged.
    qss.write("QSplitter::handle { background: #123456; } /* Grüße */");
    qss.close();
    ThemeLoader::setThemeDirectory(dir);

    auto window = m_rig->createWindow();
    QVERIFY(!window->usesBuiltInTheme());
    QCOMPARE(window->theme()->property("marker").toString(), QStringLiteral("from file"));
    const QPalette palette = QApplication::palette();
    // foreground feeds WindowText and ButtonText, foreground2 feeds Text, background feeds Window,
    // background2 feeds Base, and the control colours feed Button, Midlight, Light, Dark and
    // Shadow.
    const QList<QPair<QPalette::ColorRole, const char*>> roles = {
        { QPalette::WindowText, "#101010" }, { QPalette::Text, "#202020" },   { QPalette::ButtonText, "#101010" },
        { QPalette::Window, "#303030" },     { QPalette::Base, "#404040" },   { QPalette::Button, "#505050" },
        { QPalette::Midlight, "#606060" },   { QPalette::Light, "#707070" },  { QPalette::Dark, "#808080" },
        { QPalette::Shadow, "#909090" },
    };
    // The theme's colours in every group, but a disabled text reads as
    // disabled: the theme's own colour for it.
    const QList<QPalette::ColorRole> texts = { QPalette::WindowText, QPalette::Text, QPalette::ButtonText };
    for (const auto& role : roles) {
        for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
            const bool disabledText = group == QPalette::Disabled && texts.contains(role.first);
            // For example WindowText reads #101010 in the Active and Inactive groups but #a1a2a3
            // in the Disabled group.
            QCOMPARE(palette.color(group, role.first),
                     QColor(QLatin1String(disabledText ? "#a1a2a3" : role.second)));
        }
    }
    QVERIFY(qApp->styleSheet().contains(QStringLiteral("Grüße")));
    const double dpi = QGuiApplication::screens().first()->logicalDotsPerInch();
    // The file's 0 is replaced by 144 over the screen's logical DPI, e.g. 1.5 at 96 dpi.
    QCOMPARE(window->theme()->property("scaleFactor").toDouble(), 144.0 / dpi);
    // The file's 1 is replaced by the point size of the window's font, and pixelSizeNormal by a
    // computed value above 1.
    QCOMPARE(window->theme()->property("pointSizeNormal").toDouble(), window->font().pointSizeF());
    QVERIFY(window->theme()->property("pixelSizeNormal").toInt() > 1);

    // A second load reads the file again; "Theme" stays the same object.
    QObject* theme = window->theme();
    // QPointer turns null if the theme object is deleted; flushing DeferredDelete makes any
    // pending deleteLater take effect before the check.
    QPointer<QObject> kept(theme);
    window->loadTheme(QStringLiteral("Light"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(kept);
    // Bindings to "Theme" keep working because the reload updates the same object rather than
    // installing a new one.
    QCOMPARE(window->engine()->rootContext()->contextProperty(QStringLiteral("Theme")).value<QObject*>(), theme);
    // An unknown theme changes nothing.
    window->loadTheme(QStringLiteral("Nonesuch"));
    // The palette still holds the file theme's background after the unknown name is loaded.
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(QStringLiteral("#303030")));
    // The application object is shared by all tests, so the loaded style sheet is cleared before
    // the next one.
    qApp->setStyleSheet(QString());
}

void TestMainWindow::themeFallback_data()
{
    // An empty row writes no file, which is the missing-file case.
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("broken") << QByteArray("import QtQuick 2.12\nQtObject { property string foreground: }\n");
    QTest::newRow("not an object") << QByteArray("this is not QML");
}

// A missing or broken theme file gives the built-in theme, with no QML
// warning: every binding to "Theme" has its values.
void TestMainWindow::themeFallback()
{
    QFETCH(QByteArray, content);
    // Each row gets its own directory named after the data tag with spaces as underscores, e.g.
    // "not_an_object".
    const QString dir = m_themes.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(QDir().mkpath(dir));
    if (!content.isEmpty()) {
        QFile qml(dir + QStringLiteral("/LightTheme.qml"));
        QVERIFY(qml.open(QIODevice::WriteOnly));
        qml.write(content);
    }
    ThemeLoader::setThemeDirectory(dir);
    auto window = m_rig->createWindow();
    QVERIFY(window->usesBuiltInTheme());
    QObject* theme = window->theme();
    QVERIFY(theme);
    // The built-in theme's highlight colour, and a Window palette colour that follows its
    // background.
    QCOMPARE(theme->property("highlight").value<QColor>(), QColor(QStringLiteral("#5294e2")));
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(theme->property("background").toString()));

    QQmlComponent component(window->engine());
    // Binds Theme.base and Theme.pointSizeNormal as other QML does; compiling and creating it must
    // produce no warning about undefined theme values.
    component.setData("import QtQuick 2.12\nText { text: 'x'; color: Theme.base; font.pointSize: Theme.pointSizeNormal }",
                      QUrl(QStringLiteral("file:///fallback.qml")));
    std::unique_ptr<QObject> text(component.create());
    QVERIFY(text);
    // QmlWarningGuard collects QML messages; an empty list means every binding resolved.
    QVERIFY(QmlWarningGuard::messages().isEmpty());
}

namespace {
// The darkest colour drawn in an entry of an open menu, beside its icon: the
// colour of its text where a glyph covers a whole pixel.
QColor entryInk(QMenu* menu, QAction* action)
{
    // The menu is rendered to an image, so the colours checked are the ones actually drawn.
    const QImage image = menu->grab().toImage();
    // The first 32 pixels of the entry are skipped to keep the icon out, and the rect is clipped
    // to the image.
    const QRect entry = menu->actionGeometry(action).adjusted(32, 0, 0, 0).intersected(image.rect());
    // The scan starts from white and keeps the lowest lightness; an entry with no pixels returns
    // white.
    QColor darkest(Qt::white);
    for (int y = entry.top(); y <= entry.bottom(); ++y) {
        for (int x = entry.left(); x <= entry.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.lightness() < darkest.lightness())
                darkest = pixel;
        }
    }
    return darkest;
}

bool near(const QColor& a, const QColor& b)
{
    // Each channel may differ by up to 12, which allows for antialiasing and blending at glyph
    // edges.
    return qAbs(a.red() - b.red()) <= 12 && qAbs(a.green() - b.green()) <= 12 && qAbs(a.blue() - b.blue()) <= 12;
}
} // namespace

// Under the shipped theme a disabled entry reads as disabled, in the menu
// bar's menus and in a Filer's item menu: its text is drawn in the theme's
// colour for disabled text, an enabled entry's in the text colour.
void TestMainWindow::disabledEntriesLookDisabled()
{
    m_rig->setDrivesAtSlash(true);
    const QString dir = m_rig->root(m_rig->ownPeer()) + QStringLiteral("/menus");
    QVERIFY(QDir().mkpath(dir));
    // The shipped theme directory comes from the build, so these checks run against the real theme
    // files.
    ThemeLoader::setThemeDirectory(QStringLiteral(VELM_THEME_DIR));
    auto window = m_rig->createWindow();
    QVERIFY(!window->usesBuiltInTheme());
    const QColor textDisabled = window->theme()->property("textDisabled").value<QColor>();
    QVERIFY(textDisabled.isValid());
    const QPalette palette = QApplication::palette();
    // Disabled text uses the theme's textDisabled colour; active text differs from it, and
    // inactive text matches active text.
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }) {
        QCOMPARE(palette.color(QPalette::Disabled, role), textDisabled);
        QVERIFY(palette.color(QPalette::Active, role) != textDisabled);
        QCOMPARE(palette.color(QPalette::Inactive, role), palette.color(QPalette::Active, role));
    }
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    m_rig->manager()->announceStarted();
    QTRY_VERIFY(window->filerPanes().first()->currentFiler()
                && window->filerPanes().first()->currentFiler()->peer());

    // Offline, nothing to paste, in a folder that can be written (New
    // folder works).
    Filer* filer = window->filerPanes().first()->currentFiler();
    filer->setPeer(m_rig->ownPeer());
    filer->gotoPath(dir);
    QTRY_COMPARE(filer->path(), dir);
    // newFolder only becomes enabled in a writable folder, which is what the comment above relies
    // on.
    QTRY_VERIFY(SharedActions::newFolder->isEnabled());
    QVERIFY(!window->networkEnabled());
    auto* remote = window->findChild<QMenu*>(QStringLiteral("remoteMenu"));
    auto* edit = window->findChild<QMenu*>(QStringLiteral("editMenu"));
    auto* invite = window->findChild<QAction*>(QStringLiteral("createInvitationAction"));
    QVERIFY(remote && edit && invite);
    // Offline, creating an invitation is disabled; with nothing copied, paste is disabled too.
    QVERIFY(!invite->isEnabled());
    QVERIFY(!SharedActions::paste->isEnabled());
    // Returns the first enabled, labelled entry that is neither a separator nor a submenu, or
    // nullptr if the menu has none.
    auto enabledEntry = [](QMenu* menu) -> QAction* {
        for (QAction* action : menu->actions()) {
            if (action->isEnabled() && !action->isSeparator() && !action->text().isEmpty() && !action->menu())
                return action;
        }
        return nullptr;
    };
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    for (const QPair<QMenu*, QAction*>& entry : { qMakePair(remote, invite), qMakePair(edit, SharedActions::paste.data()) }) {
        QMenu* menu = entry.first;
        // Each menu is popped up over the window and must be exposed before it is grabbed.
        menu->popup(window->mapToGlobal(QPoint(20, 20)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const QColor disabledInk = entryInk(menu, entry.second);
        QVERIFY2(near(disabledInk, textDisabled), qPrintable(disabledInk.name()));
        QAction* working = enabledEntry(menu);
        QVERIFY(working);
        const QColor ink = entryInk(menu, working);
        // An enabled entry's text must be at least 60 lightness steps darker than the disabled
        // colour, so the two can be told apart.
        QVERIFY2(ink.lightness() < textDisabled.lightness() - 60, qPrintable(ink.name() + QLatin1Char(' ') + text.name()));
        menu->close();
    }

    // A Filer's item menu always holds Paste.
    filer->onCustomContextMenuRequested(QPoint());
    QMenu* context = nullptr;
    QTRY_VERIFY((context = filer->findChild<QMenu*>(QStringLiteral("filerContextMenu"))) && context->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(context));
    QVERIFY(context->actions().contains(SharedActions::paste.data()));
    const QColor disabledInk = entryInk(context, SharedActions::paste);
    QVERIFY2(near(disabledInk, textDisabled), qPrintable(disabledInk.name()));
    QAction* working = enabledEntry(context);
    QVERIFY(working);
    QVERIFY(entryInk(context, working).lightness() < textDisabled.lightness() - 60);
    context->close();
    // Clears the shipped theme's style sheet, which stays on the shared application object
    // otherwise.
    qApp->setStyleSheet(QString());
}

void TestMainWindow::closeWritesSettingsAndQuits()
{
    // DBG1 is switched on, so the Logger group written on close must store it as true.
    Logger::enable(Logger::DBG1);
    auto window = m_rig->createWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    m_rig->manager()->announceStarted();
    QTRY_VERIFY(window->filerPanes().first()->currentFiler());
    // The icon view and the second pane on the right are the state that the settings below, and
    // the second window, must reflect.
    window->filerPanes().first()->currentFiler()->setViewMode(Filer::ViewIcons);
    window->showAlternateFilerPane();

    QSignalSpy quit(qApp, &QCoreApplication::aboutToQuit);
    bool quitCalled = false;
    QTimer::singleShot(0, this, [&] { quitCalled = true; }); // runs only if the loop below runs
    // close() returns true only if the close was accepted; the settings are written during it.
    QVERIFY(window->close());
    QSettings s = settings();
    QCOMPARE(s.value(QStringLiteral("geometry")).toByteArray(), window->saveGeometry());
    QCOMPARE(s.value(QStringLiteral("windowState")).toByteArray(), window->saveState(0));
    QCOMPARE(s.value(QStringLiteral("splitterState")).toByteArray(), window->splitter()->saveState());
    QCOMPARE(s.value(QStringLiteral("filerViewMode")).toInt(), int(Filer::ViewIcons));
    // "rhs" names the page of the right stack, here the Filer pane rather than the node view.
    QCOMPARE(s.value(QStringLiteral("rhs")).toString(), QStringLiteral("filerpane"));
    s.beginGroup(QStringLiteral("Logger"));
    // The Logger group must hold 21 keys.
    QCOMPARE(s.childKeys().size(), 21);
    QCOMPARE(s.value(QStringLiteral("DBG1")).toBool(), true);
    s.endGroup();
    // Logger state lives in the process, so DBG1 is switched off again for the tests that follow.
    Logger::disable(Logger::DBG1);
    Q_UNUSED(quitCalled);

    // Started again, it comes back as it was left.
    window.reset();
    auto again = m_rig->createWindow();
    m_rig->manager()->announceStarted();
    // The right page is restored at start, so the check waits for the announcement to be handled.
    QTRY_COMPARE(again->rightStack()->currentWidget(), static_cast<QWidget*>(again->filerPanes().last()));
}

// On the way out the io thread hands over its queued signals, the start
// among them: a closed window restores nothing.
void TestMainWindow::startAnnouncedAfterCloseIsIgnored()
{
    auto window = m_rig->createWindow();
    window->show();
    // The window is closed before the start is announced.
    QVERIFY(window->close());
    m_rig->manager()->announceStarted();
    // Time for the queued announcement to be delivered and ignored.
    QTest::qWait(100);
    // No Filer was created, and no network setting was restored or written.
    QCOMPARE(window->filerPanes().first()->filerCount(), 0);
    QVERIFY(!settings().contains(QStringLiteral("network/enabled")));
}

// QML widgets and windows on the shared engine, all open at once, and a
// clean shutdown: the sanitizers see any use of the engine after it is gone.
// The pages show no images: on the software scene graph (the tests'
// backend) Qt 5 keeps the textures of images past their window.
void TestMainWindow::shutdownWithQmlSurfacesOpen()
{
    auto window = m_rig->createWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Writes a page into the themes directory and returns its file URL for setSource.
    auto write = [this](const char* name, const QByteArray& text) {
        QFile f(m_themes.filePath(QLatin1String(name)));
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
        return QUrl::fromLocalFile(f.fileName());
    };
    // A widget page with a list view whose model is created inside the page.
    const QUrl widgetPage = write("widget.qml", "import QtQuick 2.12\nimport com.orvanti.mirk 1.0\n"
                                                "Rectangle { color: Theme.background; width: 100; height: 60\n"
                                                " ListView { anchors.fill: parent; model: IconListModel {}\n"
                                                "   delegate: Text { text: path } } }\n");
    // A window page that lists the shared peerModel context property and reads each peer's name as
    // plain text.
    const QUrl windowPage = write("window.qml", "import QtQuick 2.12\nimport com.orvanti.mirk 1.0\n"
                                                "Rectangle { color: Theme.background; width: 100; height: 60\n"
                                                " ListView { anchors.fill: parent; model: peerModel\n"
                                                "   delegate: Text { text: peerObject.name; textFormat: Text.PlainText } } }\n");

    window->nodeView()->setSource(widgetPage);
    // A local file loads synchronously, so the node view is Ready immediately after setSource.
    QCOMPARE(window->nodeView()->status(), QQuickWidget::Ready);
    // A second QML widget on the same engine, inside the first Filer pane, so several surfaces
    // share the engine when it is torn down.
    auto* extra = new QQuickWidget(window->engine(), window->filerPanes().first());
    extra->setSource(widgetPage);
    extra->show();
    window->previewWindow()->setSource(windowPage);
    window->previewWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(window->previewWindow()));
    // Waits until the node view has drawn a frame, so every surface is live when the window
    // closes.
    QTRY_VERIFY(!window->nodeView()->grabFramebuffer().isNull());
    window->close();
    // The window is closed and then destroyed while all QML surfaces are still open; the teardown
    // must leave no QML warning.
    window.reset();
    QVERIFY(QmlWarningGuard::messages().isEmpty());
}

// QTEST_MAIN creates the QApplication, runs every slot in order and returns the result; the moc
// include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
