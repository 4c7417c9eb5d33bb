/*
 * Drives the main window's Copy to and Move to actions end to end against a test rig of machines,
 * then checks the results on disk, in the job model and in the panes. Each test builds real
 * folders under a machine's root, points the two panes' Filers at them, selects an item through
 * the proxy model and triggers a shared action. For the Copy to actions it then fills in and
 * accepts the folder dialog. The other machine's shares are addressed in paths as %shares/ plus
 * the share's uuid, while the user only ever sees the share's name. A loopback link hook lets one
 * test take a share back while a copy is reading from it.
 */
#include "core/datasize.h"
#include "filer/filer.h"
#include "filer/filerhub.h"
#include "filer/filerpane.h"
#include "filer/sharedactions.h"
#include "jobwindow/jobwindow.h"
#include "jobwindow/jobwindows.h"
#include "jobs/vfscopydto.h"
#include "jobs/vfscopyjob.h"
#include "jobs/vfsjobmodel.h"
#include "models/vfsmodel.h"
#include "models/vfssortfilterproxymodel.h"
#include "peer/peervelm.h"
#include "support/gui/windowfixture.h"
#include "support/idtranslator.h"
#include "vfs/loopback/vfsloopbacklink.h"
#include "vfs/protocol/vfsmirkcommand.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QQuickWidget>
#include <QQuickItem>
#include <QScopeGuard>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUuid>
#include <QtTest>

// Copy to and Move to of the main window: the dialog that asks for the
// folder, what it refuses, where the items go and which pane is active
// afterwards.
class TestCopyTo : public QObject, private WindowFixture
{
    Q_OBJECT
private slots:
    // Runs once before all test functions, unlike init and cleanup, which run around every data
    // row.
    void initTestCase();
    void init();
    void cleanup();
    void copyTo_data();
    void copyTo();
    void copyToAnotherMachine_data();
    void copyToAnotherMachine();
    void refusedPasteNamesTheShare();
    void shareTakenBackMidFile();

private:
    QInputDialog* dialog() const;
    // The main window shown with both panes, each Filer on the own machine.
    void startWindow();
    // A share of the folder that lets this machine read it.
    static PeerAclDto readShare(const QString& name, const QString& folder);
    // One that lets it read and write.
    static PeerAclDto writeShare(const QString& name, const QString& folder);
};

void TestCopyTo::initTestCase()
{
    loadEnglish();
}

// A fresh rig and a fresh job model per row, so each QSignalSpy on jobAdded starts counting from
// zero.
void TestCopyTo::init()
{
    setUpRig();
    m_jobs.reset(new VfsJobModel);
}

// Deletes a Copy to dialog still on screen, if a row stopped before accepting it; delete of the
// null that dialog() returns otherwise does nothing. The dialog goes before the rig is torn down.
void TestCopyTo::cleanup()
{
    delete dialog();
    tearDownRig();
}

// Only a visible widget counts, so an accepted, hidden dialog is not found again; qobject_cast
// also yields null if the named widget is not a QInputDialog.
QInputDialog* TestCopyTo::dialog() const
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("copyToDialog") && widget->isVisible())
            return qobject_cast<QInputDialog*>(widget);
    }
    return nullptr;
}

// The alternate pane must be shown for right() to have a Filer. A failed check inside this helper
// only returns from the helper, which is why every caller tests currentTestFailed afterwards.
void TestCopyTo::startWindow()
{
    showWindow();
    m_window->showAlternateFilerPane();
}

PeerAclDto TestCopyTo::readShare(const QString& name, const QString& folder)
{
    PeerAclDto share;
    // A new uuid per call, so two shares with the same name, as in the "twin" rows, still differ
    // in their paths.
    share.uuid = QUuid::createUuid().toString();
    share.name = name;
    share.selector = folder;
    share.flags = 1 | 4; // read, a directory
    // Round trip through whole seconds, so the timestamp carries no milliseconds.
    share.timestamp = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    return share;
}

PeerAclDto TestCopyTo::writeShare(const QString& name, const QString& folder)
{
    // Same uuid, name, folder and timestamp as the read share; only the flags change.
    PeerAclDto share = readShare(name, folder);
    share.flags = 1 | 2 | 4; // read, write, a directory
    return share;
}

void TestCopyTo::copyTo_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<bool>("nodeView");
    QTest::addColumn<bool>("selected");
    // "typed": a folder other than the other pane's; "offered": the
    // dialog's own text; anything else is typed as it is.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outcome"); // "typed", "offered", "refused", "no dialog"

    // In the "typed" rows the dialog's offer of root/pane is replaced by root/typed, so the item
    // must land in /typed and not in /pane.
    QTest::newRow("copy to a typed folder") << false << false << true << "typed" << "typed";
    QTest::newRow("move to a typed folder") << true << false << true << "typed" << "typed";
    QTest::newRow("copy to the other pane") << false << false << true << "offered" << "offered";
    // Special paths and the empty answer are typed literally and must be refused: no job, a status
    // message, and the item stays in /src.
    QTest::newRow("%peerview refused") << false << false << true << "%peerview" << "refused";
    QTest::newRow("%machinelist refused") << true << false << true << "%machinelist" << "refused";
    QTest::newRow("%home refused") << false << false << true << "%home" << "refused";
    QTest::newRow("%shares refused") << false << false << true << "%shares" << "refused";
    QTest::newRow("empty refused") << false << false << true << "" << "refused";
    // The item is selected, but with the node view showing no dialog may open.
    QTest::newRow("node view shown") << false << true << true << "typed" << "no dialog";
    // Copy and Cut are enabled by hand in this row too, yet with nothing selected Move to must
    // still open no dialog.
    QTest::newRow("nothing selected") << true << false << false << "typed" << "no dialog";
}

void TestCopyTo::copyTo()
{
    QFETCH(bool, move);
    QFETCH(bool, nodeView);
    QFETCH(bool, selected);
    QFETCH(QString, answer);
    QFETCH(QString, outcome);

    const QString root = m_rig->root(m_rig->ownPeer());
    // /src holds the item, /pane is the folder the other pane shows and the dialog offers, and
    // /typed is the alternative answer.
    for (const char* dir : { "/src", "/pane", "/typed" })
        QDir().mkpath(root + QLatin1String(dir));
    QFile file(root + QStringLiteral("/src/item.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("item\n");
    file.close();

    startWindow();
    if (QTest::currentTestFailed())
        return;
    Filer* source = left()->currentFiler();
    Filer* target = right()->currentFiler();
    target->gotoPath(root + QStringLiteral("/pane"));
    // gotoPath completes asynchronously, so each navigation is awaited for up to 15 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(target->path(), root + QStringLiteral("/pane"), 15000);
    source->gotoPath(root + QStringLiteral("/src"));
    QTRY_COMPARE_WITH_TIMEOUT(source->path(), root + QStringLiteral("/src"), 15000);
    auto* model = qobject_cast<VfsModel*>(m_rig->ownPeer()->vfsFileSystemModel());
    // Until the model has listed the file its index is invalid, and the selection below would
    // select nothing.
    QTRY_VERIFY_WITH_TIMEOUT(model->indexForPath(root + QStringLiteral("/src/item.txt")).isValid(), 15000);
    m_window->filerHub()->setActiveFilerPane(left());
    m_window->filerHub()->setActiveFiler(left(), source);
    if (selected) {
        // The selection model belongs to the proxy, so the source model's index is mapped into the
        // proxy first.
        const QModelIndex index
            = source->proxy()->mapFromSource(model->indexForPath(root + QStringLiteral("/src/item.txt")));
        source->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    if (nodeView)
        m_window->showNodeView();
    // The left pane is made active again after the node view may have been shown, so every row
    // triggers the action from the same active pane.
    m_window->filerHub()->setActiveFilerPane(left());
    SharedActions::copy->setEnabled(true);
    SharedActions::cut->setEnabled(true);

    // The spy is attached before the trigger, so it counts only jobs that this action creates.
    QSignalSpy added(m_jobs.get(), &VfsJobModel::jobAdded);
    (move ? SharedActions::moveTo : SharedActions::copyTo)->trigger();
    // With no dialog nothing may happen at all: no job, and no entries left on the hub's
    // clipboard.
    if (outcome == QLatin1String("no dialog")) {
        QVERIFY(!dialog());
        QCOMPARE(added.count(), 0);
        QVERIFY(m_window->filerHub()->clipboard()->entries.empty());
        return;
    }
    QInputDialog* asked = dialog();
    QVERIFY(asked);
    // Every row that gets a dialog first sees the other pane's folder, root/pane, offered as its
    // text.
    QCOMPARE(asked->textValue(), root + QStringLiteral("/pane"));
    if (answer == QLatin1String("typed"))
        asked->setTextValue(root + QStringLiteral("/typed"));
    else if (answer != QLatin1String("offered"))
        asked->setTextValue(answer);
    asked->accept();

    // Whatever the answer, the source pane stays active and the clipboard holds no destination
    // path.
    QCOMPARE(m_window->filerHub()->activeFilerPane(), left());
    QVERIFY(m_window->filerHub()->clipboard()->dstPath.isEmpty());
    if (outcome == QLatin1String("refused")) {
        QCOMPARE(added.count(), 0);
        // The refusal is reported in the source Filer's own status bar.
        QVERIFY(!source->findChild<QStatusBar*>()->currentMessage().isEmpty());
        QVERIFY(QFile::exists(root + QStringLiteral("/src/item.txt")));
        return;
    }
    // For example, the "offered" row expects root/pane/item.txt, and the "typed" row expects
    // root/typed/item.txt.
    const QString folder = root + (outcome == QLatin1String("typed") ? QStringLiteral("/typed") : QStringLiteral("/pane"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("/item.txt")), 20000);
    // A move removes the original asynchronously, so its disappearance is awaited; a copy must
    // keep it.
    if (move)
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(root + QStringLiteral("/src/item.txt")), 20000);
    else
        QVERIFY(QFile::exists(root + QStringLiteral("/src/item.txt")));
    const QString other = outcome == QLatin1String("typed") ? QStringLiteral("/pane") : QStringLiteral("/typed");
    // The item must also be absent from the folder that was not chosen.
    QVERIFY(!QFile::exists(root + other + QStringLiteral("/item.txt")));
    // Exactly one job is created per accepted answer.
    QCOMPARE(added.count(), 1);
}

// Copy to with another machine on one side: the dialog offers that
// machine's folder as the window shows it (the share's name, then the
// folders), and takes a folder typed so, on either side and either way; a
// folder outside what the machine shares is refused, saying so.
void TestCopyTo::copyToAnotherMachine_data()
{
    // "en" keeps the built-in English texts; any other code names a .ts file loaded below.
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("fromThere"); // the item is the other machine's
    QTest::addColumn<bool>("sourceLeft");
    QTest::addColumn<QString>("targetShows"); // "share", "page" or "here"
    QTest::addColumn<QString>("answer");      // "offered" or the text typed
    QTest::addColumn<QString>("outcome");     // where the item goes, or "refused: " and what the pane says

    // The share named "share" selects there/shared, so the offered "share/big" resolves to
    // there/shared/big.
    QTest::newRow("to its share's folder, offered") << "en" << false << true << "share" << "offered" << "there:shared/big";
    QTest::newRow("to its share's folder, offered, sides swapped")
        << "en" << false << false << "share" << "offered" << "there:shared/big";
    QTest::newRow("typed as the crumbs show it") << "en" << false << true << "page" << "share/big" << "there:shared/big";
    QTest::newRow("typed with a slash at its end") << "en" << false << false << "page" << "share/big/" << "there:shared/big";
    QTest::newRow("typed after the shares' place") << "en" << false << true << "page" << "Shares/share/big"
                                                   << "there:shared/big";
    QTest::newRow("German, typed after the shares' place")
        << "de" << false << true << "page" << "Freigaben/share/big" << "there:shared/big";
    // The target pane shows %machinelist, so the remote's shares have not been listed before Copy
    // to runs.
    QTest::newRow("typed before its shares are listed") << "en" << false << true << "machines" << "share/big"
                                                        << "there:shared/big";
    // The item comes from there/shared/from, and "drop" names the second share, whose folder is
    // there/drop.
    QTest::newRow("from there into another of its shares") << "en" << true << true << "page" << "drop" << "there:drop";
    QTest::newRow("from there to here, offered") << "en" << true << false << "here" << "offered" << "here:pane";
    // There/elsewhere/big exists on disk, so the refusal rests on the shares alone and not on a
    // missing folder.
    QTest::newRow("outside its shares")
        << "en" << false << true << "page" << "elsewhere/big"
        << "refused: “elsewhere/big” is in no folder that remote shares with this machine";
    QTest::newRow("German, outside its shares")
        << "de" << false << false << "page" << "elsewhere/big"
        << "refused: „elsewhere/big“ liegt in keinem Ordner, den remote mit diesem Rechner teilt";
    QTest::newRow("up and out of a share") << "en" << false << true << "page" << "share/../elsewhere"
                                           << "refused: “share/../elsewhere” is in no folder that remote shares with this machine";
    // Two shares are both named "twin" and each folder holds an "a", so "twin/a" cannot be
    // resolved to one folder.
    QTest::newRow("two shares of the name") << "en" << false << true << "page" << "twin/a"
                                            << "refused: remote shares more than one folder named “twin”: open the one you mean in the other pane";
}

void TestCopyTo::copyToAnotherMachine()
{
    QFETCH(QString, language);
    QFETCH(bool, fromThere);
    QFETCH(bool, sourceLeft);
    QFETCH(QString, targetShows);
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    // The translator lives on the stack, and the scope guard removes it on every return, including
    // returns from failed checks, so later rows never run translated. For "en" the removal finds
    // nothing to remove.
    IdTranslator texts;
    if (language != QLatin1String("en")) {
        QVERIFY(texts.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_") + language + QStringLiteral(".ts")));
        QCoreApplication::installTranslator(&texts);
    }
    auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&texts); });

    RigPeer* remote = m_rig->addRestrictedPeer(QStringLiteral("remote"));
    const QString there = m_rig->root(remote);
    // twin1/a and twin2/a both exist, so the ambiguous row is refused for the clash of names and
    // not for a missing folder.
    for (const char* dir : { "/shared/big", "/shared/from", "/drop", "/elsewhere/big", "/twin1/a", "/twin2/a" })
        QVERIFY(QDir().mkpath(there + QLatin1String(dir)));
    // Kept apart from the list because its uuid builds the %shares path used below.
    const PeerAclDto share = writeShare(QStringLiteral("share"), there + QStringLiteral("/shared"));
    m_rig->setShares(remote, { share, writeShare(QStringLiteral("drop"), there + QStringLiteral("/drop")),
                               writeShare(QStringLiteral("twin"), there + QStringLiteral("/twin1")),
                               writeShare(QStringLiteral("twin"), there + QStringLiteral("/twin2")) });
    const QString here = m_rig->root(m_rig->ownPeer());
    for (const char* dir : { "/src", "/pane" })
        QVERIFY(QDir().mkpath(here + QLatin1String(dir)));
    const QString item = (fromThere ? there + QStringLiteral("/shared/from") : here + QStringLiteral("/src"))
                         + QStringLiteral("/item.txt");
    QFile file(item);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("item\n");
    file.close();

    startWindow();
    if (QTest::currentTestFailed())
        return;
    // sourceLeft chooses the source pane; the target is always the other one.
    FilerPane* sourcePane = sourceLeft ? left() : right();
    Filer* source = sourcePane->currentFiler();
    Filer* target = (sourceLeft ? right() : left())->currentFiler();
    const QString sharePath = QStringLiteral("%shares/") + share.uuid;
    if (targetShows == QLatin1String("here")) {
        target->gotoPath(here + QStringLiteral("/pane"));
        QTRY_COMPARE_WITH_TIMEOUT(target->path(), here + QStringLiteral("/pane"), 15000);
    } else {
        target->setPeer(remote);
        // For example, "share" shows %shares/<uuid>/big, "page" shows %peerview, and anything else
        // shows %machinelist.
        const QString shown = targetShows == QLatin1String("share") ? sharePath + QStringLiteral("/big")
                              : targetShows == QLatin1String("page") ? QStringLiteral("%peerview")
                                                                     : QStringLiteral("%machinelist");
        target->gotoPath(shown);
        QTRY_COMPARE_WITH_TIMEOUT(target->path(), shown, 15000);
    }
    if (targetShows == QLatin1String("machines")) {
        // Nothing has listed the machine's shares yet: Copy to has them listed.
        auto* files = qobject_cast<VfsModel*>(remote->vfsFileSystemModel());
        // Checks the row's precondition: the %shares node is not listed yet, so Copy to itself
        // must list it before it resolves the typed name.
        QVERIFY(!files->isListed(files->indexForPath(QStringLiteral("%shares"))));
    }
    RigPeer* sourcePeer = fromThere ? remote : m_rig->ownPeer();
    // A remote source folder is reached through the share's uuid path, never through the remote's
    // disk path.
    const QString sourceFolder = fromThere ? sharePath + QStringLiteral("/from") : here + QStringLiteral("/src");
    source->setPeer(sourcePeer);
    source->gotoPath(sourceFolder);
    QTRY_COMPARE_WITH_TIMEOUT(source->path(), sourceFolder, 15000);
    auto* model = qobject_cast<VfsModel*>(sourcePeer->vfsFileSystemModel());
    const QString itemPath = sourceFolder + QStringLiteral("/item.txt");
    QTRY_VERIFY_WITH_TIMEOUT(model->indexForPath(itemPath).isValid(), 15000);
    m_window->filerHub()->setActiveFilerPane(sourcePane);
    m_window->filerHub()->setActiveFiler(sourcePane, source);
    source->selectionModel()->select(source->proxy()->mapFromSource(model->indexForPath(itemPath)),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Checked, not forced on as in copyTo: selecting the item must be enough to enable Copy.
    QVERIFY(SharedActions::copy->isEnabled());

    QSignalSpy added(m_jobs.get(), &VfsJobModel::jobAdded);
    SharedActions::copyTo->trigger();
    QInputDialog* asked = dialog();
    QVERIFY(asked);
    // The offer uses the share's name and not its uuid path; pages that show no folder offer an
    // empty text.
    const QString offered = targetShows == QLatin1String("share") ? QStringLiteral("share/big")
                            : targetShows == QLatin1String("here") ? here + QStringLiteral("/pane")
                                                                   : QString();
    QCOMPARE(asked->textValue(), offered);
    if (answer != QLatin1String("offered"))
        asked->setTextValue(answer);
    asked->accept();

    if (outcome.startsWith(QLatin1String("refused: "))) {
        auto* bar = source->findChild<QStatusBar*>();
        // mid(9) drops the nine characters of "refused: ". QTRY is used because the message may
        // come after the shares have been listed.
        QTRY_COMPARE(bar->currentMessage(), outcome.mid(9));
        QCOMPARE(added.count(), 0);
        QCOMPARE(m_window->filerHub()->activeFilerPane(), sourcePane);
        return;
    }
    // For example, "there:shared/big" becomes the remote root plus /shared/big/item.txt, and
    // "here:pane" becomes the own root plus /pane/item.txt.
    const QString landed = (outcome.startsWith(QLatin1String("there:")) ? there : here) + QLatin1Char('/')
                           + outcome.mid(outcome.indexOf(QLatin1Char(':')) + 1) + QStringLiteral("/item.txt");
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(landed), qPrintable(landed), 20000);
    QFile copied(landed);
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray("item\n"));
    // Copy to never moves, so the original stays where it was.
    QVERIFY(QFile::exists(item));
    QCOMPARE(added.count(), 1);
    QCOMPARE(m_window->filerHub()->activeFilerPane(), sourcePane);
}

// A paste into another machine's share that only lets this one read: the
// job window says what was refused, naming the share as the breadcrumb
// does, never by its reference in paths.
void TestCopyTo::refusedPasteNamesTheShare()
{
    RigPeer* remote = m_rig->addRestrictedPeer(QStringLiteral("remote"));
    const QString shared = m_rig->root(remote) + QStringLiteral("/photos");
    QVERIFY(QDir().mkpath(shared));
    // A read-only share whose name contains a space, so any text that names it must show that name
    // exactly.
    const PeerAclDto share = readShare(QStringLiteral("Holiday photos"), shared);
    m_rig->setShares(remote, { share });
    const QString root = m_rig->root(m_rig->ownPeer());
    QVERIFY(QDir().mkpath(root + QStringLiteral("/src")));
    QFile file(root + QStringLiteral("/src/item.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("item\n");
    file.close();

    startWindow();
    if (QTest::currentTestFailed())
        return;
    Filer* source = left()->currentFiler();
    Filer* target = right()->currentFiler();
    const QString sharePath = QStringLiteral("%shares/") + share.uuid;
    target->setPeer(remote);
    // The target shows the share's root, addressed by uuid.
    target->gotoPath(sharePath);
    QTRY_COMPARE_WITH_TIMEOUT(target->path(), sharePath, 15000);
    source->gotoPath(root + QStringLiteral("/src"));
    QTRY_COMPARE_WITH_TIMEOUT(source->path(), root + QStringLiteral("/src"), 15000);
    auto* model = qobject_cast<VfsModel*>(m_rig->ownPeer()->vfsFileSystemModel());
    QTRY_VERIFY_WITH_TIMEOUT(model->indexForPath(root + QStringLiteral("/src/item.txt")).isValid(), 15000);

    m_window->filerHub()->setActiveFilerPane(left());
    m_window->filerHub()->setActiveFiler(left(), source);
    const QModelIndex index = source->proxy()->mapFromSource(model->indexForPath(root + QStringLiteral("/src/item.txt")));
    source->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    SharedActions::copy->setEnabled(true);
    SharedActions::copy->trigger();
    // The target pane is made active before the paste, so the paste goes into the share.
    m_window->filerHub()->setActiveFilerPane(right());
    m_window->filerHub()->setActiveFiler(right(), target);
    SharedActions::paste->setEnabled(true);
    SharedActions::paste->trigger();

    JobWindows* windows = m_window->jobWindows();
    QVERIFY(windows);
    QTRY_COMPARE_WITH_TIMEOUT(windows->windows().size(), 1, 20000);
    JobWindow* window = windows->windows().first();
    // Prompt and failure text are joined, because either may carry the refusal.
    auto said = [window] {
        return window->value("userPrompt").toString() + QLatin1Char('|') + window->value("failureText").toString();
    };
    // Waits until the share's name appears, then checks that neither %shares nor the uuid leaks
    // into the text.
    QTRY_VERIFY2_WITH_TIMEOUT(said().contains(share.name), qPrintable(said()), 20000);
    const QString text = said();
    QVERIFY2(!text.contains(QLatin1String("%shares")), qPrintable(text));
    QVERIFY2(!text.contains(share.uuid), qPrintable(text));
    QVERIFY2(text.contains(share.name + QStringLiteral("/item.txt")), qPrintable(text));
    // Nothing may have been written into the shared folder.
    QVERIFY(!QFile::exists(shared + QStringLiteral("/item.txt")));
}

// A copy from another machine's share that the machine takes back while the
// file is under way: the job ends saying why, and its window shows what was
// copied of all that was asked for, never the whole as done. The pane that
// showed the share's folder shows where it is now, its crumbs with it.
void TestCopyTo::shareTakenBackMidFile()
{
    RigPeer* remote = m_rig->addRestrictedPeer(QStringLiteral("remote"));
    const QString shared = m_rig->root(remote) + QStringLiteral("/shared");
    QVERIFY(QDir().mkpath(shared + QStringLiteral("/big")));
    // 200 full blocks plus 77 bytes, so the file does not end on a block boundary.
    const qint64 size = 200 * qint64(VfsCopyJob::BlockSize) + 77;
    {
        QFile file(shared + QStringLiteral("/big/big.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray block(VfsCopyJob::BlockSize, Qt::Uninitialized);
        for (qint64 at = 0; at < size; at += block.size()) {
            for (int i = 0; i < block.size(); ++i)
                block[i] = char((at / block.size() * 31 + i * 7) & 0xff);
            // qMin makes the last write only the remaining 77 bytes.
            QVERIFY(file.write(block.constData(), qMin<qint64>(block.size(), size - at)) > 0);
        }
    }
    // Reading is enough to copy out of the share.
    const PeerAclDto share = readShare(QStringLiteral("share"), shared);
    m_rig->setShares(remote, { share });
    const QString root = m_rig->root(m_rig->ownPeer());
    QVERIFY(QDir().mkpath(root + QStringLiteral("/dest")));

    startWindow();
    if (QTest::currentTestFailed())
        return;
    Filer* target = left()->currentFiler();
    Filer* source = right()->currentFiler();
    const QString big = QStringLiteral("%shares/") + share.uuid + QStringLiteral("/big");
    source->setPeer(remote);
    source->gotoPath(big);
    QTRY_COMPARE_WITH_TIMEOUT(source->path(), big, 15000);
    target->gotoPath(root + QStringLiteral("/dest"));
    QTRY_COMPARE_WITH_TIMEOUT(target->path(), root + QStringLiteral("/dest"), 15000);
    auto* model = qobject_cast<VfsModel*>(remote->vfsFileSystemModel());
    QTRY_VERIFY_WITH_TIMEOUT(model->indexForPath(big + QStringLiteral("/big.bin")).isValid(), 15000);
    // The root object of the QML breadcrumb bar; its "page" property tells which page the crumbs
    // show.
    QObject* crumbs = source->topNavigation()->rootObject();
    QVERIFY(crumbs);
    QTRY_COMPARE(crumbs->property("page").toString(), QStringLiteral("files"));

    m_window->filerHub()->setActiveFilerPane(right());
    m_window->filerHub()->setActiveFiler(right(), source);
    const QModelIndex index = source->proxy()->mapFromSource(model->indexForPath(big + QStringLiteral("/big.bin")));
    source->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(SharedActions::copy->isEnabled());
    SharedActions::copy->trigger();

    // The share goes once a few blocks have been read from it.
    VfsLoopbackLink* link = m_rig->link(remote);
    QVERIFY(link);
    // Clears the hook on every way out, including failed checks, because the hook captures locals
    // by reference that end with this function.
    struct Unhook
    {
        VfsLoopbackLink* link;
        ~Unhook() { link->setRequestHook(nullptr); }
    } unhook{ link };
    // QPointer becomes null if the job object is destroyed, so the hook never touches a deleted
    // job.
    QPointer<VfsCopyJob> job;
    // Connected before the paste so that the job is captured as soon as it is added.
    connect(m_jobs.get(), &VfsJobModel::jobAdded, this, [&job](VfsJob* added) { job = qobject_cast<VfsCopyJob*>(added); });
    int reads = 0;
    bool takenBack = false;
    GuiTestRig* rig = m_rig.get();
    link->setRequestHook([&](const VfsMirkCommand& request) {
        // Only ReadFile requests matter, and none after the share has been taken back; the hook
        // returns false on every path.
        if (request.command != VfsMirkCommand::ReadFile || takenBack)
            return false;
        ++reads;
        // The share goes once the job has copied some bytes, so the copy is truly under way.
        if (job && job->bytesCopiedCount() > 0) {
            takenBack = true;
            // An empty list takes back every share of the remote, once, as takenBack guards the
            // branch.
            rig->setShares(remote, {});
        }
        return false;
    });
    m_window->filerHub()->setActiveFilerPane(left());
    m_window->filerHub()->setActiveFiler(left(), target);
    QVERIFY(SharedActions::paste->isEnabled());
    SharedActions::paste->trigger();

    JobWindows* windows = m_window->jobWindows();
    QTRY_COMPARE_WITH_TIMEOUT(windows->windows().size(), 1, 20000);
    JobWindow* window = windows->windows().first();
    // Waits up to 30 seconds for the job to reach the aborted state.
    QTRY_COMPARE_WITH_TIMEOUT(window->value("jobState").toInt(), int(VfsJob::VfsJobStateAborted), 30000);
    QVERIFY(takenBack);
    const QString said = window->value("userPrompt").toString() + QLatin1Char('|')
                         + window->value("failureText").toString();
    QVERIFY2(said.contains(QStringLiteral("no longer shares")), qPrintable(said));
    const double percent = window->value("percentDone").toDouble();
    const QString shown = window->value("bytesCopied").toString() + QLatin1Char('/') + window->value("bytesTotal").toString();
    // Progress must be strictly between 0 and 100; on failure the percentage and both byte counts
    // are printed.
    QVERIFY2(percent > 0 && percent < 100, qPrintable(QString::number(percent) + QLatin1Char(' ') + shown));
    // The total is the full size as dataSizeText renders it with 0 as its second argument, the
    // form the window's "bytesTotal" value must match.
    QCOMPARE(window->value("bytesTotal").toString(), dataSizeText(quint64(size), 0));
    QVERIFY(window->value("bytesCopied").toString() != window->value("bytesTotal").toString());
    // The aborted copy leaves no file at the destination.
    QVERIFY(!QFile::exists(root + QStringLiteral("/dest/big.bin")));

    // The pane: the share's folder is gone, and with it the share; the pane
    // shows the machine's page, where the shares are, and so do its crumbs.
    QTRY_COMPARE_WITH_TIMEOUT(source->path(), QStringLiteral("%peerview"), 20000);
    QTRY_COMPARE(crumbs->property("page").toString(), QStringLiteral("peerview"));
    // The stacked widget must show the peer view page as well, not only the path and the crumbs.
    QCOMPARE(source->pages()->currentWidget(), source->peerViewPage());
}

// QTEST_MAIN creates the application and runs every slot; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestCopyTo)
#include "tst_copyto.moc"
