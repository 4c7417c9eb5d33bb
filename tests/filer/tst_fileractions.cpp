/*
 * Exercises the Filer's file actions end to end. Each test gets a fresh fixture with temporary
 * peers, writes a directory under a peer's root, opens a Filer on it and sets a selection through
 * the proxy model. It then checks the shared actions' enabled state, the status bar texts, the
 * item menu, reveal requests and share records. The SharedActions pointers are recreated in init
 * and deleted in cleanup, so each test starts from fresh actions. A launcher built over desktop
 * entries written to XDG_DATA_HOME offers three text/plain applications. main may restart the
 * binary under dbus-run-session so the reveal test has a private session bus.
 */
#include "filertestbase.h"

#include "archive/p7zip.h"
#include "core/appsettings.h"
#include "desktop/applauncher.h"
#include "filer/fileractiontable.h"
#include "models/vfsmodel.h"
#include "models/vfsmodelfactory.h"
#include "models/vfssortfilterproxymodel.h"
#include "peer/peervelm.h"
#include "share/sharewithdialog.h"
#include "support/idtranslator.h"
#include "vfs/client/vfsclientvelm.h"
#include "vfs/client/vfsmakedirectoryjob.h"
#include "vfs/loopback/vfsloopbacklink.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/server/vfsaccesstest.h"
#include "vfs/server/vfsservervelm.h"

#include <QAbstractItemView>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolTip>
#include <QClipboard>
#include <QTextDocument>
#include <QtTest>

#include <unistd.h>

// The Filer's file actions against peers served from temporary trees over
// the in-process link: what the selection enables, what the status bar
// says, the item menu, reveal through the desktop's file manager (a
// stand-in service on a private session bus) and sharing from the menu.

namespace {

// The desktop's file manager as the reveal sees it: records each
// ShowItems call it gets.
class StandInFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry per ShowItems call, in call order, holding the URIs it carried; the second
    // argument of the call is not kept.
    QList<QStringList> shown;

public slots:
    // ExportAllSlots exports this slot under the interface named in Q_CLASSINFO, so a D-Bus
    // ShowItems call on the registered object path lands here.
    void ShowItems(const QStringList& uris, const QString&) { shown.append(uris); }
};

// Catches what would otherwise go to the desktop's default handler.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // URLs QDesktopServices passed to open while this object was the file scheme's handler;
    // staying empty means nothing fell back to opening a URL.
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// Fills the file with `bytes` copies of 'v'. An open failure is silent: the file is just missing,
// and the caller's row count check then fails instead.
void writeFile(const QString& path, int bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(bytes, 'v'));
}

// Separators become "|" so a whole menu layout can be compared as one string list.
QStringList texts(const QList<QAction*>& actions)
{
    QStringList out;
    for (QAction* action : actions)
        out << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return out;
}

// Looks only at the menu's direct actions and returns the first submenu with that object name, or
// null when there is none.
QMenu* submenu(QMenu* menu, const QString& objectName)
{
    for (QAction* action : menu->actions()) {
        if (action->menu() && action->menu()->objectName() == objectName)
            return action->menu();
    }
    return nullptr;
}

} // namespace

// Data-driven and plain test slots; init and cleanup give every slot its own fixture, launcher and
// set of shared actions.
class TestFilerActions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void enabling_data();
    void enabling();
    void statusTexts_data();
    void statusTexts();
    void offlinePeerDisablesEverything();
    void longStatusTextsAreShortened();
    void disabledCopyKeyCopiesNothing_data();
    void disabledCopyKeyCopiesNothing();
    void backgroundFilerKeepsSharedState();
    void openWithIsBounded_data();
    void openWithIsBounded();
    void largeSelectionCarriesEveryPath();
    void menuStartsWithApplications();
    void menuOfRemoteFile();
    void gestureOpensNoMenu();
    void revealThroughFileManager();
    void revealWithoutServiceOpensFolder();
    void shareFolderFromMenu();
    void shareDriveFromMenu();
    void shareReachesOtherMachine();

private:
    // The shared actions as the main window makes them.
    void makeSharedActions();
    // Deletes every action made by makeSharedActions; the QPointer slots in SharedActions then
    // read null.
    void dropSharedActions();
    // Goes to a path and waits until its rows are listed.
    bool go(Filer* filer, const QString& path, int rows);
    // Replaces the selection with whole rows for the given source paths and makes the first one
    // current without changing the selection. An empty list clears the selection and leaves the
    // current index alone. A path with no row fails the QVERIFY2, which returns from this helper
    // only.
    void select(Filer* filer, const QStringList& paths);
    // A Filer of the peer showing a directory of `names` ("d/" a folder,
    // "name:1500" a file of that size); null when it does not come.
    Filer* showDirectory(IPeer* peer, const QString& dir, const QStringList& names);
    // Only the named entries (by their last path component) are read-only.
    void readOnly(RigPeer* peer, const QStringList& names);
    // Opens the item menu as a right-click at the view's origin would, reads its entries and hides
    // it again; "<no menu>" makes a comparison against an expected layout fail with a readable
    // value.
    QStringList menuTexts(Filer* filer);

    // Loaded from the English .ts file so qtTrId ids resolve to the English texts that the tests
    // compare against.
    IdTranslator m_english;
    // Recreated in init and reset in cleanup, so no peer, Filer or model survives from one test to
    // the next.
    std::unique_ptr<FilerFixture> f;
    // Built after the test's desktop entries are written; it has no parent and is deleted in
    // cleanup.
    AppLauncher* m_launcher = nullptr;
    // Owning list behind the SharedActions QPointers; the actions have no parent, so only
    // dropSharedActions frees them.
    QList<QAction*> m_actions;
};

void TestFilerActions::initTestCase()
{
    // The translator has to load and be installed before the action table is built below.
    QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
    QCoreApplication::installTranslator(&m_english);
    // Clearing first means build starts from an empty table with the English translator already in
    // place.
    FilerActionTable::clear();
    FilerActionTable::build();
}

void TestFilerActions::init()
{
    f.reset(new FilerFixture);
    // The applications of the test: three for plain text, none else.
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    // Creates the applications directory under the test's data home if the fixture has not.
    QDir().mkpath(apps);
    // Each entry is written to a file whose name replaces spaces with dashes, e.g. "Velm Editor A"
    // gives Velm-Editor-A.desktop. Its Exec argument uses underscores instead (Velm_Editor_A), and
    // every entry claims text/plain.
    for (const char* name : { "Velm Editor A", "Velm Editor B", "Velm Editor C" }) {
        QFile entry(apps + QLatin1Char('/') + QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('-'))
                    + QStringLiteral(".desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(QByteArray("[Desktop Entry]\nType=Application\nName=") + name + "\nExec=/bin/true "
                    + QByteArray(name).replace(' ', '_') + " %f\nIcon=text-editor\nMimeType=text/plain;\n");
    }
    // Created only after the entries exist, so the launcher can offer exactly these three
    // applications for text files.
    m_launcher = new AppLauncher(nullptr);
    // A 7z stand-in: isAvailable wants an executable program.
    const QString program = f->rig->home() + QStringLiteral("/7z");
    // Ten bytes of 'v', readable and executable by the owner only, stored under P7Zip::ProgramKey;
    // sync writes the setting out at once.
    writeFile(program, 10);
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    AppSettings settings;
    settings.settings()->setValue(QLatin1String(P7Zip::ProgramKey), program);
    settings.settings()->sync();
    // The shared actions come last, after the fixture and launcher they will be used with.
    makeSharedActions();
}

void TestFilerActions::cleanup()
{
    // Launcher first, then the fixture with its Filers; the shared actions are deleted only once
    // nothing built in the test is left.
    delete m_launcher;
    m_launcher = nullptr;
    f.reset();
    dropSharedActions();
}

void TestFilerActions::makeSharedActions()
{
    // Stores the new action in the SharedActions slot and records it in m_actions so
    // dropSharedActions can delete it.
    auto make = [this](QPointer<QAction>& slot, const char* id) {
        slot = FilerActionTable::createAction(QLatin1String(id), nullptr);
        m_actions << slot.data();
    };
    make(SharedActions::cut, "filer.cut");
    make(SharedActions::copy, "filer.copy");
    make(SharedActions::paste, "filer.paste");
    make(SharedActions::trash, "filer.trash");
    make(SharedActions::deleteItems, "filer.delete");
    make(SharedActions::newFolder, "filer.new-folder");
    make(SharedActions::rename, "filer.rename");
    make(SharedActions::preview, "filer.preview");
    make(SharedActions::showProperties, "filer.show-props");
    make(SharedActions::showInExplorer, "filer.show-inexplorer");
    make(SharedActions::openLeft, "filer.open-left");
    make(SharedActions::openRight, "filer.open-right");
    // "menu-extract-item" is a translation id, so its English text is set from qtTrId after the
    // action is made.
    make(SharedActions::extract, "menu-extract-item");
    SharedActions::extract->setText(qtTrId("menu-extract-item"));
    make(SharedActions::shareDrive, "action-share-drive");
    // Checkable so tests can turn it on and off; the menu tests show "Share drive with" only while
    // it is checked.
    SharedActions::shareDrive->setCheckable(true);
}

void TestFilerActions::dropSharedActions()
{
    qDeleteAll(m_actions);
    m_actions.clear();
}

// Polls every 10 ms for up to 1500 rounds (about 15 s). It succeeds only once the Filer reports
// the path and the proxy lists exactly `rows` rows under the view's root; on timeout it returns
// false.
bool TestFilerActions::go(Filer* filer, const QString& path, int rows)
{
    filer->gotoPath(path);
    for (int i = 0; i < 1500; ++i) {
        if (filer->path() == path && filer->proxy()->rowCount(filer->currentView()->rootIndex()) == rows)
            return true;
        QTest::qWait(10);
    }
    return false;
}

void TestFilerActions::select(Filer* filer, const QStringList& paths)
{
    // Paths are looked up in the peer's source model and mapped into the Filer's proxy, whose
    // indexes the selection model uses.
    auto* model = FilerFixture::modelOf(filer->peer());
    QItemSelection selection;
    for (const QString& path : paths) {
        const QModelIndex index = filer->proxy()->mapFromSource(model->indexForPath(path));
        QVERIFY2(index.isValid(), qPrintable(path));
        selection.select(index, index);
    }
    filer->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!paths.isEmpty())
        filer->selectionModel()->setCurrentIndex(selection.indexes().first(), QItemSelectionModel::NoUpdate);
}

// A name with no size gets 5 bytes, e.g. "a.txt" gives 5 bytes and "c.txt:1500" gives 1500. The
// Filer must list exactly as many rows as there are names, so names that make no row of their own
// make it time out.
Filer* TestFilerActions::showDirectory(IPeer* peer, const QString& dir, const QStringList& names)
{
    QDir().mkpath(dir);
    for (const QString& name : names) {
        if (name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(dir + QLatin1Char('/') + name);
        } else {
            const QStringList parts = name.split(QLatin1Char(':'));
            writeFile(dir + QLatin1Char('/') + parts.first(), parts.size() > 1 ? parts.at(1).toInt() : 5);
        }
    }
    Filer* filer = f->newFiler();
    filer->setPeer(peer);
    filer->showFilesView();
    // Null when go times out, which each caller turns into a QVERIFY failure.
    return go(filer, dir, names.size()) ? filer : nullptr;
}

// Replaces the access test of the peer's server. Write requests on an entry whose last path
// component is in `names` are refused, and every other request goes to VfsAccessTest::systemTest.
// Passing "shown" makes the shown directory itself unwritable.
void TestFilerActions::readOnly(RigPeer* peer, const QStringList& names)
{
    f->rig->server(peer)->setAccessTest(VfsAccessTest([names](const QByteArray& path, int mode) {
        const QString name = QFile::decodeName(path).section(QLatin1Char('/'), -1);
        if ((mode & VfsAccessTest::Write) && names.contains(name))
            return false;
        return VfsAccessTest::systemTest(path, mode);
    }));
}

QStringList TestFilerActions::menuTexts(Filer* filer)
{
    // QPoint() is the view's origin, the same point the other menu tests use.
    filer->onCustomContextMenuRequested(QPoint());
    QMenu* menu = filer->contextMenu();
    if (!menu)
        return { QStringLiteral("<no menu>") };
    const QStringList out = texts(menu->actions());
    // Hidden so the next request starts from a closed menu.
    menu->hide();
    return out;
}

// ---- enabling ------------------------------------------------------------------

void TestFilerActions::enabling_data()
{
    // The names written into the shown directory.
    QTest::addColumn<QStringList>("names");
    // Entries whose writes the server refuses; see readOnly.
    QTest::addColumn<QStringList>("readOnly");
    // Names selected before the actions are read.
    QTest::addColumn<QStringList>("selected");
    // cut, copy, trash, delete, rename, new folder, properties, reveal
    QTest::addColumn<QString>("enabled");

    const QStringList names{ "rw.txt", "ro.txt", "sub/" };
    QTest::newRow("one read-only file: copy, not cut, trash or delete")
        << names << QStringList{ "ro.txt" } << QStringList{ "ro.txt" } << "01001111";
    // Besides the AND, rename is off here although both one-file rows enable it, so a selection of
    // two items disables rename.
    QTest::newRow("writable and read-only together: AND of the bits")
        << names << QStringList{ "ro.txt" } << QStringList{ "rw.txt", "ro.txt" } << "01000111";
    QTest::newRow("one writable file") << names << QStringList() << QStringList{ "rw.txt" } << "11111111";
    QTest::newRow("writable file in a read-only folder: no rename, no new folder")
        << names << QStringList{ "shown" } << QStringList{ "rw.txt" } << "11110011";
    QTest::newRow("nothing selected: new folder only") << names << QStringList() << QStringList() << "00000100";
}

void TestFilerActions::enabling()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, readOnly);
    QFETCH(QStringList, selected);
    QFETCH(QString, enabled);
    // The own peer's server is where readOnly installs its access test.
    RigPeer* own = f->rig->ownPeer();
    // `this->` is needed because the QFETCH variable readOnly hides the member function of the
    // same name.
    this->readOnly(own, readOnly);
    const QString dir = f->rig->root(own) + QStringLiteral("/shown");
    Filer* filer = showDirectory(own, dir, names);
    QVERIFY(filer);
    QStringList paths;
    for (const QString& name : selected)
        paths << dir + QLatin1Char('/') + name;
    select(filer, paths);

    const QList<QAction*> actions{ SharedActions::cut,       SharedActions::copy,   SharedActions::trash,
                                   SharedActions::deleteItems, SharedActions::rename, SharedActions::newFolder,
                                   SharedActions::showProperties, SharedActions::showInExplorer };
    QString got;
    for (QAction* action : actions)
        got += action->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(got, enabled);
    // Opening in a pane needs at least one selected item and nothing else.
    QCOMPARE(SharedActions::openLeft->isEnabled(), !selected.isEmpty());
}

// ---- status bar -------------------------------------------------------------------

void TestFilerActions::statusTexts_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("message");
    // Sizes use decimal units: 1500 bytes is shown as "1.5 kB". A folder is counted as an item but
    // adds no bytes.
    QTest::addColumn<QString>("space");

    QTest::newRow("two folders") << QStringList{ "a/", "b/", "c.txt" } << QStringList{ "a", "b" }
                                 << "2 folders selected" << "500.0 MB free";
    QTest::newRow("a folder and a 1500-byte file: the folder adds no size")
        << QStringList{ "a/", "c.txt:1500" } << QStringList{ "a", "c.txt" } << "2 items selected 1.5 kB"
        << "500.0 MB free";
    QTest::newRow("one file") << QStringList{ "a/", "c.txt:1500" } << QStringList{ "c.txt" }
                              << "1 item selected 1.5 kB" << "500.0 MB free";
    QTest::newRow("nothing selected: the items shown and the free space")
        << QStringList{ "a/", "b/", "c.txt" } << QStringList() << "3 items" << "500.0 MB free";
}

void TestFilerActions::statusTexts()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, selected);
    QFETCH(QString, message);
    QFETCH(QString, space);
    // A separate peer, so the status texts do not depend on the own peer's state.
    RigPeer* peer = f->rig->addPeer(QStringLiteral("status"));
    const QString dir = f->rig->root(peer) + QStringLiteral("/shown");
    Filer* filer = showDirectory(peer, dir, names);
    QVERIFY(filer);
    // The spy is set up before selecting so the emission for this selection is caught.
    QSignalSpy changed(filer, &Filer::selectionChanged);
    QStringList paths;
    for (const QString& name : selected)
        paths << dir + QLatin1Char('/') + name;
    select(filer, paths);
    // Called directly so the message can be checked right after the selection.
    filer->updateFileActions();
    QCOMPARE(filer->statusMessage(), message);
    // QTRY because the free-space text may arrive later than the selection's message.
    QTRY_COMPARE(filer->statusSpaceText(), space);
    QVERIFY(!changed.isEmpty());
    // selectionChanged carries the peer's uuid and the selected paths in that order.
    QCOMPARE(changed.last().at(0).toString(), peer->uuid());
    QCOMPARE(changed.last().at(1).toStringList(), paths);
}

void TestFilerActions::disabledCopyKeyCopiesNothing_data()
{
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("refusal");
    // `cut` picks the key and which access is refused on locked.txt; `refusal` is the status bar
    // text expected after the refused key press.
    QTest::newRow("copy, an item that cannot be read") << false << QStringLiteral("Nothing copied: “locked.txt” cannot be read");
    QTest::newRow("cut, an item that cannot be changed") << true << QStringLiteral("Nothing cut: “locked.txt” cannot be moved");
}

// The copy and cut keys with their action disabled (here: an item the
// machine cannot read, or change) copy nothing, put no file name on the
// desktop's clipboard and leave nothing behind to paste: the last copy loses
// its marks and Paste is disabled, as if marks were cleared. The status bar
// says why.
void TestFilerActions::disabledCopyKeyCopiesNothing()
{
    QFETCH(bool, cut);
    QFETCH(QString, refusal);
    RigPeer* own = f->rig->ownPeer();
    // Only locked.txt is refused: Write access for the cut row and Read access for the copy row;
    // everything else goes to systemTest.
    f->rig->server(own)->setAccessTest(VfsAccessTest([cut](const QByteArray& path, int mode) {
        const bool locked = QFile::decodeName(path).endsWith(QLatin1String("/locked.txt"));
        if (locked && (mode & (cut ? VfsAccessTest::Write : VfsAccessTest::Read)))
            return false;
        return VfsAccessTest::systemTest(path, mode);
    }));
    const QString dir = f->rig->root(own) + QStringLiteral("/keys");
    Filer* filer = showDirectory(own, dir, { "a.txt", "locked.txt" });
    QVERIFY(filer);
    // The key sequence reaches the actions only while the pane is the active window and the view
    // has focus.
    f->pane->show();
    f->pane->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f->pane.get()));
    QAbstractItemView* view = filer->currentView();
    view->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), view);
    // The first platform binding of Cut or Copy, so the test presses the same keys as a user.
    const QKeySequence key = QKeySequence::keyBindings(cut ? QKeySequence::Cut : QKeySequence::Copy).first();
    QAction* action = cut ? SharedActions::cut.data() : SharedActions::copy.data();
    const QString a = dir + QStringLiteral("/a.txt");
    // A row's copy mark is read from the CopyMarkFlag bit of the source model's FlagsRole value.
    auto marked = [&](const QString& path) {
        return bool(FilerFixture::modelOf(own)->indexForPath(path).data(VfsModel::FlagsRole).toInt()
                    & VfsModel::CopyMarkFlag);
    };

    // First a selection the action accepts: the key puts one entry on the hub's clipboard, marks
    // a.txt and enables Paste.
    select(filer, { a });
    QVERIFY(action->isEnabled());
    QTest::keySequence(view, key);
    QCOMPARE(f->hub->clipboard()->entries.size(), size_t(1));
    QVERIFY(marked(a));
    QVERIFY(SharedActions::paste->isEnabled());

    // Puts known text on the desktop's clipboard so the refused press can be shown to leave it
    // untouched.
    QGuiApplication::clipboard()->setText(QStringLiteral("the desktop's own"));
    select(filer, { a, dir + QStringLiteral("/locked.txt") });
    // Adding locked.txt disables the action before the key is pressed.
    QVERIFY(!action->isEnabled());
    QTest::keySequence(view, key);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the desktop's own"));
    QVERIFY(!SharedActions::paste->isEnabled());
    QVERIFY(!marked(a));
    QCOMPARE(filer->findChild<QStatusBar*>()->currentMessage(), refusal);
    QCOMPARE(filer->actedOn(), QStringList{ cut ? "cut" : "copy" });
    f->pane->hide();
}

void TestFilerActions::offlinePeerDisablesEverything()
{
    // A separate peer whose link can be dropped without touching the own peer.
    RigPeer* peer = f->rig->addPeer(QStringLiteral("faraway"));
    const QString dir = f->rig->root(peer) + QStringLiteral("/shown");
    Filer* filer = showDirectory(peer, dir, { "a.txt" });
    QVERIFY(filer);
    select(filer, { dir + QStringLiteral("/a.txt") });
    QVERIFY(SharedActions::copy->isEnabled());
    // Named as its page and the breadcrumb name it.
    peer->setDisplayName(QStringLiteral("Anna's laptop"));
    // Dropping the link must disable the actions at once; the checks below are not retried.
    peer->setLinkState(IPeer::LinkDown);
    QCOMPARE(filer->statusMessage(), QStringLiteral("Anna's laptop is not connected"));
    // No free-space text is shown while the peer is not connected.
    QCOMPARE(filer->statusSpaceText(), QString());
    for (QAction* action : { SharedActions::cut, SharedActions::copy, SharedActions::trash,
                             SharedActions::deleteItems, SharedActions::rename, SharedActions::newFolder })
        QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
    // The launcher offers no applications for an unreachable peer's selection.
    QCOMPARE(m_launcher->rowCount(), 0);
}

// A Filer in the background keeps its own status bar up to date but leaves
// the shared actions and the launcher's selection to the active one.
// In a narrow pane, the text of a machine with a long name and a long
// passing message are shortened to the status bar's room, never cut at its
// edge nor widening the pane; the whole text is in the tooltip over it.
void TestFilerActions::longStatusTextsAreShortened()
{
    // 400 px is narrow enough that the long texts below must be shortened.
    f->pane->resize(400, 600);
    f->pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(f->pane.get()));
    RigPeer* peer = f->rig->addPeer(QStringLiteral("faraway"));
    const QString dir = f->rig->root(peer) + QStringLiteral("/shown");
    Filer* filer = showDirectory(peer, dir, { "a.txt" });
    QVERIFY(filer);
    QTRY_VERIFY(filer->isVisible());
    auto* status = filer->findChild<QStatusBar*>();
    auto* selection = filer->findChild<QWidget*>(QStringLiteral("statusSelectionLabel"));
    QVERIFY(status);
    QVERIFY2(selection, "no label for the selection's text");

    const QString name = QStringLiteral("Annas Arbeitsrechner im Büro der Kanzlei Schmidt, Müller und "
                                        "Partner in Hamburg-Altona");
    peer->setDisplayName(name);
    peer->setLinkState(IPeer::LinkDown);
    const QString offline = QStringLiteral("%1 is not connected").arg(name);
    QCOMPARE(filer->statusMessage(), offline);
    QTRY_COMPARE(selection->toolTip(), offline);
    // shownText is the text actually drawn in the label; U+2026 is the horizontal ellipsis that
    // marks the shortening.
    const QString shown = selection->property("shownText").toString();
    QVERIFY(shown.contains(QChar(0x2026)));
    // The drawn text fits inside the label's contents, and the label lies inside the status bar.
    QVERIFY(selection->fontMetrics().horizontalAdvance(shown) <= selection->contentsRect().width());
    QVERIFY(status->rect().contains(selection->geometry()));
    QCOMPARE(f->pane->width(), 400);

    const QString message = QStringLiteral("“%1/Leistungsverzeichnis Position 017 – Angebot des "
                                           "Nachunternehmers.pdf” could not be opened").arg(dir);
    // Timeout 0 keeps the message up while the tooltip is checked.
    filer->showStatusMessage(message, 0);
    QCOMPARE(status->currentMessage(), message);
    const QString drawn = status->property("shownMessage").toString();
    QVERIFY(drawn.contains(QChar(0x2026)));
    QVERIFY(status->fontMetrics().horizontalAdvance(drawn) < status->width());
    // A tooltip request 20 px in from the left and halfway down the status bar, sent straight to
    // it rather than through a real hover.
    const QPoint over(20, status->height() / 2);
    QHelpEvent help(QEvent::ToolTip, over, status->mapToGlobal(over));
    QApplication::sendEvent(status, &help);
    QTRY_COMPARE(QToolTip::text(), message);
    QToolTip::hideText();
    QCOMPARE(f->pane->width(), 400);

    // Short again: whole, and no tooltip.
    peer->setDisplayName(QStringLiteral("Anna"));
    peer->setLinkState(IPeer::LinkUp);
    peer->setLinkState(IPeer::LinkDown);
    QCOMPARE(filer->statusMessage(), QStringLiteral("Anna is not connected"));
    QCOMPARE(selection->property("shownText").toString(), QStringLiteral("Anna is not connected"));
    QCOMPARE(selection->toolTip(), QString());

    // A name that reads like markup is shown as it is in both tooltips.
    const auto readAs = [](const QString& tip) {
        // Turns a tooltip into the text Qt would show: rich text is parsed as HTML, anything else
        // taken as plain. If the name's tags reached the tooltip unescaped, they would vanish from
        // the plain text and the comparisons below would fail.
        QTextDocument document;
        if (Qt::mightBeRichText(tip))
            document.setHtml(tip);
        else
            document.setPlainText(tip);
        return document.toPlainText();
    };
    // The <b> is left unclosed; the name must still be shown character for character.
    const QString markup = QStringLiteral("<h1>Anna</h1> <b>im Büro der Kanzlei Schmidt, Müller und "
                                          "Partner in Hamburg-Altona");
    peer->setDisplayName(markup);
    peer->setLinkState(IPeer::LinkUp);
    peer->setLinkState(IPeer::LinkDown);
    QTRY_COMPARE(readAs(selection->toolTip()), QStringLiteral("%1 is not connected").arg(markup));
    const QString markupMessage = QStringLiteral("“%1/<h1>Leistungsverzeichnis Position 017 – "
                                                 "Angebot.pdf” could not be opened").arg(dir);
    filer->showStatusMessage(markupMessage, 0);
    QApplication::sendEvent(status, &help);
    QTRY_COMPARE(readAs(QToolTip::text()), markupMessage);
    QToolTip::hideText();
    f->pane->hide();
}

void TestFilerActions::backgroundFilerKeepsSharedState()
{
    RigPeer* own = f->rig->ownPeer();
    const QString dir = f->rig->root(own) + QStringLiteral("/shown");
    // Opened first, so the next Filer on the same directory becomes the hub's active one.
    Filer* background = showDirectory(own, dir, { "one.txt", "two.png", "sub/" });
    QVERIFY(background);
    Filer* active = showDirectory(own, dir, { "one.txt", "two.png", "sub/" });
    QVERIFY(active);
    QCOMPARE(f->hub->activeFiler(), active);

    select(active, { dir + QStringLiteral("/one.txt") });
    // The three text/plain applications written in init.
    QCOMPARE(m_launcher->rowCount(), 3);
    QCOMPARE(m_launcher->selectedTypes().value(0), QStringLiteral("text/plain"));
    // Disabled by hand, so a background Filer that touched the shared actions would show up as cut
    // enabled again.
    SharedActions::cut->setEnabled(false);

    QSignalSpy changed(background, &Filer::selectionChanged);
    select(background, { dir + QStringLiteral("/two.png"), dir + QStringLiteral("/sub") });
    // The background Filer still reports its own selection once.
    QCOMPARE(changed.count(), 1);
    // two.png adds 5 bytes and the folder none, hence "2 items selected 5 bytes".
    QCOMPARE(background->statusMessage(), QStringLiteral("2 items selected 5 bytes"));
    QCOMPARE(active->statusMessage(), QStringLiteral("1 item selected 5 bytes"));
    QVERIFY(!SharedActions::cut->isEnabled());
    QCOMPARE(m_launcher->selectedTypes().value(0), QStringLiteral("text/plain"));
    QCOMPARE(m_launcher->rowCount(), 3);
}

// The launcher looks up every file's type on the window's thread: beyond
// 500 files no applications are offered rather than a stall or a launch of
// only some of the files.
void TestFilerActions::openWithIsBounded_data()
{
    // One row at the limit and one just past it.
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("applications");
    QTest::newRow("500 files") << 500 << 3;
    QTest::newRow("501 files") << 501 << 0;
}

void TestFilerActions::openWithIsBounded()
{
    QFETCH(int, files);
    QFETCH(int, applications);
    RigPeer* own = f->rig->ownPeer();
    const QString dir = f->rig->root(own) + QStringLiteral("/many");
    QStringList names;
    // Each file is 5 bytes, so 500 files make 2500 bytes and 501 make 2505; both are shown as "2.5
    // kB".
    for (int i = 0; i < files; ++i)
        names << QStringLiteral("note-%1.txt").arg(i);
    Filer* filer = showDirectory(own, dir, names);
    QVERIFY(filer);
    filer->currentView()->selectAll();
    QCOMPARE(filer->statusMessage(), QStringLiteral("%1 items selected 2.5 kB").arg(files));
    QCOMPARE(m_launcher->rowCount(), applications);
    // The item menu offers the first application only when the launcher has any.
    QCOMPARE(menuTexts(filer).contains(QStringLiteral("Velm Editor A")), applications > 0);
}

// The paths of a selection of thousands of rows reach the window a slice
// per pass: all of them, in the view's order, once; a build that a newer
// selection overtook never arrives after it.
void TestFilerActions::largeSelectionCarriesEveryPath()
{
    RigPeer* own = f->rig->ownPeer();
    const QString dir = f->rig->root(own) + QStringLiteral("/large");
    QStringList names;
    // Five-digit zero padding keeps name order equal to number order, e.g. f-00007.txt.
    for (int i = 0; i < 12001; ++i)
        names << QStringLiteral("f-%1.txt").arg(i, 5, 10, QLatin1Char('0'));
    Filer* filer = showDirectory(own, dir, names);
    QVERIFY(filer);
    QStringList expected;
    // The expected paths in the view's order, read from the proxy rather than from `names`.
    for (int row = 0; row < filer->proxy()->rowCount(filer->currentView()->rootIndex()); ++row)
        expected << filer->proxy()->index(row, 0, filer->currentView()->rootIndex()).data(VfsModel::PathRole).toString();
    QCOMPARE(expected.size(), names.size());

    QSignalSpy changed(filer, &Filer::selectionChanged);
    filer->currentView()->selectAll();
    // The status bar and the actions do not wait for the paths.
    QCOMPARE(filer->statusMessage(), QStringLiteral("12001 items selected 60.0 kB"));
    QVERIFY(SharedActions::copy->isEnabled());
    // Up to 30 s for the paths; they must come in exactly one emission.
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 30000);
    QCOMPARE(changed.at(0).at(0).toString(), own->uuid());
    QCOMPARE(changed.at(0).at(1).toStringList(), expected);

    // Select-all, then one file before the paths are made; then select-all
    // again, whose list marks the end of what can still arrive.
    changed.clear();
    // The first select-all is overtaken by a single-file selection and a clear before its paths
    // can arrive.
    filer->currentView()->selectAll();
    select(filer, { dir + QStringLiteral("/f-00007.txt") });
    filer->selectionModel()->clearSelection();
    filer->currentView()->selectAll();
    // Waits until an emission carries a full list, which can only be the last select-all's.
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty() && changed.last().at(1).toStringList().size() == names.size(), 30000);
    QList<QStringList> lists;
    for (const QList<QVariant>& emission : changed)
        lists << emission.at(1).toStringList();
    // The first emission is the single file: no full list from the overtaken select-all came
    // before it.
    QCOMPARE(lists.first(), QStringList{ dir + QStringLiteral("/f-00007.txt") });
    QCOMPARE(lists.last(), expected);
    // Any emission between the first and the last holds at most one path, i.e. the clear or the
    // single file, never the overtaken list.
    for (int i = 1; i + 1 < lists.size(); ++i)
        QVERIFY2(lists.at(i).size() < 2, "an overtaken selection's paths arrived");
}

// ---- the item menu -------------------------------------------------------------------

void TestFilerActions::menuStartsWithApplications()
{
    RigPeer* own = f->rig->ownPeer();
    // Stored so the friend appears as an entry in the "Share with" submenu.
    RigPeer* friendPeer = f->rig->addPeer(QStringLiteral("friend"));
    f->rig->storePeer(friendPeer->uuid());
    const QString dir = f->rig->root(own) + QStringLiteral("/shown");
    Filer* filer = showDirectory(own, dir, { "notes.txt", "pack.zip" });
    QVERIFY(filer);

    select(filer, { dir + QStringLiteral("/notes.txt") });
    QCOMPARE(m_launcher->rowCount(), 3);
    // Only the first application is a top-level entry; the others go into the "Open with" submenu
    // at index 2.
    QCOMPARE(menuTexts(filer),
             (QStringList{ "Velm Editor A", "Preview", "Open with", "|", "Cut", "Copy", "Paste", "Rename",
                           "New folder...", "|", "Share with", "Move to Trash" }));
    QMenu* menu = filer->contextMenu();
    QVERIFY(menu->actions().at(2)->menu());
    QCOMPARE(texts(menu->actions().at(2)->menu()->actions()), (QStringList{ "Velm Editor B", "Velm Editor C" }));
    QMenu* share = submenu(menu, QStringLiteral("menu-share-with"));
    QVERIFY(share);
    // The own machine is left out of "Share with".
    QCOMPARE(texts(share->actions()), QStringList{ "friend..." });

    // An application's entry carries its id; the menu launches through it.
    QVERIFY(menu->actions().at(0)->property("app").isValid());

    // An archive of this machine: no application, Extract first.
    select(filer, { dir + QStringLiteral("/pack.zip") });
    QCOMPARE(m_launcher->rowCount(), 0);
    // A disabled Preview is left out of the menu, as the expected list shows.
    SharedActions::preview->setEnabled(false);
    // Checking shareDrive makes "Share drive with" appear.
    SharedActions::shareDrive->setChecked(true);
    QCOMPARE(menuTexts(filer), (QStringList{ "Extract", "Cut", "Copy", "Paste", "Rename", "New folder...", "|",
                                             "Share with", "Share drive with", "Move to Trash" }));
    QVERIFY(SharedActions::extract->isEnabled());
    // "Share drive with" lists the own machine too.
    QCOMPARE(texts(submenu(filer->contextMenu(), QStringLiteral("menu-share-drive-with"))->actions()),
             (QStringList{ "This PC...", "friend..." }));
    // Reopening builds the menu again rather than adding to it.
    QCOMPARE(filer->contextMenu()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
}

void TestFilerActions::menuOfRemoteFile()
{
    RigPeer* peer = f->rig->addPeer(QStringLiteral("remote"));
    f->rig->storePeer(peer->uuid());
    const QString dir = f->rig->root(peer) + QStringLiteral("/shown");
    Filer* filer = showDirectory(peer, dir, { "pack.zip", "notes.txt" });
    QVERIFY(filer);
    // Share drive is on, yet a remote file's menu shows no share entries and no Extract.
    SharedActions::shareDrive->setChecked(true);
    select(filer, { dir + QStringLiteral("/pack.zip") });
    QVERIFY(!SharedActions::extract->isEnabled());
    QCOMPARE(menuTexts(filer), (QStringList{ "Preview", "|", "Cut", "Copy", "Paste", "Rename", "New folder...", "|",
                                             "Move to Trash" }));
    // Remote files get their applications too (opened after their copy).
    select(filer, { dir + QStringLiteral("/notes.txt") });
    QCOMPARE(menuTexts(filer).mid(0, 3), (QStringList{ "Velm Editor A", "Preview", "Open with" }));
    QVERIFY(!SharedActions::showInExplorer->isEnabled());
    QVERIFY(!SharedActions::showProperties->isEnabled());
}

void TestFilerActions::gestureOpensNoMenu()
{
    RigPeer* own = f->rig->ownPeer();
    Filer* filer = showDirectory(own, f->rig->root(own) + QStringLiteral("/shown"), { "a.txt" });
    QVERIFY(filer);
    // A request at (10, 7) opens no menu while one at (9, 7) does.
    filer->onCustomContextMenuRequested(QPoint(10, 7));
    QVERIFY(!filer->contextMenu());
    filer->onCustomContextMenuRequested(QPoint(9, 7));
    QVERIFY(filer->contextMenu());
}

// ---- reveal --------------------------------------------------------------------------

void TestFilerActions::revealThroughFileManager()
{
    // Without a session bus (see main) the test skips rather than fails.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("no private session bus (dbus-run-session missing)");
    // A second, named connection owns the FileManager1 name, so the Filer's call has to go over
    // the bus to reach it.
    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standin"));
    StandInFileManager manager;
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    UrlCatcher catcher;
    // Registered so a fallback opening the folder would be recorded and the test could see it.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");

    RigPeer* own = f->rig->ownPeer();
    const QString dir = f->rig->root(own) + QStringLiteral("/shown");
    Filer* filer = showDirectory(own, dir, { "a b.txt" });
    QVERIFY(filer);
    select(filer, { dir + QStringLiteral("/a b.txt") });
    QVERIFY(SharedActions::showInExplorer->isEnabled());
    SharedActions::showInExplorer->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(manager.shown.size(), 1, 15000);
    // The URI is sent fully encoded, so the space in "a b.txt" goes as %20.
    QCOMPARE(manager.shown.first(), QStringList{ QUrl::fromLocalFile(dir + QStringLiteral("/a b.txt")).toString(
                                        QUrl::FullyEncoded) });
    QVERIFY(manager.shown.first().first().contains(QLatin1String("a%20b.txt")));
    // A successful D-Bus call means the folder is not opened as well.
    QVERIFY(catcher.opened.isEmpty());

    // The name, object and connection are released so later tests see no file manager on the bus.
    service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("standin"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestFilerActions::revealWithoutServiceOpensFolder()
{
    // No file manager is registered here, so the reveal falls back to opening a URL, which the
    // catcher records.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    RigPeer* own = f->rig->ownPeer();
    const QString dir = f->rig->root(own) + QStringLiteral("/shown");
    Filer* filer = showDirectory(own, dir, { "a.txt" });
    QVERIFY(filer);
    select(filer, { dir + QStringLiteral("/a.txt") });
    SharedActions::showInExplorer->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(catcher.opened.size(), 1, 15000);
    // The fallback opens the containing folder, not the file itself.
    QCOMPARE(catcher.opened.first(), QUrl::fromLocalFile(dir));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    // A Filer of another machine reveals nothing here.
    RigPeer* peer = f->rig->addPeer(QStringLiteral("remote"));
    const QString remoteDir = f->rig->root(peer) + QStringLiteral("/shown");
    Filer* remote = showDirectory(peer, remoteDir, { "a.txt" });
    QVERIFY(remote);
    select(remote, { remoteDir + QStringLiteral("/a.txt") });
    // Caught again so any reveal from the remote Filer would be counted; the count has to stay at
    // 1.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    remote->onShowInExplorerActionTriggered();
    // A fixed wait, since the check is that nothing arrives.
    QTest::qWait(200);
    QCOMPARE(catcher.opened.size(), 1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// ---- sharing ------------------------------------------------------------------------

// "Share with" on a folder opens the share window on a new record (read and
// directory); once stored, the same entry opens that share again rather
// than a second one.
void TestFilerActions::shareFolderFromMenu()
{
    RigPeer* own = f->rig->ownPeer();
    RigPeer* friendPeer = f->rig->addPeer(QStringLiteral("friend"));
    f->rig->storePeer(friendPeer->uuid());
    const QString dir = f->rig->root(own) + QStringLiteral("/shown");
    Filer* filer = showDirectory(own, dir, { "photos/", "a.txt" });
    QVERIFY(filer);
    select(filer, { dir + QStringLiteral("/photos") });

    // Opens the menu, takes the first entry of "Share with" and closes the menu; null when the
    // submenu is missing or empty.
    auto shareEntry = [&]() -> QAction* {
        filer->onCustomContextMenuRequested(QPoint());
        QMenu* share = submenu(filer->contextMenu(), QStringLiteral("menu-share-with"));
        filer->contextMenu()->hide();
        return share && !share->actions().isEmpty() ? share->actions().first() : nullptr;
    };
    QAction* entry = shareEntry();
    QVERIFY(entry);
    // An entry carries the peer's uuid as its data.
    QCOMPARE(entry->data().toString(), friendPeer->uuid());
    entry->trigger();
    auto* dialog = filer->findChild<ShareWithDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->peerUuid(), friendPeer->uuid());
    QCOMPARE(dialog->acl().selector, dir + QStringLiteral("/photos"));
    QCOMPARE(dialog->acl().name, QStringLiteral("photos"));
    // A new record starts with flags 5; accepting with "Can edit" on stores it with 7.
    QCOMPARE(dialog->acl().flags, 5u);
    dialog->onAccepted(true);
    // The dialog is gone once accepted, so the stored record can be read.
    QTRY_VERIFY(!filer->findChild<ShareWithDialog*>());
    const std::vector<PeerAclDto> stored = f->rig->database()->getAcls(friendPeer->uuid());
    QCOMPARE(stored.size(), size_t(1));
    QCOMPARE(stored.front().flags, 7u);

    entry = shareEntry();
    QVERIFY(entry);
    entry->trigger();
    dialog = filer->findChild<ShareWithDialog*>();
    QVERIFY(dialog);
    // The entry now opens the stored record, matched by its uuid, instead of a new one.
    QCOMPARE(dialog->acl().uuid, stored.front().uuid);
    QCOMPARE(dialog->acl().flags, 7u);
    // Deleted by hand because it was never accepted.
    delete dialog;

    // With nothing selected the shown folder is shared.
    select(filer, {});
    entry = shareEntry();
    QVERIFY(entry);
    entry->trigger();
    dialog = filer->findChild<ShareWithDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->acl().selector, dir);
    QCOMPARE(dialog->acl().flags, 5u);
    delete dialog;
}

void TestFilerActions::shareDriveFromMenu()
{
    RigPeer* own = f->rig->ownPeer();
    RigPeer* friendPeer = f->rig->addPeer(QStringLiteral("friend"));
    f->rig->storePeer(friendPeer->uuid());
    const QString dir = f->rig->root(own) + QStringLiteral("/shown");
    Filer* filer = showDirectory(own, dir, { "a.txt" });
    QVERIFY(filer);
    select(filer, { dir + QStringLiteral("/a.txt") });
    // Unchecked, so the menu must not offer "Share drive with".
    SharedActions::shareDrive->setChecked(false);
    QVERIFY(!menuTexts(filer).contains(QStringLiteral("Share drive with")));
    SharedActions::shareDrive->setChecked(true);
    filer->onCustomContextMenuRequested(QPoint());
    QMenu* drive = submenu(filer->contextMenu(), QStringLiteral("menu-share-drive-with"));
    QVERIFY(drive);
    filer->contextMenu()->hide();
    QAction* entry = nullptr;
    // The drive submenu also lists this machine, so the friend's entry is picked by its data.
    for (QAction* action : drive->actions()) {
        if (action->data().toString() == friendPeer->uuid())
            entry = action;
    }
    QVERIFY(entry);
    entry->trigger();
    auto* dialog = filer->findChild<ShareWithDialog*>();
    QVERIFY(dialog);
    // A drive share uses "/" as selector and starts with flags 13.
    QCOMPARE(dialog->acl().selector, QStringLiteral("/"));
    QCOMPARE(dialog->acl().flags, 13u);
    delete dialog;

    // Only the active Filer answers a share entry.
    Filer* other = showDirectory(own, dir, { "a.txt" });
    QVERIFY(other);
    QCOMPARE(f->hub->activeFiler(), other);
    // An action not in any menu, wired by name to the first Filer's slot; as that Filer is no
    // longer active, triggering it opens no dialog.
    QAction stray;
    stray.setData(friendPeer->uuid());
    connect(&stray, SIGNAL(triggered()), filer, SLOT(onShareDriveTriggered()));
    stray.trigger();
    QVERIFY(!filer->findChild<ShareWithDialog*>());
}

// A folder shared from the menu reaches the friend: the friend's view of
// this machine lists it, may write into it while "Can edit" is on, may not
// once it is turned off, and loses it when the share is removed.
void TestFilerActions::shareReachesOtherMachine()
{
    RigPeer* own = f->rig->ownPeer();
    RigPeer* friendPeer = f->rig->addPeer(QStringLiteral("friend"));
    f->rig->storePeer(friendPeer->uuid());
    const QString friendUuid = friendPeer->uuid();
    DatabaseSqlite* db = f->rig->database();

    // What this machine serves the friend, fed from the store as the peer
    // loader feeds the friend's peer; and the friend's view of this machine.
    VfsServerVelm served(VfsServerVelm::Restricted);
    VfsClientVelm client;
    VfsLoopbackLink link(&client, &served);
    // On every added or removed record the served shares are replaced by the friend's full list
    // from the store.
    auto feed = [&] { served.setShares(db->getAcls(friendUuid)); };
    connect(db, &IDatabase::addedPeerAcl, &served, feed);
    connect(db, &IDatabase::removedPeerAcl, &served, feed);
    // A peer with a fresh uuid stands for this machine as the friend sees it; its model reads
    // through `client` once the link is up.
    RigPeer seenByFriend(QUuid::createUuid().toString());
    seenByFriend.client = &client;
    VfsModelFactory::instance()->connectClient(&seenByFriend, &client);
    seenByFriend.setLinkState(IPeer::LinkUp);
    VfsModel* view = FilerFixture::modelOf(&seenByFriend);
    QVERIFY(view);
    // Fetches the root so the "%shares" node can be found.
    view->fetchMore(QModelIndex());
    // Names listed under "%shares", fetching them when needed; "<no %shares>" stands out if the
    // node is missing.
    auto listedShares = [&] {
        QStringList names;
        const QModelIndex shares = view->indexForPath(QStringLiteral("%shares"));
        if (!shares.isValid())
            return QStringList{ QStringLiteral("<no %shares>") };
        if (view->canFetchMore(shares))
            view->fetchMore(shares);
        for (int row = 0; row < view->rowCount(shares); ++row)
            names << view->index(row, 0, shares).data(VfsModel::NameRole).toString();
        return names;
    };
    // Asks the friend's client to make a directory and waits up to 15 s for makeDirectoryUpdate to
    // hand this job back. It returns the job's status, or -1 on timeout. The connection is dropped
    // before the job goes out of scope.
    auto makeDirectory = [&](const QString& path) {
        // The record is the client's until it hands it back.
        VfsMakeDirectoryJob job;
        job.path = path;
        bool handedBack = false;
        QMetaObject::Connection back = connect(&client, &VfsClient::makeDirectoryUpdate, this,
                                               [&](VfsMakeDirectoryJob* done) { handedBack |= done == &job; });
        client.makeDirectory(&job);
        const bool done = QTest::qWaitFor([&] { return handedBack; }, 15000);
        disconnect(back);
        return done ? int(job.status) : -1;
    };
    // Before any share the friend's view lists nothing.
    QTRY_COMPARE_WITH_TIMEOUT(listedShares(), QStringList(), 15000);

    const QString dir = f->rig->root(own) + QStringLiteral("/shown");
    Filer* filer = showDirectory(own, dir, { "photos/" });
    QVERIFY(filer);
    select(filer, { dir + QStringLiteral("/photos") });
    auto openShare = [&]() -> ShareWithDialog* {
        filer->onCustomContextMenuRequested(QPoint());
        QMenu* share = submenu(filer->contextMenu(), QStringLiteral("menu-share-with"));
        filer->contextMenu()->hide();
        if (!share || share->actions().isEmpty())
            return nullptr;
        share->actions().first()->trigger();
        return filer->findChild<ShareWithDialog*>();
    };

    ShareWithDialog* dialog = openShare();
    QVERIFY(dialog);
    // Measures and logs the time from accepting the share to the friend's listing.
    QElapsedTimer clock;
    clock.start();
    dialog->onAccepted(true);
    QTRY_COMPARE_WITH_TIMEOUT(listedShares(), QStringList{ "photos" }, 20000);
    qInfo("from Share to the friend's listing: %lld ms", clock.elapsed());
    const std::vector<PeerAclDto> stored = db->getAcls(friendUuid);
    QCOMPARE(stored.size(), size_t(1));
    // A share is reached at "%shares/" plus the record's uuid.
    const QString inShare = QStringLiteral("%shares/") + stored.front().uuid;
    QCOMPARE(makeDirectory(inShare + QStringLiteral("/by-friend")), int(FSO_STATUS_OK));
    QVERIFY(QFileInfo(dir + QStringLiteral("/photos/by-friend")).isDir());

    // "Can edit" off: the same share, read only.
    QTRY_VERIFY(!filer->findChild<ShareWithDialog*>());
    dialog = openShare();
    QVERIFY(dialog);
    QCOMPARE(dialog->acl().uuid, stored.front().uuid);
    // onAccepted(false) updates the same record: the count stays 1 and writes are refused.
    dialog->onAccepted(false);
    QTRY_VERIFY(!filer->findChild<ShareWithDialog*>());
    QCOMPARE(db->getAcls(friendUuid).size(), size_t(1));
    QCOMPARE(makeDirectory(inShare + QStringLiteral("/refused")), int(FSO_STATUS_NOT_PERMITTED));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/photos/refused")));

    // Removed from the peer page's list: gone from the friend's view.
    filer->onEditPeerAcl(friendUuid, stored.front().uuid);
    dialog = filer->findChild<ShareWithDialog*>();
    QVERIFY(dialog);
    dialog->onRemoveShare();
    QTRY_VERIFY(!filer->findChild<ShareWithDialog*>());
    QVERIFY(db->getAcls(friendUuid).empty());
    QTRY_COMPARE_WITH_TIMEOUT(listedShares(), QStringList(), 20000);
    // After removal, writes through the old share path are refused too.
    QCOMPARE(makeDirectory(inShare + QStringLiteral("/after")), int(FSO_STATUS_NOT_PERMITTED));
}

// The reveal talks to a private session bus: the test runs itself again
// under dbus-run-session, with a bus configuration that activates nothing.
int main(int argc, char** argv)
{
#ifdef VELM_DBUS_RUN_SESSION
    // Restarts only once: the variable is set before execv, so the child does not restart again,
    // and only when dbus-run-session is executable.
    if (qEnvironmentVariableIsEmpty("VELM_PRIVATE_BUS") && ::access(VELM_DBUS_RUN_SESSION, X_OK) == 0) {
        qputenv("VELM_PRIVATE_BUS", "1");
        // dbus-run-session's argument vector: its own path, the config file and "--", then the
        // test's own argv; execv needs the final null.
        std::vector<char*> args{ const_cast<char*>(VELM_DBUS_RUN_SESSION),
                                 const_cast<char*>("--config-file=" VELM_DBUS_CONFIG), const_cast<char*>("--") };
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(VELM_DBUS_RUN_SESSION, args.data());
        // Not started: run without the bus; the reveal test says so.
        qunsetenv("VELM_PRIVATE_BUS");
    }
#endif
    // Without a private bus the session bus address is removed, so sessionBus() is unconnected and
    // the reveal test skips instead of using the user's bus.
    if (qEnvironmentVariableIsEmpty("VELM_PRIVATE_BUS"))
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The applications are the test's own: no data directory of the system
    // but its MIME database.
    QTemporaryDir data;
    QDir().mkpath(data.filePath(QStringLiteral("share")));
    // Only the system MIME database is linked in, so file types still resolve while no system
    // applications are found.
    QFile::link(QStringLiteral("/usr/share/mime"), data.filePath(QStringLiteral("share/mime")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(data.filePath(QStringLiteral("share"))));
    // Created after the environment is set so Qt sees the changed variables.
    QApplication app(argc, argv);
    TestFilerActions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fileractions.moc"
