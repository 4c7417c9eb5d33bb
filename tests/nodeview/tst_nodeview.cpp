/*
 * Qt Test cases for the node view as a whole: first start on an empty store, restoring sectors and
 * nodes, sector names that follow the language, the last opened sector, the sector strip and tab
 * renaming, deferred saving of moved nodes, style and icon choice, broken node QML files, and
 * markup in names. Most tests fill a NodeViewFixture store with sectors and node rows, call start
 * and read the items' QML properties. Some build GuiNode objects directly after create, with no
 * started view. Many tests reset window before reading the store, because closing it writes what
 * the view still holds. initTestCase installs an English translator for the whole run, and cleanup
 * resets the statics that single tests change.
 */
#include "nodeviewtestutil.h"

#include "core/appsettings.h"
#include "nodeview/filenode.h"
#include "peer/peermodel.h"
#include "quick/themeimageprovider.h"
#include "support/idtranslator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlComponent>
#include <QQuickImageProvider>
#include <QSettings>
#include <QTemporaryDir>

namespace {
// A store that counts the node writes and notes when the last one came.
class CountingDatabase : public DatabaseSqlite
{
public:
    using DatabaseSqlite::DatabaseSqlite;
    // Counts and records before delegating, so writes counts every attempt. The clock restarts at
    // each write, so clock.elapsed() gives the time since the last write.
    bool putVNode(const VNodeDto& dto) override
    {
        ++writes;
        lastWrite = dto;
        clock.start();
        return DatabaseSqlite::putVNode(dto);
    }
    int writes = 0;
    VNodeDto lastWrite;
    QElapsedTimer clock;
};

// Stands in for the preview provider: records the ids it is asked for.
class RecordingPreviewProvider : public QQuickImageProvider
{
public:
    // Of Image type, so the engine asks it through requestImage.
    RecordingPreviewProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize&) override
    {
        ids << id;
        // size may be null; when it is given, the 8 by 8 size of the red image returned is
        // reported.
        if (size)
            *size = QSize(8, 8);
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return image;
    }
    QStringList ids;
};

// The peer uuid and path a "preview" id names: the id percent-decoded once.
QString previewPathOfId(const QString& id)
{
    // Decodes percent escapes exactly once. For example, a name holding a literal %20 arrives as
    // %2520 and comes back as %20.
    const QString decoded = QUrl::fromPercentEncoding(id.toUtf8());
    // Keeps everything after the first slash. An id peer//t/x.png, a peer uuid then / then a path
    // starting with /, gives /t/x.png.
    return decoded.mid(decoded.indexOf(QLatin1Char('/')) + 1);
}

// The id QML hands an image provider for a source URL.
QString providerIdOf(const QString& url)
{
    return QUrl(url).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
}
} // namespace

class TestNodeView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void firstStart();
    void firstStartWaitsForOwnPeer();
    void restart();
    void defaultSectorNameFollowsLanguage();
    void lastSector_data();
    void lastSector();
    void movedJustBeforeClosingKeepsPlace();
    void sectorRowsBelongToTheStrip();
    void newSectorStartsRenaming();
    void sectorRenameKeys_data();
    void sectorRenameKeys();

    void fiveMovesOneWrite();
    void styles_data();
    void styles();
    void wrapperPropertiesByType();
    void fileNodeIconUrls_data();
    void fileNodeIconUrls();
    void fileNodeIconReachesProvider();
    void brokenNodeFile_data();
    void brokenNodeFile();
    void namesArePlainText();

private:
    std::unique_ptr<NodeViewFixture> f;
    // The English translation loaded in initTestCase and installed for every test; default names
    // such as Main view and View %1 are checked against it.
    IdTranslator m_english;
};

void TestNodeView::initTestCase()
{
    // VELM_I18N_DIR comes from the build and names the folder of the .ts files; a failure here
    // stops every test.
    QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
    QCoreApplication::installTranslator(&m_english);
}

void TestNodeView::cleanup()
{
    // The fixture goes before the statics. The empty component URL resets what brokenNodeFile set
    // for directory, and the empty name list resets defaultSectorNameFollowsLanguage's list.
    f.reset();
    GuiNode::setSaveDelayMs(5000);
    NodeView::setDefaultSectorNames({});
    GuiNode::setComponentUrl(QStringLiteral("directory"), QString());
}

// An empty store: one sector "Main view" with its tab at 32, 32, the extra
// row, and the default nodes of the standard locations with five entries
// or more (Downloads here, not Music with four, not the home with two),
// "This PC" in any case.
void TestNodeView::firstStart()
{
    // The home gets Downloads with five files and Music with four, one on each side of the
    // five-entry threshold.
    f.reset(new NodeViewFixture);
    const QString home = f->rig->home();
    for (const char* dir : { "Downloads", "Music" })
        QVERIFY(QDir(home).mkpath(QLatin1String(dir)));
    // Each temporary QFile creates an empty file when opened and closes it at the end of its
    // statement.
    for (int i = 0; i < 5; ++i)
        QFile(home + QStringLiteral("/Downloads/f%1").arg(i)).open(QIODevice::WriteOnly);
    for (int i = 0; i < 4; ++i)
        QFile(home + QStringLiteral("/Music/f%1").arg(i)).open(QIODevice::WriteOnly);

    f->start();
    NodeView* view = f->view();
    QCOMPARE(view->sectorUuids().size(), 1);
    const QString sector = view->sectorUuids().first();
    QCOMPARE(view->sectorName(sector), QStringLiteral("Main view"));
    QCOMPARE(view->currentSectorUuid(), sector);
    // The current sector is also exposed to QML as the root context property activeSectorUuid.
    QCOMPARE(f->engine()->rootContext()->contextProperty(QStringLiteral("activeSectorUuid")).toString(), sector);

    GuiNode* tab = f->stripNodeOf(sector);
    QVERIFY(tab);
    QCOMPARE(tab->item()->position(), QPointF(32, 32));
    QCOMPARE(tab->item()->property("name").toString(), QStringLiteral("Main view"));
    QQuickItem* page = view->sectorPage(sector);
    // A new sector's page has a 4096 square content scrolled to 1024, 1024.
    QCOMPARE(page->property("contentX").toDouble(), 1024.0);
    QCOMPARE(page->property("contentY").toDouble(), 1024.0);
    QCOMPARE(page->property("contentWidth").toDouble(), 4096.0);
    QCOMPARE(page->property("contentHeight").toDouble(), 4096.0);

    // The extra row is stored under the null uuid as "static" with 1024, 1024, 4096, 4096.
    const VSectorDto extra = f->storedSector(NodeViewFixture::nullUuid());
    QCOMPARE(extra, (VSectorDto{ NodeViewFixture::nullUuid(), QStringLiteral("static"), 1024, 1024, 4096, 4096 }));
    QCOMPARE(f->storedSector(sector).name, QStringLiteral("Main view"));

    // The own peer answers once its drives are listed.
    if (auto* files = qobject_cast<QAbstractItemModel*>(f->rig->ownPeer()->vfsFileSystemModel()))
        files->fetchMore(QModelIndex());
    // Waits for at least two nodes, then requires exactly two: Downloads first and This PC second.
    QTRY_VERIFY_WITH_TIMEOUT(view->sectorNodes(sector).size() >= 2, 20000);
    QCOMPARE(view->sectorNodes(sector).size(), 2);
    GuiNode* downloads = view->sectorNodes(sector).at(0);
    GuiNode* pc = view->sectorNodes(sector).at(1);
    QCOMPARE(downloads->type(), QStringLiteral("directory"));
    QCOMPARE(downloads->path(), home + QStringLiteral("/Downloads"));
    // The default places are offsets from the page origin of 1024: Downloads at 350, 280 and the
    // machine at 100, 300.
    QCOMPARE(downloads->item()->position(), QPointF(1024 + 350, 1024 + 280));
    QCOMPARE(pc->type(), QStringLiteral("peer"));
    QCOMPARE(pc->item()->property("name").toString(), QStringLiteral("This PC"));
    QCOMPARE(pc->item()->position(), QPointF(1024 + 100, 1024 + 300));
    // The directory hangs from the machine's node.
    QCOMPARE(downloads->item()->property("parentDir").value<QQuickItem*>(), pc->item());

    // Stored as soon as made, not at the save delay or the view's end: a
    // run killed now keeps the tab, the machine and the directory.
    QVERIFY(!pc->isSavePending());
    // The tab row is written with its type "sector", its 32, 32 place and its name.
    const VNodeDto storedTab = f->storedNode(sector, tab->uuid());
    QCOMPARE(storedTab.type, QStringLiteral("sector"));
    QCOMPARE(QPointF(storedTab.x, storedTab.y), QPointF(32, 32));
    QCOMPARE(storedTab.name, QStringLiteral("Main view"));
    // Each default node's stored row matches its item in type, path and position.
    for (GuiNode* node : { downloads, pc }) {
        const VNodeDto stored = f->storedNode(sector, node->uuid());
        QCOMPARE(stored.type, node->type());
        QCOMPARE(stored.path, node->item()->property("path").toString());
        QCOMPARE(QPointF(stored.x, stored.y), node->item()->position());
    }

    // Stored when the view goes.
    f->window.reset();
    // Tab rows are left out of the count, so the two counted rows are the default nodes.
    int stored = 0;
    for (const VNodeDto& r : f->db()->getVNodes(sector))
        stored += r.type != QLatin1String("sector");
    QCOMPARE(stored, 2);
}

// While the own peer is not up the default nodes wait, and come once it is.
void TestNodeView::firstStartWaitsForOwnPeer()
{
    f.reset(new NodeViewFixture);
    // The link goes down before start, so the first attempts at the default nodes find no own
    // peer.
    f->rig->ownPeer()->setLinkState(IPeer::LinkDown);
    f->start();
    const QString sector = f->view()->sectorUuids().first();
    // Waits for the initial delay plus three retry periods, so several attempts have passed
    // without the peer.
    QTest::qWait(NodeView::DefaultNodesDelayMs + 3 * NodeView::DefaultNodesRetryMs);
    QCOMPARE(f->view()->sectorNodes(sector).size(), 0);
    f->rig->ownPeer()->setLinkState(IPeer::LinkUp);
    // fetchMore on the root index asks the own peer's model to list its drives; the cast leaves
    // this out for a peer without such a model.
    if (auto* files = qobject_cast<QAbstractItemModel*>(f->rig->ownPeer()->vfsFileSystemModel()))
        files->fetchMore(QModelIndex());
    // Only one node comes here, and it is the peer node.
    QTRY_VERIFY_WITH_TIMEOUT(f->view()->sectorNodes(sector).size() == 1, 20000);
    QCOMPARE(f->view()->sectorNodes(sector).first()->type(), QStringLiteral("peer"));
}

// A sector stored under the default name of some language shows under the
// current one's, in the strip too, and is stored so; a name the user typed
// stays, even one that only starts like a default.
void TestNodeView::defaultSectorNameFollowsLanguage()
{
    IdTranslator german;
    // German is installed after English; Qt searches translators in the reverse order of
    // installation, so German answers first.
    QVERIFY(german.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_de.ts")));
    QCoreApplication::installTranslator(&german);
    // Both texts count as default names; a sector stored under either one shows under the current
    // language's name.
    NodeView::setDefaultSectorNames({ QStringLiteral("Main view"), QStringLiteral("Hauptansicht") });
    f.reset(new NodeViewFixture);
    const QString main = f->addSector(QStringLiteral("Main view"));
    // This name starts like a default but is not in the list, so it stays as typed.
    const QString typed = f->addSector(QStringLiteral("Main view 2"));
    f->addNode(NodeViewFixture::row(main, QStringLiteral("sector"), QStringLiteral("%"), 32, 32,
                                    NodeViewFixture::nullUuid(), QStringLiteral("Main view"), QStringLiteral("sector0")));
    f->addNode(NodeViewFixture::row(typed, QStringLiteral("sector"), QStringLiteral("%"), 140, 32,
                                    NodeViewFixture::nullUuid(), QStringLiteral("Main view 2"),
                                    QStringLiteral("sector0")));
    f->start();
    NodeView* view = f->view();
    QCOMPARE(view->sectorName(main), QStringLiteral("Hauptansicht"));
    QCOMPARE(f->stripNodeOf(main)->item()->property("name").toString(), QStringLiteral("Hauptansicht"));
    QCOMPARE(view->sectorName(typed), QStringLiteral("Main view 2"));
    QCOMPARE(f->stripNodeOf(typed)->item()->property("name").toString(), QStringLiteral("Main view 2"));

    f->window.reset();
    QCOMPARE(f->storedSector(main).name, QStringLiteral("Hauptansicht"));
    QCOMPARE(f->storedSector(typed).name, QStringLiteral("Main view 2"));
    // The German translator is removed so later tests see English again.
    QCoreApplication::removeTranslator(&german);
}

// Sectors, nodes, places, styles and icons come back from the store.
void TestNodeView::restart()
{
    f.reset(new NodeViewFixture);
    // The first sector's stored geometry is 1000, 1100, 5000, 5100, and its page is checked for it
    // below.
    const QString first = f->addSector(QStringLiteral("one"), 1000, 1100, 5000, 5100);
    const QString second = f->addSector(QStringLiteral("two"));
    f->addNode(NodeViewFixture::row(first, QStringLiteral("sector"), QStringLiteral("%"), 40, 30,
                                    NodeViewFixture::nullUuid(), QStringLiteral("one"), QStringLiteral("sector0")));
    f->addNode(NodeViewFixture::row(second, QStringLiteral("sector"), QStringLiteral("%"), 160, 30,
                                    NodeViewFixture::nullUuid(), QStringLiteral("two"), QStringLiteral("sector0")));
    const VNodeDto dir = f->addNode(NodeViewFixture::row(first, QStringLiteral("directory"), QStringLiteral("/srv/a"),
                                                         1300, 1400, NodeViewFixture::nullUuid(), QStringLiteral("a"),
                                                         QStringLiteral("style7"), QStringLiteral("image://theme/icon/folder.svg")));
    const VNodeDto pc = f->addNode(NodeViewFixture::row(second, QStringLiteral("peer"), QStringLiteral("%"), 1500,
                                                        1600, NodeViewFixture::nullUuid(), QStringLiteral("PC")));
    {
        AppSettings settings;
        settings.settings()->setValue(QStringLiteral("nodeview/lastsector"), second);
        settings.settings()->sync();
    }
    f->start();
    NodeView* view = f->view();
    // The sectors come back in the order they were added.
    QCOMPARE(view->sectorUuids(), (QStringList{ first, second }));
    QCOMPARE(view->currentSectorUuid(), second);
    QCOMPARE(f->stripNodeOf(first)->item()->position(), QPointF(40, 30));
    QCOMPARE(f->stripNodeOf(second)->item()->property("selected").toBool(), true);
    QCOMPARE(f->stripNodeOf(first)->item()->property("selected").toBool(), false);
    QQuickItem* page = view->sectorPage(first);
    QCOMPARE(page->property("contentX").toDouble(), 1000.0);
    QCOMPARE(page->property("contentHeight").toDouble(), 5100.0);

    GuiNode* a = f->node(first, dir.uuid);
    QVERIFY(a);
    QCOMPARE(a->item()->position(), QPointF(1300, 1400));
    QCOMPARE(a->item()->property("icon").toString(), dir.icon);
    QCOMPARE(a->item()->property("style").value<QObject*>()->property("name").toString(), QStringLiteral("style7"));
    QVERIFY(f->node(second, pc.uuid));

    // Stored as it came back (the last sector still the second).
    f->window.reset();
    // The whole row compares equal, so nothing about the directory changed between load and store.
    QCOMPARE(f->storedNode(first, dir.uuid), dir);
    QCOMPARE(AppSettings().settings()->value(QStringLiteral("nodeview/lastsector")).toString(), second);
}

void TestNodeView::lastSector_data()
{
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("opened");
    QTest::newRow("second") << "second" << 1;
    // A uuid that no stored sector has falls back to the first sector, index 0.
    QTest::newRow("no such sector") << QUuid::createUuid().toString() << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestNodeView::lastSector()
{
    QFETCH(QString, last);
    QFETCH(int, opened);
    f.reset(new NodeViewFixture);
    const QStringList sectors = { f->addSector(QStringLiteral("one")), f->addSector(QStringLiteral("two")) };
    {
        AppSettings settings;
        // The row tag "second" is mapped to the real uuid of the second sector; any other value is
        // stored as it is.
        settings.settings()->setValue(QStringLiteral("nodeview/lastsector"),
                                      last == QLatin1String("second") ? sectors.at(1) : last);
        settings.settings()->sync();
    }
    f->start();
    QCOMPARE(f->view()->currentSectorUuid(), sectors.at(opened));
}

// A node moved and the program closed at once keeps its new place.
void TestNodeView::movedJustBeforeClosingKeepsPlace()
{
    f.reset(new NodeViewFixture);
    const QString sector = f->addSector(QStringLiteral("one"));
    const VNodeDto dir = f->addNode(NodeViewFixture::row(sector, QStringLiteral("directory"), QStringLiteral("/a"), 1200, 1200));
    f->start();
    GuiNode* node = f->node(sector, dir.uuid);
    node->item()->setPosition(QPointF(1777, 1888));
    // The move only schedules a write, so the node still has a save pending.
    QVERIFY(node->isSavePending());
    // Closing the window writes the pending node before its delay ends.
    f->window.reset();
    const VNodeDto stored = f->storedNode(sector, dir.uuid);
    QCOMPARE(stored.x, 1777.0);
    QCOMPARE(stored.y, 1888.0);
}

// The strip alone shows a sector's "sector" row; a sector without one gets
// a new tab at -1, -1; a row of an unknown type makes nothing and stays.
void TestNodeView::sectorRowsBelongToTheStrip()
{
    f.reset(new NodeViewFixture);
    const QString with = f->addSector(QStringLiteral("with tab"));
    const QString without = f->addSector(QStringLiteral("without tab"));
    const VNodeDto tab = f->addNode(NodeViewFixture::row(with, QStringLiteral("sector"), QStringLiteral("%"), 50, 32,
                                                         NodeViewFixture::nullUuid(), QStringLiteral("with tab"),
                                                         QStringLiteral("style3")));
    // A type the view does not know; the checks below find it neither on the page nor in the
    // strip, yet stored unchanged.
    const VNodeDto odd = f->addNode(NodeViewFixture::row(with, QStringLiteral("hologram"), QStringLiteral("/x"), 1200, 1200));
    const VNodeDto dir = f->addNode(NodeViewFixture::row(with, QStringLiteral("directory"), QStringLiteral("/d"), 1300, 1300));
    f->start();

    // One tab per sector: the stored one for "with" and a newly made one for "without".
    QCOMPARE(f->view()->stripNodes().size(), 2);
    QCOMPARE(f->stripNodeOf(with)->uuid(), tab.uuid);
    // The tab's style comes from the theme's "node" object, as every node's.
    QObject* style = f->stripNodeOf(with)->item()->property("style").value<QObject*>();
    // The tab's style object is named style3, as in its row.
    QVERIFY(style);
    QCOMPARE(style->property("name").toString(), QStringLiteral("style3"));
    QCOMPARE(f->stripNodeOf(without)->item()->position(), QPointF(-1, -1));
    // Only /d is a sector node: the tab row and the hologram row are not among them.
    QCOMPARE(f->view()->sectorNodes(with).size(), 1);
    QCOMPARE(f->view()->sectorNodes(with).first()->uuid(), dir.uuid);
    // No page item carries a sectorUuid, which the wrapper hands to tab items only.
    for (const QString& sector : { with, without }) {
        for (QQuickItem* item : f->pageItems(sector))
            QVERIFY(item->property("sectorUuid").toString().isEmpty());
    }
    QCOMPARE(f->pageItems(with).size(), 1);

    f->window.reset();
    // The row of unknown type is stored back unchanged.
    QCOMPARE(f->storedNode(with, odd.uuid), odd);
    // The new tab was stored with the view, once.
    int tabs = 0;
    // Counts the tab rows of the sector that had none: exactly one was made and stored.
    for (const VNodeDto& r : f->db()->getVNodes(without))
        tabs += r.type == QLatin1String("sector");
    QCOMPARE(tabs, 1);
    QCOMPARE(f->storedNode(with, tab.uuid).x, 50.0);
}

// "View %1" counts the sectors before the new one; its tab edits its name.
void TestNodeView::newSectorStartsRenaming()
{
    f.reset(new NodeViewFixture);
    f->start();
    QCOMPARE(f->view()->sectorUuids().size(), 1);
    // One sector exists before the new one, so it is named View 1.
    f->view()->createNewVSector();
    QCOMPARE(f->view()->sectorUuids().size(), 2);
    const QString sector = f->view()->sectorUuids().at(1);
    QCOMPARE(f->view()->sectorName(sector), QStringLiteral("View 1"));
    QQuickItem* tab = f->stripNodeOf(sector)->item();
    QCOMPARE(tab->property("state").toString(), QStringLiteral("editing"));
    // Keys go to the view window, and the editing tab takes them.
    QTest::keyClicks(f->view(), QStringLiteral("Photos"));
    QTest::keyClick(f->view(), Qt::Key_Return);
    QCOMPARE(tab->property("state").toString(), QString());
    QCOMPARE(tab->property("name").toString(), QStringLiteral("Photos"));
    QCOMPARE(f->storedSector(sector).name, QStringLiteral("Photos"));
    QCOMPARE(f->view()->sectorName(sector), QStringLiteral("Photos"));
    QCOMPARE(f->storedNode(sector, f->stripNodeOf(sector)->uuid()).name, QStringLiteral("Photos"));

    // Two sectors exist before the third, so it is named View 2.
    f->view()->createNewVSector();
    QCOMPARE(f->view()->sectorName(f->view()->sectorUuids().at(2)), QStringLiteral("View 2"));
}

void TestNodeView::sectorRenameKeys_data()
{
    QTest::addColumn<int>("finishKey");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Return keeps the new name") << int(Qt::Key_Return) << "Archive";
    QTest::newRow("Enter keeps the new name") << int(Qt::Key_Enter) << "Archive";
    // Escape ends editing but keeps the old name, one, both shown and stored.
    QTest::newRow("Escape keeps the old name") << int(Qt::Key_Escape) << "one";
}

// F2 on a focused tab edits its name; the name that stays is stored.
void TestNodeView::sectorRenameKeys()
{
    QFETCH(int, finishKey);
    QFETCH(QString, expected);
    f.reset(new NodeViewFixture);
    const QString sector = f->addSector(QStringLiteral("one"));
    f->start();
    QQuickItem* tab = f->stripNodeOf(sector)->item();
    // The window gets focus first and then the tab; QTRY waits until active focus has reached the
    // tab.
    f->view()->setFocus();
    tab->forceActiveFocus();
    QTRY_VERIFY(tab->hasActiveFocus());
    QTest::keyClick(f->view(), Qt::Key_F2);
    QCOMPARE(tab->property("state").toString(), QStringLiteral("editing"));
    // On Return or Enter the name becomes exactly Archive, so the typed text replaces the old name
    // rather than adding to it.
    QTest::keyClicks(f->view(), QStringLiteral("Archive"));
    QTest::keyClick(f->view(), Qt::Key(finishKey));
    QCOMPARE(tab->property("state").toString(), QString());
    QCOMPARE(tab->property("name").toString(), expected);
    QCOMPARE(f->storedSector(sector).name, expected);
    QCOMPARE(f->storedNode(sector, f->stripNodeOf(sector)->uuid()).name, expected);
}

// Five moves a few hundred milliseconds apart give one write, a full save
// delay after the last.
void TestNodeView::fiveMovesOneWrite()
{
    f.reset(new NodeViewFixture);
    // create rather than start: the node below is built by hand and written only to the counting
    // store.
    f->create();
    QTemporaryDir dir;
    CountingDatabase db(dir.filePath(QStringLiteral("count.db")));
    // The store gets the null-uuid peer and the sector before any node is written.
    db.putPeer(PeerDto{ NodeViewFixture::nullUuid(), QStringLiteral("velm"), QDateTime::currentDateTimeUtc() });
    const QString sector = QUuid::createUuid().toString();
    db.putVSector(VSectorDto{ sector, QStringLiteral("s"), 0, 0, 100, 100 });
    // A 600 ms delay, long against the 100 ms between moves.
    GuiNode::setSaveDelayMs(600);
    QObject* styles = f->window->theme()->property("node").value<QObject*>();
    GuiNode node(f->engine(), f->rig->ownPeer(), NodeViewFixture::row(sector, QStringLiteral("directory"), QStringLiteral("/a"), 0, 0),
                 styles, nullptr);
    QElapsedTimer sinceLast;
    int drawnOut = 0; // pauses a busy machine stretched past the delay
    for (int i = 1; i <= 5; ++i) {
        const int before = db.writes;
        node.item()->setPosition(QPointF(10 * i, 20 * i));
        sinceLast.start();
        // Each call restarts the pending write's timer on db, so a move within the delay pushes
        // the write further out.
        node.restartTimer(&db);
        // The moves come about 100 ms apart. If a round stalls past 600 ms, an early write is
        // allowed and counted in drawnOut.
        QTest::qWait(100);
        // Nothing is written before a full delay passed without a move.
        if (sinceLast.elapsed() < GuiNode::saveDelayMs())
            QCOMPARE(db.writes, before);
        else
            ++drawnOut;
    }
    QTRY_VERIFY(!node.isSavePending());
    // At least the final write, and at most one more for each stalled round.
    QVERIFY(db.writes >= 1);
    QVERIFY2(db.writes <= 1 + drawnOut, qPrintable(QString::number(db.writes)));
    // The last write came a full delay after the last move: the time since the move minus the time
    // since the write.
    QVERIFY(sinceLast.elapsed() - db.clock.elapsed() >= GuiNode::saveDelayMs());
    // The last write holds the fifth position, 10 * 5 and 20 * 5.
    QCOMPARE(db.lastWrite.x, 50.0);
    QCOMPARE(db.lastWrite.y, 100.0);
    const int writes = db.writes;
    // Another full delay passes without a new write.
    QTest::qWait(GuiNode::saveDelayMs() + 200);
    QCOMPARE(db.writes, writes);
    QVERIFY(!node.isSavePending());
}

void TestNodeView::styles_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("itemStyle"); // the name of the item's style object; "" for none
    QTest::addColumn<QString>("saved");
    // A colour is not a style name: the item has no style object or the QML default, and style0 is
    // saved.
    QTest::newRow("a colour") << "#ff8800" << "" << "style0";
    QTest::newRow("a swatch") << "style5" << "style5" << "style5";
    QTest::newRow("a special one") << "special0" << "special0" << "special0";
    // A swatch the theme lacks falls back to style0, both on the item and in the store.
    QTest::newRow("a swatch the theme lacks") << "style99" << "style0" << "style0";
    // node0 is not a style name either, so it is treated like the colour.
    QTest::newRow("another word") << "node0" << "" << "style0";
}

// The style text of a row picks the style object from the theme's "node"
// object; what is saved is the name of the item's style.
void TestNodeView::styles()
{
    QFETCH(QString, style);
    QFETCH(QString, itemStyle);
    QFETCH(QString, saved);
    f.reset(new NodeViewFixture);
    f->create();
    const QString sector = f->addSector(QStringLiteral("s"));
    QObject* styles = f->window->theme()->property("node").value<QObject*>();
    QVERIFY(styles);
    VNodeDto row = NodeViewFixture::row(sector, QStringLiteral("directory"), QStringLiteral("/a"), 5, 6);
    row.style = style;
    // Built directly with the theme's node object as the style source; no view holds this node.
    GuiNode node(f->engine(), f->rig->ownPeer(), row, styles, nullptr);
    QObject* object = node.item()->property("style").value<QObject*>();
    if (itemStyle.isEmpty())
        QVERIFY(!object || object->property("name").toString() == QLatin1String("style0")); // the QML default
    else
        QCOMPARE(object->property("name").toString(), itemStyle);
    // save writes straight to the fixture's store; the stored style is the name of the item's
    // style object, not the row's text.
    QVERIFY(node.save(f->db()));
    QCOMPARE(f->storedNode(sector, row.uuid).style, saved);
}

// What the wrapper hands each kind of item.
void TestNodeView::wrapperPropertiesByType()
{
    f.reset(new NodeViewFixture);
    f->create();
    QObject* styles = f->window->theme()->property("node").value<QObject*>();
    RigPeer* own = f->rig->ownPeer();
    const QString sector = QUuid::createUuid().toString();

    // A tab gets sectorUuid only; peerUuid, peer and type are not properties of it at all, so
    // property() returns invalid.
    GuiNode tab(f->engine(), own, NodeViewFixture::row(sector, QStringLiteral("sector"), QStringLiteral("%"), 0, 0), styles, nullptr);
    QCOMPARE(tab.item()->property("sectorUuid").toString(), sector);
    QVERIFY(!tab.item()->property("peerUuid").isValid());
    QVERIFY(!tab.item()->property("peer").isValid());
    QVERIFY(!tab.item()->property("type").isValid());

    // A peer node gets its type and an empty peerUuid, but no peer object and no sectorUuid.
    GuiNode pc(f->engine(), own, NodeViewFixture::row(sector, QStringLiteral("peer"), QStringLiteral("%"), 0, 0), styles, nullptr);
    QCOMPARE(pc.item()->property("type").toString(), QStringLiteral("peer"));
    QCOMPARE(pc.item()->property("peerUuid").toString(), QString());
    QVERIFY(!pc.item()->property("peer").value<QObject*>());
    QVERIFY(!pc.item()->property("sectorUuid").isValid());

    // A directory on the own peer gets the null uuid, the own peer object, its path and its stored
    // place.
    GuiNode dir(f->engine(), own, NodeViewFixture::row(sector, QStringLiteral("directory"), QStringLiteral("/d"), 7, 8), styles, nullptr);
    QCOMPARE(dir.item()->property("type").toString(), QStringLiteral("directory"));
    QCOMPARE(dir.item()->property("peerUuid").toString(), NodeViewFixture::nullUuid());
    QCOMPARE(dir.item()->property("peer").value<QObject*>(), static_cast<QObject*>(own));
    QCOMPARE(dir.item()->property("path").toString(), QStringLiteral("/d"));
    QCOMPARE(dir.item()->position(), QPointF(7, 8));
    QCOMPARE(dir.item()->property("needSafe").toBool(), false);

    // For an unknown type no item is made, and save then fails.
    GuiNode unknown(f->engine(), own, NodeViewFixture::row(sector, QStringLiteral("hologram"), QStringLiteral("/h"), 0, 0), styles, nullptr);
    QVERIFY(!unknown.item());
    QVERIFY(!unknown.save(f->db()));
}

void TestNodeView::fileNodeIconUrls_data()
{
    QTest::addColumn<bool>("ownPeer");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("scheme"); // "preview" or "theme"
    // #, ?, % and blanks in names must survive the round trip through the URL.
    QTest::newRow("own photo with # and %20") << true << "/t/a#b%20c.png" << "preview";
    QTest::newRow("own photo with ?") << true << "/t/what?.jpg" << "preview";
    QTest::newRow("own photo with blanks") << true << "/t/sun set 100%.png" << "preview";
    // Only an image file gets a preview; a .txt of the own machine uses the theme scheme.
    QTest::newRow("own text file") << true << "/t/a#b%20c.txt" << "theme";
    // Files of another peer always use the theme scheme, whatever their type.
    QTest::newRow("other peer's photo") << false << "/t/a#b%20c.png" << "theme";
    QTest::newRow("other peer, ? and %") << false << "/t/x?y%25z.png" << "theme";
    QTest::newRow("other peer, umlaut and blank") << false << "/t/ä ö.png" << "theme";
}

// The icon URL of a file node names exactly that file, whatever its name.
void TestNodeView::fileNodeIconUrls()
{
    QFETCH(bool, ownPeer);
    QFETCH(QString, path);
    QFETCH(QString, scheme);
    // Any uuid other than the null one stands for a peer that is not the own machine.
    const QString peer = ownPeer ? NodeViewFixture::nullUuid() : QStringLiteral("{12345678-1234-1234-1234-123456789abc}");
    const QString url = FileNode::iconUrl(peer, path);
    QVERIFY2(url.startsWith(QStringLiteral("image://%1/").arg(scheme)), qPrintable(url));
    const QString id = providerIdOf(url);
    if (scheme == QLatin1String("theme")) {
        // Theme ids for files start with file/, and filePathOfId gives back the exact path.
        QVERIFY(id.startsWith(QLatin1String("file/")));
        QCOMPARE(ThemeImageProvider::filePathOfId(id), path);
    } else {
        // Preview ids decode to the peer uuid, a slash and the path.
        QCOMPARE(QUrl::fromPercentEncoding(id.toUtf8()), peer + QLatin1Char('/') + path);
        QCOMPARE(previewPathOfId(id), path);
    }
}

// A file node of the own machine shows the preview of exactly its file,
// 400 ms after it was made.
void TestNodeView::fileNodeIconReachesProvider()
{
    f.reset(new NodeViewFixture);
    f->create();
    auto* provider = new RecordingPreviewProvider;
    // Any existing preview provider is replaced; the engine takes ownership of the provider added.
    if (f->engine()->imageProvider(QStringLiteral("preview")))
        f->engine()->removeImageProvider(QStringLiteral("preview"));
    f->engine()->addImageProvider(QStringLiteral("preview"), provider);
    const QString sector = f->addSector(QStringLiteral("s"));
    const QString path = QStringLiteral("/t/a#b%20c.png");
    const VNodeDto file = f->addNode(NodeViewFixture::row(sector, QStringLiteral("file"), path, 1200, 1200));
    f->start();
    GuiNode* node = f->node(sector, file.uuid);
    QVERIFY(qobject_cast<FileNode*>(node));
    // QTRY, since the icon is set only some time after the node is made.
    QTRY_COMPARE(node->item()->property("icon").toString(), FileNode::iconUrl(NodeViewFixture::nullUuid(), path));
    QTRY_VERIFY(!provider->ids.isEmpty());
    // The id the provider was asked for decodes to exactly the file's path.
    QCOMPARE(previewPathOfId(provider->ids.first()), path);
    f->window.reset();
    QCOMPARE(f->storedNode(sector, file.uuid).icon, FileNode::iconUrl(NodeViewFixture::nullUuid(), path));
}

void TestNodeView::brokenNodeFile_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::newRow("missing file") << QByteArray();
    // QML that does not parse.
    QTest::newRow("syntax error") << QByteArray("import QtQuick 2.12\nItem { width: \n");
    // Valid QML whose root is a QtObject, not an Item.
    QTest::newRow("not an item") << QByteArray("import QtQml 2.12\nQtObject { }\n");
}

// A node file that does not build gives no node, no crash; the row stays.
void TestNodeView::brokenNodeFile()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("BrokenNode.qml"));
    // Empty content writes no file, so the URL points at a missing one.
    if (!content.isEmpty()) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    // Every directory node now loads this file; cleanup resets it.
    GuiNode::setComponentUrl(QStringLiteral("directory"), QUrl::fromLocalFile(file).toString());
    f.reset(new NodeViewFixture);
    const QString sector = f->addSector(QStringLiteral("s"));
    const VNodeDto broken = f->addNode(NodeViewFixture::row(sector, QStringLiteral("directory"), QStringLiteral("/b"), 1200, 1200));
    const VNodeDto pc = f->addNode(NodeViewFixture::row(sector, QStringLiteral("peer"), QStringLiteral("%"), 1100, 1100));
    f->start();
    // Only the peer node is built, and no exception or crash comes from the broken one.
    QCOMPARE(f->view()->sectorNodes(sector).size(), 1);
    QCOMPARE(f->view()->sectorNodes(sector).first()->uuid(), pc.uuid);
    f->window.reset();
    // The broken row is kept unchanged in the store.
    QCOMPARE(f->storedNode(sector, broken.uuid), broken);
}

// Names of peers and directories are shown as the text they are.
void TestNodeView::namesArePlainText()
{
    f.reset(new NodeViewFixture);
    const QString markup = QStringLiteral("<b>bold</b> & <i>x</i>");
    // The markup, with an & too, is both the own peer's name and the directory's name.
    f->rig->ownPeer()->setName(markup);
    const QString sector = f->addSector(QStringLiteral("s"));
    const VNodeDto dir = f->addNode(NodeViewFixture::row(sector, QStringLiteral("directory"), QStringLiteral("/m"), 1200,
                                                         1200, NodeViewFixture::nullUuid(), markup));
    const VNodeDto pc = f->addNode(NodeViewFixture::row(sector, QStringLiteral("peer"), QStringLiteral("%"), 1100, 1100,
                                                        NodeViewFixture::nullUuid(), markup));
    f->start();
    // Both the directory and the peer node must show the markup as literal text in their
    // nameLabel.
    for (const QString& uuid : { dir.uuid, pc.uuid }) {
        QQuickItem* item = f->node(sector, uuid)->item();
        auto* label = item->findChild<QQuickItem*>(QStringLiteral("nameLabel"));
        QVERIFY(label);
        QCOMPARE(label->property("text").toString(), markup);
        QCOMPARE(label->property("textFormat").toInt(), 0); // Text.PlainText
    }
    // The directory hangs from the machine's node: no peer name below it.
    QCOMPARE(f->node(sector, dir.uuid)->item()->property("parentDir").value<QQuickItem*>(), f->node(sector, pc.uuid)->item());
}

QTEST_MAIN(TestNodeView)
#include "tst_nodeview.moc"
