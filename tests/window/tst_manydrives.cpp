#include "filer/filer.h"
#include "filer/filerpane.h"
#include "support/gui/windowfixture.h"
#include "support/idtranslator.h"
#include "vfs/protocol/drivecache.h"
#include "window/mainwindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QCoreApplication>
#include <QHeaderView>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSplitter>
#include <QTreeView>
#include <QWheelEvent>
#include <QtTest>

// A machine with many drives, in the main window: each pane's bar keeps its
// navigation row (back, up, the crumbs, the switch, the view buttons) whole,
// inside the window and under the mouse, whatever the number of drives and
// whenever they arrive; the drives that find no room are a wheel turn or a
// menu away.
class TestManyDrives : public QObject, private WindowFixture
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void navigationRowStaysWhole_data();
    void navigationRowStaysWhole();

private:
    static QQuickItem* find(QQuickItem* root, const QString& name);
    static std::vector<DriveCache> drives(int count);
    // Checks one Filer's bar; the view mode and the switch are changed
    // through its buttons and put back.
    void checkBar(Filer* filer, const QString& where);
    void clickIn(QQuickWidget* host, QQuickItem* item);
    void shot(const QString& name);
};

void TestManyDrives::init()
{
    setUpRig();
}

void TestManyDrives::cleanup()
{
    tearDownRig();
}

QQuickItem* TestManyDrives::find(QQuickItem* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = find(child, name))
            return found;
    }
    return nullptr;
}

// "/" first, as a Linux machine lists it, then disks, sticks and network
// mounts with names of the lengths people give them.
std::vector<DriveCache> TestManyDrives::drives(int count)
{
    static const char* const names[] = { "Backup", "Photos 2024", "Music", "USB stick", "Archive (old disk)",
                                         "Projects", "NAS video", "Scratch", "SD card", "Windows", "Games" };
    std::vector<DriveCache> list;
    for (int i = 0; i < count; ++i) {
        DriveCache drive;
        drive.rootPath = i == 0 ? QByteArray("/") : QByteArray("/mnt/d") + QByteArray::number(i);
        drive.name = i == 0 ? QByteArray("root") : QByteArray(names[(i - 1) % 11]);
        drive.bytesTotal = 1000000000ull * quint64(i + 1);
        drive.bytesAvailable = drive.bytesTotal / 2;
        drive.type = i % 4 == 3 ? DriveCache::HotPluggable : DriveCache::FixedDisk;
        drive.plugType = i % 4 == 3 ? DriveCache::PlugUsb : (i % 5 == 4 ? DriveCache::PlugNetworkShare : DriveCache::PlugGeneral);
        list.push_back(drive);
    }
    return list;
}

void TestManyDrives::clickIn(QQuickWidget* host, QQuickItem* item)
{
    QVERIFY(item);
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(host, Qt::LeftButton, Qt::NoModifier, centre);
}

void TestManyDrives::shot(const QString& name)
{
    const QString dir = qEnvironmentVariable("VELM_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    // The scenes draw on their own timers.
    QTest::qWait(500);
    QVERIFY(m_window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

void TestManyDrives::navigationRowStaysWhole_data()
{
    QTest::addColumn<QString>("language");
    // Whether the drives are listed only once the window shows (a link
    // that comes up after the window, as at most starts).
    QTest::addColumn<bool>("late");
    // The left pane made narrow, then wide again, with the drives shown.
    QTest::addColumn<bool>("resized");
    QTest::newRow("English") << "en" << false << false;
    QTest::newRow("German") << "de" << false << false;
    QTest::newRow("English, drives after the window") << "en" << true << false;
    QTest::newRow("German, drives after the window, pane resized") << "de" << true << true;
}

void TestManyDrives::navigationRowStaysWhole()
{
    QFETCH(QString, language);
    QFETCH(bool, late);
    QFETCH(bool, resized);
    IdTranslator texts;
    QVERIFY(texts.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_") + language + QStringLiteral(".ts")));
    QCoreApplication::installTranslator(&texts);
    auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&texts); });

    const std::vector<DriveCache> twelve = drives(12);
    if (!late)
        m_rig->setDrives(m_rig->ownPeer(), twelve);
    showWindow();
    if (QTest::currentTestFailed())
        return;
    m_window->showAlternateFilerPane();
    const QList<Filer*> filers{ left()->currentFiler(), right()->currentFiler() };
    // Both on a folder: the files and their column header below the bar.
    const QString root = m_rig->root(m_rig->ownPeer());
    for (Filer* filer : filers) {
        filer->gotoPath(root);
        QTRY_COMPARE_WITH_TIMEOUT(filer->path(), root, 15000);
        filer->setViewMode(Filer::ViewList);
    }
    if (late)
        m_rig->setDrives(m_rig->ownPeer(), twelve);
    for (Filer* filer : filers) {
        auto* bar = qobject_cast<QQuickItem*>(filer->topNavigation()->rootObject());
        QVERIFY(bar);
        QTRY_VERIFY_WITH_TIMEOUT(find(bar, QStringLiteral("drive_11")), 15000);
    }
    if (resized) {
        const QList<int> sizes = m_window->splitter()->sizes();
        m_window->splitter()->setSizes({ 1, 2000 });
        QTRY_VERIFY(left()->width() < 440);
        m_window->splitter()->setSizes(sizes);
        QTRY_VERIFY(left()->width() > 600);
    }
    for (Filer* filer : filers) {
        QQuickWidget* host = filer->topNavigation();
        QTRY_COMPARE(host->rootObject()->property("width").toInt(), filer->width());
        QTRY_COMPARE(host->quickWindow()->size(), host->size());
    }
    shot(QStringLiteral("many-drives-") + language + (late ? QStringLiteral("-late") : QString()));
    checkBar(filers.first(), QStringLiteral("left"));
    if (QTest::currentTestFailed())
        return;
    checkBar(filers.last(), QStringLiteral("right"));
}

void TestManyDrives::checkBar(Filer* filer, const QString& where)
{
    QQuickWidget* host = filer->topNavigation();
    auto* bar = qobject_cast<QQuickItem*>(host->rootObject());
    QVERIFY(bar);
    // The scene has the host's size, and the host the bar's height.
    QTRY_COMPARE(host->quickWindow()->size(), host->size());
    QTRY_COMPARE(qreal(host->height()), bar->property("implicitHeight").toReal());

    // The files begin below the bar, their column header with them.
    QAbstractItemView* view = filer->currentView();
    QVERIFY(view && view->isVisible());
    QWidget* top = view;
    if (auto* tree = qobject_cast<QTreeView*>(view); tree && tree->header()->isVisible())
        top = tree->header();
    const int barBottom = host->mapTo(m_window.get(), QPoint(0, host->height())).y();
    QVERIFY2(top->mapTo(m_window.get(), QPoint()).y() >= barBottom, qPrintable(where));

    // Each control of the row: shown, inside the bar and the window, and
    // the bar is what the mouse meets there.
    const QRectF scene(QPointF(), QSizeF(host->size()));
    for (const char* name : { "backButton", "upButton", "pathArea", "networkSwitch", "columnsButton", "iconsButton" }) {
        QQuickItem* item = find(bar, QLatin1String(name));
        const QString what = where + QLatin1Char(' ') + QLatin1String(name);
        QVERIFY2(item && item->isVisible(), qPrintable(what));
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QVERIFY2(rect.width() > 0 && rect.height() > 0 && scene.contains(rect), qPrintable(what));
        const QPoint centre = host->mapTo(m_window.get(), rect.center().toPoint());
        QVERIFY2(m_window->rect().contains(centre), qPrintable(what));
        QVERIFY2(m_window->childAt(centre) == host, qPrintable(what));
    }

    // They answer a click.
    QSignalSpy back(bar, SIGNAL(backClicked()));
    QSignalSpy up(bar, SIGNAL(upClicked()));
    clickIn(host, find(bar, QStringLiteral("backButton")));
    clickIn(host, find(bar, QStringLiteral("upButton")));
    QCOMPARE(back.size(), 1);
    QCOMPARE(up.size(), 1);
    const int mode = filer->viewMode();
    clickIn(host, find(bar, QStringLiteral("iconsButton")));
    QTRY_COMPARE(filer->viewMode(), int(Filer::ViewIcons));
    clickIn(host, find(bar, QStringLiteral("columnsButton")));
    QTRY_COMPARE(filer->viewMode(), int(Filer::ViewColumns));
    filer->setViewMode(mode);
    const bool online = m_window->networkEnabled();
    clickIn(host, find(bar, QStringLiteral("networkSwitch")));
    QTRY_COMPARE(m_window->networkEnabled(), !online);
    m_window->setNetworkEnabled(online);

    // The drives keep to one row; the last ones are past its end, a wheel
    // turn or a menu away.
    QQuickItem* drives = find(bar, QStringLiteral("drives"));
    QQuickItem* more = find(bar, QStringLiteral("moreDrives"));
    QVERIFY2(drives && more, qPrintable(where));
    // (The row is laid out with the scene's next pass.)
    QTRY_VERIFY2(more->isVisible(), qPrintable(where));
    QQuickItem* first = find(bar, QStringLiteral("drive_0"));
    QQuickItem* last = find(bar, QStringLiteral("drive_11"));
    QCOMPARE(first->mapToScene(QPointF()).y(), last->mapToScene(QPointF()).y());
    QVERIFY(drives->property("contentX").toReal() == 0);
    const QPointF onDrives = drives->mapToScene(QPointF(drives->width() / 2, drives->height() / 2));
    QWheelEvent wheel(onDrives, host->mapToGlobal(onDrives.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(host, &wheel);
    QTRY_VERIFY2(drives->property("contentX").toReal() > 0, qPrintable(where));

    // The menu offers what the row does not show whole, in its order.
    QStringList hidden;
    for (int i = 0; i < 12; ++i) {
        QQuickItem* drive = find(bar, QStringLiteral("drive_%1").arg(i));
        const qreal x = drive->mapToScene(QPointF()).x() - drives->mapToScene(QPointF()).x();
        if (x < -0.5 || x + drive->width() > drives->width() + 0.5)
            hidden << drive->property("label").toString();
    }
    QVERIFY(hidden.contains(QStringLiteral("Games")));
    QSignalSpy chosen(bar, SIGNAL(driveClicked(QString)));
    clickIn(host, more);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QStringList offered;
    QAction* games = nullptr;
    for (QAction* action : menu->actions()) {
        if (!action->isVisible())
            continue;
        offered << action->text();
        if (action->text() == QLatin1String("Games"))
            games = action;
    }
    QCOMPARE(offered, hidden);
    // The menu opens below the button, in the window's screen.
    const QPoint below = host->mapToGlobal(more->mapToScene(QPointF(0, more->height())).toPoint());
    QVERIFY2(qAbs(menu->geometry().top() - below.y()) <= 2, qPrintable(QStringLiteral("%1 %2").arg(menu->geometry().top()).arg(below.y())));
    QVERIFY(games);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(games).center());
    QTRY_COMPARE(chosen.size(), 1);
    QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("/mnt/d11"));
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // The chosen drive is brought into the row's view.
    QTRY_VERIFY(last->mapToScene(QPointF(last->width(), 0)).x() <= drives->mapToScene(QPointF(drives->width(), 0)).x() + 0.5);
}

QTEST_MAIN(TestManyDrives)
#include "tst_manydrives.moc"
