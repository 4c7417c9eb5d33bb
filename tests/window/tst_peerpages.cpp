/*
 * Drives three QML pages, the breadcrumb bar, the machine list and the peer page, against a
 * GuiTestRig's peers and a real MainWindow. Each page is built by show() on the window's QML
 * engine and placed in a QQuickWindow of its own. show() records the item and its window so that
 * cleanup() can take them down in a fixed order. init() builds a fresh rig and window, with
 * networking on, before every test; initTestCase() installs one translator for the whole run.
 * Tests set properties, invoke QML methods and send mouse and key input, then check the result
 * through items found by object name, through signal spies and through the window's own state.
 */
#include "filer/filer.h"
#include "filer/filerpane.h"
#include "filer/sharedactions.h"
#include "models/vfsdrivemodel.h"
#include "models/vfsmodel.h"
#include "peer/peeraclmodel.h"
#include "peer/peermodel.h"
#include "peer/peervelm.h"
#include "quick/themeloader.h"
#include "support/gui/guitestrig.h"
#include "support/idtranslator.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QQmlComponent>
#include <QStackedWidget>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QPixmap>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QUuid>
#include <QtTest>

// The breadcrumb bar, the machine list and the peer page on the window's
// shared engine, over the rig's peers (real peer, drive, file and
// access-list models), each in a window of its own.
class TestPeerPages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Each slot ending in _data supplies rows for the slot of the same name without the suffix,
    // which QtTest then runs once per row.
    void breadcrumbButtonsByPane_data();
    void breadcrumbButtonsByPane();
    void breadcrumbActionButtons();
    void breadcrumbNetworkSwitchIsShared();
    void breadcrumbDriveDrags();
    void breadcrumbCrumbsAndPathField();
    void narrowBreadcrumbShowsTheFolderWhole();
    void narrowPaneAtStartShowsThePathRow_data();
    void narrowPaneAtStartShowsThePathRow();
    void breadcrumbFollowsPages();
    void breadcrumbOnPagesWithoutPath_data();
    void breadcrumbOnPagesWithoutPath();

    void machineListOfflineNotice();
    void machineRowFollowsLink();
    void machineListChoosing();

    void peerViewOfflineAndBack();
    void peerViewCardKind_data();
    void peerViewCardKind();
    void peerViewNothingShared();
    void peerViewListsAndClicks();
    void peerViewOwnDrives();
    void driveSizeReadsAsItsName();
    void peerViewHeadingsStayInside_data();
    void peerViewHeadingsStayInside();

private:
    // Creates a page in a window of its own; the window owns it.
    QQuickItem* show(const char* file, const QSize& size = QSize(900, 600));
    // Walks the visual item tree, not the QObject tree, so it finds only items that are actually
    // created and parented into the scene.
    static QQuickItem* find(QQuickItem* root, const QString& name);
    // Sends a left click to the centre of a visible item, through its window.
    void click(QQuickItem* item);
    static QVariantMap dragData(QQuickItem* item);
    static QString viewOf(QQuickItem* page) { return page->property("view").toString(); }
    // With VELM_SCREENSHOT_DIR set, saves the page's window there.
    static void shot(QQuickItem* page, const QString& name);

    // Rebuilt in init() and destroyed last in cleanup(), after everything that was built on top of
    // it.
    std::unique_ptr<GuiTestRig> m_rig;
    // Its QML engine creates every page, so it must outlive the pages but go before the host
    // windows.
    std::unique_ptr<MainWindow> m_window;
    // The host windows, one per shown page; they are kept only once exposed and are destroyed
    // after the engine.
    std::vector<std::unique_ptr<QQuickWindow>> m_hosts;
    // Guarded pointers, so that cleanup() sees a null where a page was already deleted together
    // with something else.
    std::vector<QPointer<QQuickItem>> m_pages;
    // A member, because the application keeps only a pointer to an installed translator and this
    // one stays installed for the whole run.
    IdTranslator m_english;
};

void TestPeerPages::initTestCase()
{
    // VELM_SCREENSHOT_LANG=de shows the German texts (for screenshots).
    const QString language = qEnvironmentVariable("VELM_SCREENSHOT_LANG", QStringLiteral("en"));
    // Defaults to "en", so the English texts that tests compare against hold unless a screenshot
    // language is asked for.
    QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_") + language + QStringLiteral(".ts")));
    // Installed once for the run; translators installed later by single tests are consulted before
    // this one.
    QCoreApplication::installTranslator(&m_english);
}

void TestPeerPages::init()
{
    // Set before the rig and the window exist, so that the window built next already sees this
    // directory.
    ThemeLoader::setThemeDirectory(QStringLiteral("/nonexistent"));
    // Each test starts from a new rig; reset() also drops any rig left from an earlier test.
    m_rig.reset(new GuiTestRig);
    m_window = m_rig->createWindow();
    // Tests rely on starting online: the network switch is expected to be checked when a bar first
    // appears.
    m_window->setNetworkEnabled(true);
}

void TestPeerPages::cleanup()
{
    // Each page leaves its window and goes; then the shared engine, and
    // the host windows last: the scene graph's textures of images outlive
    // the engine's pixmap cache only that way.
    for (QPointer<QQuickItem>& page : m_pages) {
        // The page is detached from the host's content item before it is deleted, so the window no
        // longer holds it as a child while it goes.
        if (page)
            page->setParentItem(nullptr);
        // When the pointer is already null, data() gives nullptr and the delete does nothing.
        delete page.data();
    }
    m_pages.clear();
    // The window and its engine go next, after every item the engine created is gone.
    m_window.reset();
    m_hosts.clear();
    // Deletions posted with deleteLater() during this teardown are carried out now, before the rig
    // they may refer to is destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_rig.reset();
}

QQuickItem* TestPeerPages::show(const char* file, const QSize& size)
{
    // The page uses the main window's engine, so it shares that engine's context and image
    // providers with the real window.
    QQmlComponent component(m_window->engine(), QUrl(QLatin1String(file)));
    // create() with no context uses the engine's root context; if the root object is not a
    // QQuickItem, the cast gives nullptr.
    auto* item = qobject_cast<QQuickItem*>(component.create());
    // A load or creation error is printed and a null is returned, which the calling test's QVERIFY
    // then reports.
    if (!item) {
        qWarning("%s", qPrintable(component.errorString()));
        return nullptr;
    }
    auto host = std::make_unique<QQuickWindow>();
    host->resize(size);
    // Parenting into the content item is what places the page in this window's scene.
    item->setParentItem(host->contentItem());
    // The page is recorded before the window is shown, so cleanup() handles it even when the
    // exposure wait fails.
    m_pages.emplace_back(item);
    // The page takes the window's size, for example 900 by 140 for a breadcrumb bar, so its layout
    // sees that width from the start.
    item->setSize(QSizeF(size));
    host->show();
    // Input and layout depend on the window being exposed; if the wait fails, a null is returned
    // and the host is not kept.
    if (!QTest::qWaitForWindowExposed(host.get()))
        return nullptr;
    m_hosts.push_back(std::move(host));
    return item;
}

QQuickItem* TestPeerPages::find(QQuickItem* root, const QString& name)
{
    // The search is depth first in pre-order, with the root itself included, so the first match on
    // that path wins.
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = find(child, name))
            return found;
    }
    // Null also while a delegate or loaded item does not exist yet, which is why tests poll find()
    // with QTRY_VERIFY.
    return nullptr;
}

void TestPeerPages::click(QQuickItem* item)
{
    // A failing check here returns only from this helper; the failure is still recorded, and the
    // calling test goes on.
    QVERIFY(item);
    QVERIFY(item->isVisible());
    // Scene coordinates equal window coordinates for a QQuickWindow; an item 100 by 40 at scene
    // position (10, 20) is clicked at (60, 40).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void TestPeerPages::shot(QQuickItem* page, const QString& name)
{
    const QString dir = qEnvironmentVariable("VELM_SCREENSHOT_DIR");
    // Without the variable no screenshot is taken, so normal runs pay nothing here.
    if (dir.isEmpty())
        return;
    // Gives the scene 300 ms to settle, for images and layout, before the grab.
    QTest::qWait(300);
    // The screen's copy: the software scene graph on the offscreen platform
    // grabs nothing by itself.
    QQuickWindow* window = page->window();
    const QImage image = window->screen()->grabWindow(window->winId()).toImage();
    // A failed save fails the test and names the screenshot.
    QVERIFY2(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")), qPrintable(name));
}

// The MIME data a drag of the item carries (its attached Drag).
QVariantMap TestPeerPages::dragData(QQuickItem* item)
{
    // The item is both the context object and the scope, so the name Drag resolves to the item's
    // own attached Drag object.
    QQmlExpression expression(qmlContext(item), item, QStringLiteral("Drag.mimeData"));
    // Gives a map from MIME type to value; it is empty when the expression yields no map.
    return expression.evaluate().toMap();
}

// ---- breadcrumb bar

void TestPeerPages::breadcrumbButtonsByPane_data()
{
    QTest::addColumn<bool>("newWindow");
    QTest::addColumn<bool>("nodeView");
    // Each row sets the two button flags independently; the row names follow the flags the panes
    // use.
    QTest::newRow("left pane (flags 0)") << false << false;
    QTest::newRow("right pane (flags 2)") << false << true;
    QTest::newRow("window (flags 3)") << true << true;
}

void TestPeerPages::breadcrumbButtonsByPane()
{
    QFETCH(bool, newWindow);
    QFETCH(bool, nodeView);
    QQuickItem* bar = show("qrc:/qml/BreadCrumb.qml", QSize(900, 140));
    QVERIFY(bar);
    // Both properties are set after the bar is shown, and visibility is read right away: the
    // bindings must update synchronously.
    bar->setProperty("showCreateNewWindowButton", newWindow);
    bar->setProperty("showToggleNodeViewButton", nodeView);
    // The buttons exist in every row; only their visibility follows the flags.
    QCOMPARE(find(bar, QStringLiteral("newWindowButton"))->isVisible(), newWindow);
    QCOMPARE(find(bar, QStringLiteral("nodeViewButton"))->isVisible(), nodeView);
}

// The optional buttons trigger the shared actions, and only while those
// are enabled.
void TestPeerPages::breadcrumbActionButtons()
{
    QQuickItem* bar = show("qrc:/qml/BreadCrumb.qml", QSize(900, 140));
    QVERIFY(bar);
    bar->setProperty("showCreateNewWindowButton", true);
    bar->setProperty("showToggleNodeViewButton", true);
    // The filer pane must be on the right stack first, so the node-view button has something to
    // switch away from.
    m_window->showAlternateFilerPane();
    QCOMPARE(m_window->rightStack()->currentWidget()->objectName(), QStringLiteral("filerPaneRight"));
    click(find(bar, QStringLiteral("nodeViewButton")));
    QCOMPARE(m_window->rightStack()->currentWidget()->objectName(), QStringLiteral("nodeViewPage"));

    // Connected to the panes' new-window command: counted, not carried out.
    QObject::disconnect(SharedActions::newWindow.data(), &QAction::triggered, nullptr, nullptr);
    QSignalSpy newWindow(SharedActions::newWindow.data(), &QAction::triggered);
    // While the action is disabled, a click on its button must not trigger it.
    SharedActions::newWindow->setEnabled(false);
    click(find(bar, QStringLiteral("newWindowButton")));
    QCOMPARE(newWindow.size(), 0);
    SharedActions::newWindow->setEnabled(true);
    click(find(bar, QStringLiteral("newWindowButton")));
    QCOMPARE(newWindow.size(), 1);
}

// Networking switched off in one bar: the window's switch, and with it the
// switch and network icon of every bar.
void TestPeerPages::breadcrumbNetworkSwitchIsShared()
{
    QQuickItem* first = show("qrc:/qml/BreadCrumb.qml", QSize(900, 140));
    QQuickItem* second = show("qrc:/qml/BreadCrumb.qml", QSize(900, 140));
    QVERIFY(first && second);
    QQuickItem* switch1 = find(first, QStringLiteral("networkSwitch"));
    QQuickItem* switch2 = find(second, QStringLiteral("networkSwitch"));
    // Checked at the start because init() turned networking on.
    QVERIFY(switch1->property("checked").toBool());
    click(switch1);
    // Polled, since the change may reach the window only after the click has returned.
    QTRY_VERIFY(!m_window->networkEnabled());
    for (QQuickItem* bar : { first, second }) {
        // The untouched second bar must follow as well, because the state lives in the window and
        // not in either bar.
        QVERIFY(!find(bar, QStringLiteral("networkSwitch"))->property("checked").toBool());
        QCOMPARE(find(bar, QStringLiteral("networkItem"))->property("iconSource").toString(),
                 QStringLiteral("image://theme/icon/machine-list-offline.svg"));
    }
    // The second bar's switch turns the network back on for both bars.
    click(switch2);
    QTRY_VERIFY(m_window->networkEnabled());
    // Off and on through the window's setter, not by a click, to show that the bars follow the
    // window from either side.
    m_window->setNetworkEnabled(false);
    m_window->setNetworkEnabled(true);
    for (QQuickItem* bar : { first, second }) {
        QVERIFY(find(bar, QStringLiteral("networkSwitch"))->property("checked").toBool());
        QCOMPARE(find(bar, QStringLiteral("networkItem"))->property("iconSource").toString(),
                 QStringLiteral("image://theme/icon/machine-list.svg"));
    }
}

void TestPeerPages::breadcrumbDriveDrags()
{
    RigPeer* peer = m_rig->addPeer(QStringLiteral("remote"));
    QQuickItem* bar = show("qrc:/qml/BreadCrumb.qml", QSize(900, 140));
    QVERIFY(bar);
    // The peer is passed as a QObject*, which is how QML receives it.
    bar->setProperty("peer", QVariant::fromValue<QObject*>(peer));
    auto* files = qobject_cast<VfsModel*>(peer->vfsFileSystemModel());
    QVERIFY(files);
    // Loads the model's top level; the bar's drive buttons appear only once the drives are in.
    files->fetchMore(QModelIndex());
    QTRY_VERIFY(find(bar, QStringLiteral("drive_0")));
    QQuickItem* drive = find(bar, QStringLiteral("drive_0"));
    // Later checks compare the drag data and the click signal against this path, so it must not be
    // empty.
    const QString path = drive->property("drivePath").toString();
    QVERIFY(!path.isEmpty());
    const QVariantMap data = dragData(drive);
    // A drive's drag carries both its path and the peer's uuid, so a drop can tell which machine
    // the path belongs to.
    QCOMPARE(data.value(QStringLiteral("application/velm-breadcrumb")).toString(), path);
    QCOMPARE(data.value(QStringLiteral("application/velm-peer-uuid")).toString(), peer->uuid());

    // driveClicked is a QML signal, so the spy uses the string signature.
    QSignalSpy clicked(bar, SIGNAL(driveClicked(QString)));
    click(drive);
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked.at(0).at(0).toString(), path);
    // The peer item carries the peer, as the machine list's rows do.
    QCOMPARE(dragData(find(bar, QStringLiteral("peerItem"))).value(QStringLiteral("application/velm-peer-uuid")).toString(),
             peer->uuid());
}

void TestPeerPages::breadcrumbCrumbsAndPathField()
{
    QQuickItem* bar = show("qrc:/qml/BreadCrumb.qml", QSize(900, 140));
    QVERIFY(bar);
    // The real parts and the texts shown for them differ in the last part: "deep" is shown as "a
    // folder with a long name".
    const QStringList parts{ "/", "home", "user", "projects", "velm", "deep" };
    const QStringList shown{ "/", "home", "user", "projects", "velm", "a folder with a long name" };
    bar->setProperty("pathList", parts);
    bar->setProperty("displayPathList", shown);
    bar->setProperty("fullPath", QStringLiteral("/home/user/projects/velm/deep"));
    // invokeMethod() returns false when the bar has no setPath taking a QVariant, which the
    // QVERIFY turns into a failure.
    QVERIFY(QMetaObject::invokeMethod(bar, "setPath", Q_ARG(QVariant, QVariant(parts))));
    // Six parts give crumbs crumb_0 to crumb_5.
    QTRY_VERIFY(find(bar, QStringLiteral("crumb_5")));
    QCOMPARE(bar->property("page").toString(), QStringLiteral("files"));

    // A peer with drives makes the screenshot show a drive button beside the crumbs.
    RigPeer* peer = m_rig->addPeer(QStringLiteral("Studio workstation"));
    bar->setProperty("peer", QVariant::fromValue<QObject*>(peer));
    qobject_cast<VfsModel*>(peer->vfsFileSystemModel())->fetchMore(QModelIndex());
    QTRY_VERIFY(find(bar, QStringLiteral("drive_0")));
    shot(bar, QStringLiteral("breadcrumb-deep"));

    QSignalSpy index(bar, SIGNAL(indexClicked(int)));
    // The last crumb may take a moment to scroll into view before it can be clicked.
    QTRY_VERIFY(find(bar, QStringLiteral("crumb_5"))->isVisible());
    click(find(bar, QStringLiteral("crumb_5")));
    QCOMPARE(index.size(), 1);
    // The index of the sixth crumb is 5.
    QCOMPARE(index.at(0).at(0).toInt(), 5);
    // The drag of the last crumb carries the full path that was set, not the text shown on the
    // crumb.
    QCOMPARE(dragData(find(bar, QStringLiteral("crumb_5"))).value(QStringLiteral("application/velm-breadcrumb")).toString(),
             QStringLiteral("/home/user/projects/velm/deep"));

    // The field opens with the whole path selected; Escape closes it. The
    // bar holds no key of its own: Ctrl+L is the Filer's, which calls
    // editPath (a key of the bar would be live in every bar of a window).
    QSignalSpy edited(bar, SIGNAL(pathEdited(QString)));
    QQuickWindow* host = bar->window();
    host->requestActivate();
    bar->forceActiveFocus();
    // Ctrl+L goes to the host while the bar has focus; the page must stay "files", because the bar
    // has no key binding of its own.
    QTest::keyClick(host, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(bar->property("page").toString(), QStringLiteral("files"));
    // editPath is what the Filer's Ctrl+L calls; here the test calls it directly.
    QVERIFY(QMetaObject::invokeMethod(bar, "editPath"));
    QTRY_COMPARE(bar->property("page").toString(), QStringLiteral("pathedit"));
    QQuickItem* field = find(bar, QStringLiteral("pathField"));
    QTRY_VERIFY(field->hasActiveFocus());
    QCOMPARE(field->property("text").toString(), QStringLiteral("/home/user/projects/velm/deep"));
    // Because the whole text is selected, typing replaces the old path instead of adding to it.
    QCOMPARE(field->property("selectedText").toString(), QStringLiteral("/home/user/projects/velm/deep"));
    QTest::keyClick(host, Qt::Key_Escape);
    QTRY_COMPARE(bar->property("page").toString(), QStringLiteral("files"));
    // Leaving the field with Escape emits nothing.
    QCOMPARE(edited.size(), 0);

    // Typed and confirmed: pathEdited with the text, crumbs again.
    QVERIFY(QMetaObject::invokeMethod(bar, "editPath"));
    QTRY_COMPARE(bar->property("page").toString(), QStringLiteral("pathedit"));
    QTRY_VERIFY(field->hasActiveFocus());
    // Each character goes through keyClick(char), as a typed key.
    for (QChar c : QStringLiteral("/tmp"))
        QTest::keyClick(host, c.toLatin1());
    QTest::keyClick(host, Qt::Key_Return);
    QTRY_COMPARE(edited.size(), 1);
    QCOMPARE(edited.at(0).at(0).toString(), QStringLiteral("/tmp"));
    // After a confirmed edit the bar is back on its crumbs.
    QTRY_COMPARE(bar->property("page").toString(), QStringLiteral("files"));
}

// A window that starts with a narrow left pane (980 pixels wide, or the
// pane at the least width the splitter gives it) shows the path's row from
// the start, not only once the pane has been made wider and narrow again:
// the bar's height grew while the Filer was first laid out, and the bar was
// drawn at its one-row height stretched over both rows, the path left out.
// The switch keeps its word on the buttons' row there.
void TestPeerPages::narrowPaneAtStartShowsThePathRow_data()
{
    // Four rows in all: English and German, each at 980 pixels and with the narrowest pane.
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("narrowest");
    for (const char* language : { "en", "de" }) {
        QTest::addRow("%s, 980 pixels", language) << QString::fromLatin1(language) << false;
        QTest::addRow("%s, narrowest pane", language) << QString::fromLatin1(language) << true;
    }
}

void TestPeerPages::narrowPaneAtStartShowsThePathRow()
{
    QFETCH(QString, language);
    QFETCH(bool, narrowest);
    // A translator local to this row; the guard below removes it on every way out, before the
    // translator itself is destroyed.
    IdTranslator translator;
    QVERIFY(translator.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_") + language + QStringLiteral(".ts")));
    QCoreApplication::installTranslator(&translator);
    auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    // The window from init() is dropped, and a new one is built while this row's language is
    // installed.
    m_window.reset();
    m_window = m_rig->createWindow();
    m_window->resize(980, 695);
    // The splitter cannot go below the pane's minimum width, so {1, 2000} leaves the left pane at
    // the least width it allows.
    if (narrowest)
        m_window->splitter()->setSizes({ 1, 2000 });
    // Shown and exposed first, so that the session's Filers are laid out inside a window that is
    // already on screen.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The Filers come with the session, into the shown window.
    QVERIFY(QMetaObject::invokeMethod(m_window.get(), "restoreSession"));
    // value(0) gives null when there is no pane, which the next line catches.
    FilerPane* pane = m_window->filerPanes().value(0);
    QVERIFY(pane);
    QTRY_VERIFY(pane->currentFiler() && pane->currentFiler()->isVisible());
    // The bar lives in its own QQuickWidget inside the Filer; its root object is the bar item.
    QQuickWidget* host = pane->currentFiler()->topNavigation();
    auto* bar = qobject_cast<QQuickItem*>(host->rootObject());
    QVERIFY(bar);
    QQuickItem* navigation = find(bar, QStringLiteral("navigation"));
    QQuickItem* pathArea = find(bar, QStringLiteral("pathArea"));
    QQuickItem* crumbs = find(bar, QStringLiteral("crumbs"));
    QVERIFY(navigation && pathArea && crumbs);
    // The bar must switch to its narrow layout at these widths.
    QTRY_VERIFY(navigation->property("narrow").toBool());
    if (narrowest)
        QTRY_VERIFY(pane->width() < 400);

    // The scene has the host's whole size, the path's row below the
    // buttons inside it and inside the pane. The host takes the bar's
    // height once the bar's scene has laid it out, and the pane may still
    // be settling: what counts is where it all comes to rest.
    // (The crumbs are made anew meanwhile: each look finds them again.)
    auto inScene = [host](QQuickItem* item) {
        // A null item gives an empty rectangle and counts as not inside the scene.
        const QRectF rect = item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
        return item && QRectF(QPointF(), QSizeF(host->size())).contains(rect);
    };
    // All conditions are polled together, because the host's height, the scene size and the crumbs
    // can still change while the layout settles.
    QTRY_VERIFY(qreal(host->height()) == bar->property("implicitHeight").toReal()
                && host->quickWindow()->size() == host->size() && inScene(pathArea) && inScene(crumbs)
                && inScene(find(bar, QStringLiteral("crumb_0"))));
    // Looked up again, because the crumbs are made anew while the bar settles.
    QQuickItem* crumb = find(bar, QStringLiteral("crumb_0"));
    const QRect shown(QPoint(), host->size());
    // The host's rectangle in pane coordinates; it must lie wholly inside the pane.
    const QRect inPane(host->mapTo(pane, QPoint()), host->size());
    QVERIFY2(pane->rect().contains(inPane), qPrintable(QStringLiteral("%1 in %2").arg(inPane.width()).arg(pane->width())));
    for (QQuickItem* item : { pathArea, crumbs, crumb }) {
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QVERIFY2(item->isVisible() && rect.height() > 0 && rect.width() > 0, qPrintable(item->objectName()));
        QVERIFY2(QRectF(shown).contains(rect), qPrintable(item->objectName()));
    }
    // The path row must begin no higher than the given point on the back button, so it sits on the
    // row below the buttons.
    QVERIFY(pathArea->mapToScene(QPointF()).y() >= find(bar, QStringLiteral("backButton"))->mapToScene(QPointF(0, 32)).y());

    // The switch's word fits beside back and up.
    QQuickItem* networkSwitch = find(bar, QStringLiteral("networkSwitch"));
    QQuickItem* up = find(bar, QStringLiteral("upButton"));
    QVERIFY(networkSwitch && up);
    // The same word is expected in both languages.
    QCOMPARE(networkSwitch->property("text").toString(), QStringLiteral("online"));
    const qreal upRight = up->mapToScene(QPointF(up->width(), 0)).x();
    // There must be a gap of at least 8 pixels between the up button's right edge and the switch.
    QVERIFY2(networkSwitch->mapToScene(QPointF()).x() >= upRight + 8,
             qPrintable(QStringLiteral("%1 < %2").arg(networkSwitch->mapToScene(QPointF()).x()).arg(upRight)));
    // The switch must not be squeezed below its implicit width, which would cut its text.
    QVERIFY(networkSwitch->width() >= networkSwitch->implicitWidth());
    const QString dir = qEnvironmentVariable("VELM_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        m_window->grab().save(dir + QStringLiteral("/window-start-") + language
                              + (narrowest ? QStringLiteral("-narrowest.png") : QStringLiteral(".png")));
}

// A narrow pane gives the path the room: a row of its own below the buttons
// (the switch keeps its word there), where the shown folder's crumb
// stays whole in view: "Ausgewählte Bilder" in a pane of 371 pixels (where
// it read "Ausg…lder"). A name longer than the row is shortened in the
// middle (not cut at its start, where it read "ight" for "right").
void TestPeerPages::narrowBreadcrumbShowsTheFolderWhole()
{
    // The same bar at two widths: 900 pixels keeps one row, 371 pixels is narrow.
    QQuickItem* wide = show("qrc:/qml/BreadCrumb.qml", QSize(900, 140));
    QQuickItem* bar = show("qrc:/qml/BreadCrumb.qml", QSize(371, 140));
    QVERIFY(wide && bar);
    QCOMPARE(find(wide, QStringLiteral("networkSwitch"))->property("text").toString(), QStringLiteral("online"));
    QCOMPARE(find(bar, QStringLiteral("networkSwitch"))->property("text").toString(), QStringLiteral("online"));
    // The wide bar keeps one row; the narrow one is taller by the path's row.
    QVERIFY(bar->property("implicitHeight").toReal() > wide->property("implicitHeight").toReal());
    QQuickItem* crumbs = find(bar, QStringLiteral("crumbs"));
    QQuickItem* navigation = find(bar, QStringLiteral("navigation"));
    QVERIFY(crumbs && navigation);
    // The crumbs must take nearly the navigation's whole width, within 16 pixels.
    QVERIFY2(crumbs->width() >= navigation->width() - 16, qPrintable(QString::number(crumbs->width())));
    auto lastCrumb = [&](const QStringList& parts) -> QQuickItem* {
        bar->setProperty("pathList", parts);
        // An empty display list makes the crumbs show the raw parts.
        bar->setProperty("displayPathList", QStringList());
        // For {"/", "home", "right"} the join gives "//home/right", and mid(1) makes it
        // "/home/right".
        bar->setProperty("fullPath", parts.join(QLatin1Char('/')).mid(1));
        QMetaObject::invokeMethod(bar, "setPath", Q_ARG(QVariant, QVariant(parts)));
        const QString name = QStringLiteral("crumb_%1").arg(parts.size() - 1);
        const QString after = QStringLiteral("crumb_%1").arg(parts.size());
        // Waits until the last crumb exists and the next does not: going from four parts to three,
        // crumb_2 must be there and crumb_3 gone.
        if (!QTest::qWaitFor([&] { return find(bar, name) && !find(bar, after); }))
            return nullptr;
        QQuickItem* last = find(bar, name);
        auto contentX = [crumbs] { return crumbs->property("contentX").toReal(); };
        // In view, whole.
        if (!QTest::qWaitFor([&] {
                // The crumb must lie wholly within the visible part of the crumbs, with half a
                // pixel of tolerance for rounding.
                return last->x() >= contentX() - 0.5 && last->x() + last->width() <= contentX() + crumbs->width() + 0.5;
            }))
            return nullptr;
        // Gives the text item inside the crumb, whose text and truncated state the caller checks.
        return find(last, QStringLiteral("crumbText"));
    };

    QQuickItem* text = lastCrumb({ "/", "home", "Bilder", "Ausgewählte Bilder" });
    QVERIFY(text);
    shot(bar, QStringLiteral("breadcrumb-narrow"));
    QCOMPARE(text->property("text").toString(), QStringLiteral("Ausgewählte Bilder"));
    // This name fits in the 371-pixel bar and must appear whole, not shortened.
    QVERIFY(!text->property("truncated").toBool());

    text = lastCrumb({ "/", "home", "user", "a folder with a long name that goes on and on, longer than any pane" });
    QVERIFY(text);
    // A name longer than the row is shortened, yet it keeps a useful width of more than 40 pixels.
    QVERIFY(text->property("truncated").toBool());
    QVERIFY(text->width() > 40);

    text = lastCrumb({ "/", "home", "right" });
    QVERIFY(text);
    // A short last name must not be shortened.
    QVERIFY(!text->property("truncated").toBool());
}

void TestPeerPages::breadcrumbFollowsPages()
{
    QQuickItem* bar = show("qrc:/qml/BreadCrumb.qml", QSize(900, 140));
    QVERIFY(bar);
    // A new bar starts on the files page.
    QTRY_COMPARE(bar->property("page").toString(), QStringLiteral("files"));
    // Each invokable method is paired with the page the bar must show after it.
    const QList<QPair<const char*, const char*>> steps{ { "peerViewActivated", "peerview" },
                                                        { "machineListActivated", "machinelist" },
                                                        { "filesViewActivated", "files" } };
    for (const auto& step : steps) {
        QVERIFY(QMetaObject::invokeMethod(bar, step.first));
        QTRY_COMPARE(bar->property("page").toString(), QLatin1String(step.second));
    }
    QSignalSpy machineList(bar, SIGNAL(machineListClicked()));
    QSignalSpy home(bar, SIGNAL(homeClicked()));
    // The network item leads to the machine list and the home item to home, one signal each.
    click(find(bar, QStringLiteral("networkItem")));
    click(find(bar, QStringLiteral("homeItem")));
    QCOMPARE(machineList.size(), 1);
    QCOMPARE(home.size(), 1);
}

void TestPeerPages::breadcrumbOnPagesWithoutPath_data()
{
    QTest::addColumn<QByteArray>("activated");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("clicked");
    // Each row pairs a method that switches the page, the page's name, the single crumb expected
    // there and the signal its crumb must emit.
    QTest::newRow("peer page") << QByteArray("peerViewActivated") << "peerview" << "Studio workstation"
                               << QByteArray(SIGNAL(peerClicked()));
    QTest::newRow("machine list") << QByteArray("machineListActivated") << "machinelist" << "Network"
                                  << QByteArray(SIGNAL(machineListClicked()));
}

// A page that is no folder keeps no folder's crumbs: its one crumb is the
// page's own name (a click on it leads to the page), and a click beside it
// opens the path field as on a folder's page, empty; Escape returns to the
// page. Back on the folder's page the folder's crumbs are back.
void TestPeerPages::breadcrumbOnPagesWithoutPath()
{
    QFETCH(QByteArray, activated);
    QFETCH(QString, page);
    QFETCH(QString, name);
    QFETCH(QByteArray, clicked);
    QQuickItem* bar = show("qrc:/qml/BreadCrumb.qml", QSize(900, 140));
    QVERIFY(bar);
    RigPeer* peer = m_rig->addPeer(QStringLiteral("studio"));
    // The peer-page crumb shows the display name, not the name the peer was added with.
    peer->setDisplayName(QStringLiteral("Studio workstation"));
    bar->setProperty("peer", QVariant::fromValue<QObject*>(peer));
    const QStringList parts{ "%shares", "{share}" };
    bar->setProperty("pathList", parts);
    bar->setProperty("displayPathList", QStringList{ "Shares", "mixed" });
    bar->setProperty("fullPath", QStringLiteral("%shares/{share}"));
    QVERIFY(QMetaObject::invokeMethod(bar, "setPath", Q_ARG(QVariant, QVariant(parts))));
    // Reads the crumb count from the crumbs view, then each crumb's text; a crumb not created yet
    // reads as an empty string, so the comparison fails and is tried again.
    auto crumbTexts = [bar] {
        QStringList texts;
        QQuickItem* crumbs = find(bar, QStringLiteral("crumbs"));
        for (int i = 0; i < crumbs->property("count").toInt(); ++i) {
            QQuickItem* crumb = find(bar, QStringLiteral("crumb_%1").arg(i));
            texts << (crumb ? find(crumb, QStringLiteral("crumbText"))->property("text").toString() : QString());
        }
        return texts;
    };
    // On the folder's page the crumbs show the display texts.
    QTRY_COMPARE(crumbTexts(), (QStringList{ "Shares", "mixed" }));

    QVERIFY(QMetaObject::invokeMethod(bar, activated.constData()));
    QTRY_COMPARE(bar->property("page").toString(), page);
    QTRY_COMPARE(crumbTexts(), QStringList{ name });
    // The spy uses the signature given by the data row.
    QSignalSpy pageClicked(bar, clicked.constData());
    QSignalSpy indexClicked(bar, SIGNAL(indexClicked(int)));
    QTRY_VERIFY(find(bar, QStringLiteral("crumb_0"))->isVisible());
    click(find(bar, QStringLiteral("crumb_0")));
    QCOMPARE(pageClicked.size(), 1);
    // The page's crumb emits its page signal instead of a folder index.
    QCOMPARE(indexClicked.size(), 0);

    // Beside the crumb: the path field, empty, and Escape back to the page.
    QQuickItem* area = find(bar, QStringLiteral("pathArea"));
    QVERIFY(area);
    // A point 4 pixels inside the right edge of the path area, clear of the single crumb.
    const QPointF beside = area->mapToScene(QPointF(area->width() - 4, area->height() / 2));
    QTest::mouseClick(bar->window(), Qt::LeftButton, Qt::NoModifier, beside.toPoint());
    QTRY_COMPARE(bar->property("page").toString(), QStringLiteral("pathedit"));
    QQuickItem* field = find(bar, QStringLiteral("pathField"));
    QTRY_VERIFY(field->hasActiveFocus());
    // On a page with no path, the field opens empty.
    QCOMPARE(field->property("text").toString(), QString());
    QTest::keyClick(bar->window(), Qt::Key_Escape);
    QTRY_COMPARE(bar->property("page").toString(), page);
    // After Escape the page keeps its single crumb.
    QTRY_COMPARE(crumbTexts(), QStringList{ name });

    // A path typed there goes out as on a folder's page.
    QSignalSpy edited(bar, SIGNAL(pathEdited(QString)));
    QVERIFY(QMetaObject::invokeMethod(bar, "editPath"));
    QTRY_VERIFY(field->hasActiveFocus());
    for (QChar c : QStringLiteral("/tmp"))
        QTest::keyClick(bar->window(), c.toLatin1());
    QTest::keyClick(bar->window(), Qt::Key_Return);
    QTRY_COMPARE(edited.size(), 1);
    QCOMPARE(edited.at(0).at(0).toString(), QStringLiteral("/tmp"));
    // Confirming a path leaves the bar on the page where it was, not on files.
    QTRY_COMPARE(bar->property("page").toString(), page);

    QVERIFY(QMetaObject::invokeMethod(bar, "filesViewActivated"));
    QTRY_COMPARE(bar->property("page").toString(), QStringLiteral("files"));
    // Back on files, the folder's crumbs are shown again from the path set earlier.
    QTRY_COMPARE(crumbTexts(), (QStringList{ "Shares", "mixed" }));
}

// ---- machine list

void TestPeerPages::machineListOfflineNotice()
{
    // Shown at the default size of 900 by 600.
    QQuickItem* page = show("qrc:/qml/MachineList.qml");
    QVERIFY(page);
    QQuickItem* notice = find(page, QStringLiteral("machineListSettings"));
    QQuickItem* list = find(page, QStringLiteral("machineListView"));
    QVERIFY(notice && list);
    QVERIFY(!notice->isVisible());
    // The list's position while online, to compare against once the notice shows.
    const qreal listTop = list->y();
    m_window->setNetworkEnabled(false);
    // Checked right after the setter, with no polling, so the notice must follow synchronously.
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->height(), 96.0);
    // The list moves down by exactly the notice's height of 96.
    QCOMPARE(list->y(), listTop + 96);
    // The English text holds because initTestCase() installed English, unless another language was
    // asked for.
    QCOMPARE(find(notice, QStringLiteral("offlineHint"))->property("text").toString(),
             QStringLiteral("Connecting with other computers via LAN or Internet is deactivated."));
    m_window->setNetworkEnabled(true);
    QVERIFY(!notice->isVisible());
    QCOMPARE(list->y(), listTop);
}

// The row of a peer whose link comes up turns from offline (grey icon) to
// connected, and it is the same row.
void TestPeerPages::machineRowFollowsLink()
{
    RigPeer* peer = m_rig->addPeer(QStringLiteral("Remote <b>bold</b>"), 0, IPeer::LinkDown);
    peer->setIcon(QStringLiteral("dev-desktop"));
    QQuickItem* page = show("qrc:/qml/MachineList.qml");
    QVERIFY(page);
    QQuickItem* list = find(page, QStringLiteral("machineListView"));
    // Two rows: the rig's own peer and this one.
    QTRY_COMPARE(list->property("count").toInt(), 2);
    QQuickItem* row = nullptr;
    // Delegates are created lazily, so the row whose peer is this one is searched for until it
    // appears.
    QTRY_VERIFY((row = [&]() -> QQuickItem* {
        for (QQuickItem* item : list->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (item->property("peer").value<QObject*>() == peer)
                return item;
        }
        return nullptr;
    }()));
    // Detects whether the row is destroyed and made anew when the link changes.
    QPointer<QQuickItem> kept(row);
    QCOMPARE(row->property("state").toString(), QStringLiteral("offline"));
    QQuickItem* icon = find(row, QStringLiteral("peerIcon"));
    QCOMPARE(icon->property("source").toUrl().toString(), QStringLiteral("image://theme/icongrey/dev-desktop.svg"));
    QCOMPARE(find(row, QStringLiteral("peerName"))->property("text").toString(), QStringLiteral("Remote <b>bold</b>"));

    // The look: no coloured pixel while offline, the accent once connected.
    auto colouredPixels = [&]() {
        QSharedPointer<QQuickItemGrabResult> grab = icon->grabToImage();
        if (!grab)
            return -1;
        QSignalSpy ready(grab.data(), &QQuickItemGrabResult::ready);
        if (!ready.wait(10000))
            return -1;
        const QImage image = grab->image();
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (qAbs(c.red() - c.blue()) > 40)
                    ++coloured;
            }
        }
        return coloured;
    };
    QTRY_VERIFY(icon->property("status").toInt() == 1); // Image.Ready
    QCOMPARE(colouredPixels(), 0);

    peer->setLinkState(IPeer::LinkUp);
    // The row's state follows the link synchronously.
    QCOMPARE(row->property("state").toString(), QStringLiteral("connected"));
    QCOMPARE(icon->property("source").toUrl().toString(), QStringLiteral("image://theme/icon/dev-desktop.svg"));
    QTRY_VERIFY(icon->property("status").toInt() == 1);
    // Polled, because the new icon must load and render before the accent can show.
    QTRY_VERIFY(colouredPixels() > 10);
    // Still the same row object, and no row was added.
    QVERIFY(kept);
    QCOMPARE(list->property("count").toInt(), 2);

    peer->setLinkState(IPeer::LinkConnecting);
    // Connecting is a state of its own in the row.
    QCOMPARE(row->property("state").toString(), QStringLiteral("connecting"));

    // Sets up the screenshot scene: a second peer that is offline, then the network switched off.
    RigPeer* down = m_rig->addPeer(QStringLiteral("Old laptop"), 0, IPeer::LinkDown);
    down->setIcon(QStringLiteral("dev-laptop"));
    peer->setLinkState(IPeer::LinkUp);
    m_window->setNetworkEnabled(false);
    shot(page, QStringLiteral("machinelist-offline-switch"));
}

// A click on the own row, and the keyboard: Tab, Down, Enter.
void TestPeerPages::machineListChoosing()
{
    RigPeer* other = m_rig->addPeer(QStringLiteral("other"));
    QQuickItem* page = show("qrc:/qml/MachineList.qml");
    QVERIFY(page);
    QQuickItem* list = find(page, QStringLiteral("machineListView"));
    QTRY_COMPARE(list->property("count").toInt(), 2);
    // isValid() confirms that the page has a signal with this exact signature.
    QSignalSpy selected(page, SIGNAL(peerSelected(IPeer*)));
    QVERIFY(selected.isValid());
    QQuickItem* ownRow = nullptr;
    // Takes the first delegate once one exists; the loop below then switches to the own peer's row
    // when it finds it.
    QTRY_VERIFY((ownRow = list->property("contentItem").value<QQuickItem*>()->childItems().value(0)));
    for (QQuickItem* item : list->property("contentItem").value<QQuickItem*>()->childItems()) {
        if (item->property("peer").value<QObject*>() == m_rig->ownPeer())
            ownRow = item;
    }
    click(ownRow);
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.at(0).at(0).value<IPeer*>(), m_rig->ownPeer());

    QQuickWindow* host = page->window();
    host->requestActivate();
    page->forceActiveFocus();
    // Tab moves focus from the page into the list.
    QTest::keyClick(host, Qt::Key_Tab);
    QTRY_VERIFY(list->hasActiveFocus());
    // Down moves to the next row, which the test expects to hold the other peer, and Return
    // chooses it.
    QTest::keyClick(host, Qt::Key_Down);
    QTest::keyClick(host, Qt::Key_Return);
    QCOMPARE(selected.size(), 2);
    QCOMPARE(selected.at(1).at(0).value<IPeer*>(), other);
}

// ---- peer page

void TestPeerPages::peerViewOfflineAndBack()
{
    RigPeer* peer = m_rig->addPeer(QStringLiteral("remote"), 0, IPeer::LinkDown);
    QQuickItem* page = show("qrc:/qml/PeerView.qml");
    QVERIFY(page);
    page->setProperty("peer", QVariant::fromValue<QObject*>(peer));
    // A peer whose link is down opens on the offline view.
    QTRY_COMPARE(viewOf(page), QStringLiteral("offline"));
    QVERIFY(find(page, QStringLiteral("card"))->isVisible());
    QVERIFY(find(page, QStringLiteral("peerSharesHeading"))->isVisible());
    QVERIFY(find(page, QStringLiteral("mySharesHeading"))->isVisible());
    // The text is compared only when no screenshot language is set, since another language changes
    // it.
    if (qEnvironmentVariableIsEmpty("VELM_SCREENSHOT_LANG"))
        QCOMPARE(find(page, QStringLiteral("offlineText"))->property("text").toString(),
                 QStringLiteral("The remote computer is currently not reachable."));
    shot(page, QStringLiteral("peerview-offline"));
    // Neither list is created while offline.
    QVERIFY(!find(page, QStringLiteral("driveList")));
    QVERIFY(!find(page, QStringLiteral("sharesList")));
    // The headings do not leave the offline view.
    click(find(page, QStringLiteral("mySharesHeading")));
    click(find(page, QStringLiteral("peerSharesHeading")));
    // A short wait, so that a view change caused by the clicks would have taken place.
    QTest::qWait(20);
    QCOMPARE(viewOf(page), QStringLiteral("offline"));

    // Detects whether the page is recreated across the link changes.
    QPointer<QQuickItem> kept(page);
    peer->setLinkState(IPeer::LinkUp);
    QTRY_COMPARE(viewOf(page), QStringLiteral("shares"));
    // Connecting counts as offline for the page.
    peer->setLinkState(IPeer::LinkConnecting);
    QTRY_COMPARE(viewOf(page), QStringLiteral("offline"));
    peer->setLinkState(IPeer::LinkUp);
    QTRY_COMPARE(viewOf(page), QStringLiteral("shares"));
    click(find(page, QStringLiteral("mySharesHeading")));
    QTRY_COMPARE(viewOf(page), QStringLiteral("acls"));
    // A link going down leaves the acls view as well.
    peer->setLinkState(IPeer::LinkDown);
    QTRY_COMPARE(viewOf(page), QStringLiteral("offline"));
    QVERIFY(kept);
}

void TestPeerPages::peerViewCardKind_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("kind");
    // Only the own peer's uuid reads "This PC"; the three remote uuids, of differing shape, must
    // each read "Remote PC".
    QTest::newRow("own peer") << ownPeerUuid() << "This PC";
    QTest::newRow("remote beginning {0000") << "{0000beef-1234-4567-89ab-0123456789ab}" << "Remote PC";
    QTest::newRow("remote of zeros but the last") << "{00000000-0000-0000-0000-000000000001}" << "Remote PC";
    QTest::newRow("remote") << QUuid::createUuid().toString() << "Remote PC";
}

void TestPeerPages::peerViewCardKind()
{
    QFETCH(QString, uuid);
    QFETCH(QString, kind);
    // The own peer comes from the rig; any other uuid gets a new RigPeer parented to the test
    // object, which deletes it.
    IPeer* peer = uuid == ownPeerUuid() ? static_cast<IPeer*>(m_rig->ownPeer()) : new RigPeer(uuid, this);
    peer->setLinkState(IPeer::LinkUp);
    peer->setDeviceType(IPeer::DeviceLaptop);
    QQuickItem* page = show("qrc:/qml/PeerView.qml");
    QVERIFY(page);
    page->setProperty("peer", QVariant::fromValue<QObject*>(peer));
    QCOMPARE(find(page, QStringLiteral("kindText"))->property("text").toString(), kind);
    QCOMPARE(page->property("isSelfPeer").toBool(), uuid == ownPeerUuid());
    // The device type set above selects the laptop image.
    QCOMPARE(find(page, QStringLiteral("deviceImage"))->property("source").toUrl().toString(),
             QStringLiteral("qrc:///img/computer-laptop.svg"));
    // The own peer opens on its drives, any other peer on its shares.
    QTRY_COMPARE(viewOf(page), uuid == ownPeerUuid() ? QStringLiteral("drives") : QStringLiteral("shares"));
    // For a peer made here, the page's peer is cleared before the test ends.
    if (peer != m_rig->ownPeer())
        page->setProperty("peer", QVariant());
}

void TestPeerPages::peerViewNothingShared()
{
    // A machine that serves only what it shares: one that serves all of
    // itself lists its drive on the page once its answer is in.
    RigPeer* peer = m_rig->addRestrictedPeer(QStringLiteral("name"));
    // An apostrophe and markup in the name must come through literally.
    peer->setDisplayName(QStringLiteral("Ann's <i>laptop</i>"));
    m_rig->setShares(peer, {});
    QQuickItem* page = show("qrc:/qml/PeerView.qml");
    QVERIFY(page);
    page->setProperty("peer", QVariant::fromValue<QObject*>(peer));
    QTRY_COMPARE(viewOf(page), QStringLiteral("shares"));
    QQuickItem* notice = find(page, QStringLiteral("noSharesText"));
    QVERIFY(notice);
    QCOMPARE(notice->property("text").toString(),
             QStringLiteral("There are no shared items on \"Ann's <i>laptop</i>\"."));
    // Plain text format is what keeps the markup in the name from being rendered.
    QCOMPARE(notice->property("textFormat").toInt(), int(Qt::PlainText));
    QTRY_VERIFY(notice->isVisible());
    QCOMPARE(find(page, QStringLiteral("nameText"))->property("text").toString(),
             QStringLiteral("Ann's <i>laptop</i>"));
}

// A share, an access-list entry and its "edit" reach the page's signals.
void TestPeerPages::peerViewListsAndClicks()
{
    RigPeer* peer = m_rig->addPeer(QStringLiteral("remote"));
    // A folder under the root the rig gives this peer.
    const QString shared = m_rig->root(peer) + QStringLiteral("/folder");
    PeerAclDto share;
    share.uuid = QUuid::createUuid().toString();
    share.name = QStringLiteral("folder");
    share.selector = shared;
    share.flags = 1 | 2 | 4;
    // Built from whole seconds, so the timestamp carries no milliseconds.
    share.timestamp = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    m_rig->setShares(peer, { share });
    // A copy with its own uuid, name and selector, used as an entry in this peer's access list.
    PeerAclDto mine = share;
    mine.uuid = QUuid::createUuid().toString();
    mine.name = QStringLiteral("Pictures");
    mine.selector = QStringLiteral("/home/me/Pictures");
    mine.flags = 1 | 4;
    // The entry goes straight into the peer's access-list model.
    peer->aclModel()->updateAcls({ mine });

    QQuickItem* page = show("qrc:/qml/PeerView.qml");
    QVERIFY(page);
    // Both spies are attached before the peer is set, so no emission is missed.
    QSignalSpy paths(page, SIGNAL(pathClicked(QString)));
    QSignalSpy edits(page, SIGNAL(editPeerAclClicked(QString, QString)));
    page->setProperty("peer", QVariant::fromValue<QObject*>(peer));
    QTRY_COMPARE(viewOf(page), QStringLiteral("shares"));
    // The shares list may take longer to arrive, so this wait allows 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(find(page, QStringLiteral("shareRow_0")), 20000);
    QQuickItem* row = find(page, QStringLiteral("shareRow_0"));
    QTRY_VERIFY(row->isVisible() && row->height() > 0);
    QTRY_VERIFY(!find(page, QStringLiteral("noSharesText"))->isVisible());
    const QString sharePath = row->property("sharePath").toString();
    QVERIFY(!sharePath.isEmpty());
    // The flags given to the share must make its row writable.
    QVERIFY(row->property("writable").toBool());
    click(row);
    QCOMPARE(paths.size(), 1);
    QCOMPARE(paths.at(0).at(0).toString(), sharePath);
    // The keyboard: the list takes the focus, Enter opens the share.
    QQuickItem* sharesView = find(page, QStringLiteral("sharesListView"));
    // With the list focused, Return opens the current share and emits the same path again.
    sharesView->forceActiveFocus();
    QTRY_VERIFY(sharesView->hasActiveFocus());
    QTest::keyClick(page->window(), Qt::Key_Return);
    QCOMPARE(paths.size(), 2);
    QCOMPARE(paths.at(1).at(0).toString(), sharePath);
    // Cleared, so the counts below start again from zero.
    paths.clear();

    shot(page, QStringLiteral("peerview-online-shares"));
    click(find(page, QStringLiteral("mySharesHeading")));
    QTRY_COMPARE(viewOf(page), QStringLiteral("acls"));
    QTRY_VERIFY(find(page, QStringLiteral("aclRow_0")));
    shot(page, QStringLiteral("peerview-online-yourshares"));
    QQuickItem* aclRow = find(page, QStringLiteral("aclRow_0"));
    QTRY_VERIFY(aclRow->width() > 0);
    click(aclRow);
    QCOMPARE(paths.size(), 1);
    // A click on an access-list row emits that entry's selector.
    QCOMPARE(paths.at(0).at(0).toString(), mine.selector);
    click(find(aclRow, QStringLiteral("editButton")));
    QCOMPARE(edits.size(), 1);
    QCOMPARE(edits.at(0).at(0).toString(), peer->uuid());
    // The edit button emits the peer's uuid and the entry's uuid, in that order.
    QCOMPARE(edits.at(0).at(1).toString(), mine.uuid);

    click(find(page, QStringLiteral("peerSharesHeading")));
    QTRY_COMPARE(viewOf(page), QStringLiteral("shares"));
}

// A drive known only by its device is named by its size; the list shows that
// size beside the name, and both round alike (no "1 GB Volume" of "2 GB").
void TestPeerPages::driveSizeReadsAsItsName()
{
    QQuickItem* page = show("qrc:/qml/PeerView.qml");
    QVERIFY(page);
    // The own peer opens on its drives, which contain the list whose sizeText is called.
    page->setProperty("peer", QVariant::fromValue<QObject*>(m_rig->ownPeer()));
    QTRY_VERIFY(find(page, QStringLiteral("driveList")));
    QQuickItem* list = find(page, QStringLiteral("driveList"));
    IdTranslator english;
    QVERIFY(english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
    // Installed after the run's translator and so consulted first, which keeps the names in
    // English whatever language the run uses; the guard removes it again.
    QCoreApplication::installTranslator(&english);
    auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&english); });
    // A spread of byte counts, several close together, over which both names must round the same
    // way.
    const quint64 sizes[] = {412300ull,     499600ull,     512300ull,     249000000ull,
                             395000000ull,  999400000ull,  999600000ull,  1400000000ull,
                             1600000000ull, 2500000000ull, 64000000000ull};
    for (const quint64 bytes : sizes) {
        QVariant shown;
        // The QML list's own formatter, called with the size as a double.
        QVERIFY(QMetaObject::invokeMethod(list, "sizeText", Q_RETURN_ARG(QVariant, shown),
                                          Q_ARG(QVariant, double(bytes))));
        VfsDrive drive;
        drive.path = QStringLiteral("/mnt/v");
        // A drive whose name is only its device node, with no label.
        drive.name = QStringLiteral("/dev/loop3");
        drive.bytesTotal = bytes;
        // The model's name must be exactly the list's size text followed by " Volume".
        QCOMPARE(VfsDriveModel::displayName(drive), shown.toString() + QStringLiteral(" Volume"));
    }
}

// The own peer opens on its drives; Tab, Enter open one.
void TestPeerPages::peerViewOwnDrives()
{
    QQuickItem* page = show("qrc:/qml/PeerView.qml");
    QVERIFY(page);
    QSignalSpy paths(page, SIGNAL(pathClicked(QString)));
    page->setProperty("peer", QVariant::fromValue<QObject*>(m_rig->ownPeer()));
    QTRY_COMPARE(viewOf(page), QStringLiteral("drives"));
    QTRY_VERIFY(find(page, QStringLiteral("driveRow_0")));
    QQuickItem* row = find(page, QStringLiteral("driveRow_0"));
    QTRY_VERIFY(row->width() > 0);
    const QString path = row->property("drivePath").toString();
    // The drive row's drag carries its path and the own peer's uuid, like the breadcrumb's drive
    // buttons.
    QCOMPARE(dragData(row).value(QStringLiteral("application/velm-breadcrumb")).toString(), path);
    QCOMPARE(dragData(row).value(QStringLiteral("application/velm-peer-uuid")).toString(), ownPeerUuid());
    shot(page, QStringLiteral("peerview-own-drives"));
    click(row);
    QCOMPARE(paths.size(), 1);
    QCOMPARE(paths.at(0).at(0).toString(), path);
    // The space text must be given in GB.
    QVERIFY(find(row, QStringLiteral("spaceText"))->property("text").toString().contains(QLatin1String("GB")));

    QQuickItem* list = find(page, QStringLiteral("driveList"));
    // With the list focused, Return opens the current drive.
    list->forceActiveFocus();
    QTRY_VERIFY(list->hasActiveFocus());
    QTest::keyClick(page->window(), Qt::Key_Return);
    QCOMPARE(paths.size(), 2);
    QCOMPARE(paths.at(1).at(0).toString(), path);
}

void TestPeerPages::peerViewHeadingsStayInside_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("own");
    QTest::addColumn<int>("width");
    for (const char* language : { "en", "de" }) {
        // 16 rows in all: two languages, own and remote, and four widths.
        for (bool own : { true, false }) {
            for (int width : { 320, 371, 560, 900 })
                QTest::addRow("%s, %s, %d", own ? "own" : "remote", language, width) << language << own << width;
        }
    }
}

// The headings "Shared items" and "Your shared items", the card and the
// title of the shown list stay inside the page at any width the Filer gives
// it, in English and in German: beside the card while there is room, below
// it in a narrow pane (where they were cut at the edge, or not shown at all).
void TestPeerPages::peerViewHeadingsStayInside()
{
    QFETCH(QString, language);
    QFETCH(bool, own);
    QFETCH(int, width);
    IdTranslator texts;
    // English uses the translator installed in initTestCase(), so a new one is loaded only for
    // other languages.
    if (language != QLatin1String("en")) {
        QVERIFY(texts.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_") + language + QStringLiteral(".ts")));
        QCoreApplication::installTranslator(&texts);
    }
    // Removing a translator that was never installed does nothing, so the guard serves both cases.
    auto removeTexts = qScopeGuard([&] { QCoreApplication::removeTranslator(&texts); });
    IPeer* peer = own ? static_cast<IPeer*>(m_rig->ownPeer())
                      : m_rig->addPeer(QStringLiteral("The big studio workstation upstairs"));
    QQuickItem* page = show("qrc:/qml/PeerView.qml", QSize(width, 600));
    QVERIFY(page);
    page->setProperty("peer", QVariant::fromValue<QObject*>(peer));
    QTRY_COMPARE(viewOf(page), own ? QStringLiteral("drives") : QStringLiteral("shares"));
    QQuickItem* card = find(page, QStringLiteral("card"));
    QVERIFY(card);
    const QRectF cardRect = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
    // Waits for the space text, which appears only after the page has filled in.
    QTRY_VERIFY(find(page, QStringLiteral("spaceText")));
    QStringList names{ "peerSharesHeading", "mySharesHeading", "kindText", "nameText", "spaceText" };
    // The shares title exists only on a remote peer's page.
    if (!own)
        names << QStringLiteral("sharesTitle");
    for (const QString& name : names) {
        QQuickItem* item = find(page, name);
        QVERIFY2(item && item->isVisible(), qPrintable(name));
        QTRY_VERIFY2(item->width() > 0, qPrintable(name));
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // Each item must lie horizontally within the page, with half a pixel of tolerance.
        QVERIFY2(rect.left() >= 0 && rect.right() <= width + 0.5,
                 qPrintable(QStringLiteral("%1: %2..%3 of %4").arg(name).arg(rect.left()).arg(rect.right()).arg(width)));
        // Each item must be at least its implicit height, so its text is not cut vertically.
        QVERIFY2(item->height() >= item->property("implicitHeight").toReal() - 0.5, qPrintable(name));
        if (name.endsWith(QLatin1String("Heading"))) {
            // Beside the card when the page is wide, below it when not.
            if (width >= 900)
                QVERIFY2(rect.top() < cardRect.bottom() && rect.left() >= cardRect.right(), qPrintable(name));
            // At 320 and 371 pixels the headings sit below the card; 560 is checked by neither
            // rule.
            if (width <= 371)
                QVERIFY2(rect.top() >= cardRect.bottom(), qPrintable(name));
        }
    }
    // The heading must show the translation of its id under the translators installed now.
    QCOMPARE(find(page, QStringLiteral("peerSharesHeading"))->property("text").toString(), qtTrId("btn-shared-items"));
    // The file is named after the row, for example peerview-remote-de-371.
    shot(page, QStringLiteral("peerview-%1-%2-%3").arg(own ? "own" : "remote", language).arg(width));
}

// Creates the application object the GUI tests need and runs every slot; the moc file is included
// because the class is declared in this source file.
QTEST_MAIN(TestPeerPages)
#include "tst_peerpages.moc"
