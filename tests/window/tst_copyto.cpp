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
    void initTestCase();
    void init();
    void cleanup();
    void copyTo_data();
    void copyTo();
    void refusedPasteNamesTheShare();
    void shareTakenBackMidFile();

private:
    QInputDialog* dialog() const;
    // The main window shown with both panes, each Filer on the own machine.
    void startWindow();
    // A share of the folder that lets this machine read it.
    static PeerAclDto readShare(const QString& name, const QString& folder);
};

void TestCopyTo::initTestCase()
{
    loadEnglish();
}

void TestCopyTo::init()
{
    setUpRig();
    m_jobs.reset(new VfsJobModel);
}

void TestCopyTo::cleanup()
{
    delete dialog();
    tearDownRig();
}

QInputDialog* TestCopyTo::dialog() const
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("copyToDialog") && widget->isVisible())
            return qobject_cast<QInputDialog*>(widget);
    }
    return nullptr;
}

void TestCopyTo::startWindow()
{
    showWindow();
    m_window->showAlternateFilerPane();
}

PeerAclDto TestCopyTo::readShare(const QString& name, const QString& folder)
{
    PeerAclDto share;
    share.uuid = QUuid::createUuid().toString();
    share.name = name;
    share.selector = folder;
    share.flags = 1 | 4; // read, a directory
    share.timestamp = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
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

    QTest::newRow("copy to a typed folder") << false << false << true << "typed" << "typed";
    QTest::newRow("move to a typed folder") << true << false << true << "typed" << "typed";
    QTest::newRow("copy to the other pane") << false << false << true << "offered" << "offered";
    QTest::newRow("%peerview refused") << false << false << true << "%peerview" << "refused";
    QTest::newRow("%machinelist refused") << true << false << true << "%machinelist" << "refused";
    QTest::newRow("%home refused") << false << false << true << "%home" << "refused";
    QTest::newRow("%shares refused") << false << false << true << "%shares" << "refused";
    QTest::newRow("empty refused") << false << false << true << "" << "refused";
    QTest::newRow("node view shown") << false << true << true << "typed" << "no dialog";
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
    QTRY_COMPARE_WITH_TIMEOUT(target->path(), root + QStringLiteral("/pane"), 15000);
    source->gotoPath(root + QStringLiteral("/src"));
    QTRY_COMPARE_WITH_TIMEOUT(source->path(), root + QStringLiteral("/src"), 15000);
    auto* model = qobject_cast<VfsModel*>(m_rig->ownPeer()->vfsFileSystemModel());
    QTRY_VERIFY_WITH_TIMEOUT(model->indexForPath(root + QStringLiteral("/src/item.txt")).isValid(), 15000);
    m_window->filerHub()->setActiveFilerPane(left());
    m_window->filerHub()->setActiveFiler(left(), source);
    if (selected) {
        const QModelIndex index
            = source->proxy()->mapFromSource(model->indexForPath(root + QStringLiteral("/src/item.txt")));
        source->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    if (nodeView)
        m_window->showNodeView();
    m_window->filerHub()->setActiveFilerPane(left());
    SharedActions::copy->setEnabled(true);
    SharedActions::cut->setEnabled(true);

    QSignalSpy added(m_jobs.get(), &VfsJobModel::jobAdded);
    (move ? SharedActions::moveTo : SharedActions::copyTo)->trigger();
    if (outcome == QLatin1String("no dialog")) {
        QVERIFY(!dialog());
        QCOMPARE(added.count(), 0);
        QVERIFY(m_window->filerHub()->clipboard()->entries.empty());
        return;
    }
    QInputDialog* asked = dialog();
    QVERIFY(asked);
    QCOMPARE(asked->textValue(), root + QStringLiteral("/pane"));
    if (answer == QLatin1String("typed"))
        asked->setTextValue(root + QStringLiteral("/typed"));
    else if (answer != QLatin1String("offered"))
        asked->setTextValue(answer);
    asked->accept();

    QCOMPARE(m_window->filerHub()->activeFilerPane(), left());
    QVERIFY(m_window->filerHub()->clipboard()->dstPath.isEmpty());
    if (outcome == QLatin1String("refused")) {
        QCOMPARE(added.count(), 0);
        QVERIFY(!source->findChild<QStatusBar*>()->currentMessage().isEmpty());
        QVERIFY(QFile::exists(root + QStringLiteral("/src/item.txt")));
        return;
    }
    const QString folder = root + (outcome == QLatin1String("typed") ? QStringLiteral("/typed") : QStringLiteral("/pane"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("/item.txt")), 20000);
    if (move)
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(root + QStringLiteral("/src/item.txt")), 20000);
    else
        QVERIFY(QFile::exists(root + QStringLiteral("/src/item.txt")));
    const QString other = outcome == QLatin1String("typed") ? QStringLiteral("/pane") : QStringLiteral("/typed");
    QVERIFY(!QFile::exists(root + other + QStringLiteral("/item.txt")));
    QCOMPARE(added.count(), 1);
}

// A paste into another machine's share that only lets this one read: the
// job window says what was refused, naming the share as the breadcrumb
// does, never by its reference in paths.
void TestCopyTo::refusedPasteNamesTheShare()
{
    RigPeer* remote = m_rig->addRestrictedPeer(QStringLiteral("remote"));
    const QString shared = m_rig->root(remote) + QStringLiteral("/photos");
    QVERIFY(QDir().mkpath(shared));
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
    m_window->filerHub()->setActiveFilerPane(right());
    m_window->filerHub()->setActiveFiler(right(), target);
    SharedActions::paste->setEnabled(true);
    SharedActions::paste->trigger();

    JobWindows* windows = m_window->jobWindows();
    QVERIFY(windows);
    QTRY_COMPARE_WITH_TIMEOUT(windows->windows().size(), 1, 20000);
    JobWindow* window = windows->windows().first();
    auto said = [window] {
        return window->value("userPrompt").toString() + QLatin1Char('|') + window->value("failureText").toString();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(said().contains(share.name), qPrintable(said()), 20000);
    const QString text = said();
    QVERIFY2(!text.contains(QLatin1String("%shares")), qPrintable(text));
    QVERIFY2(!text.contains(share.uuid), qPrintable(text));
    QVERIFY2(text.contains(share.name + QStringLiteral("/item.txt")), qPrintable(text));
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
    const qint64 size = 200 * qint64(VfsCopyJob::BlockSize) + 77;
    {
        QFile file(shared + QStringLiteral("/big/big.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray block(VfsCopyJob::BlockSize, Qt::Uninitialized);
        for (qint64 at = 0; at < size; at += block.size()) {
            for (int i = 0; i < block.size(); ++i)
                block[i] = char((at / block.size() * 31 + i * 7) & 0xff);
            QVERIFY(file.write(block.constData(), qMin<qint64>(block.size(), size - at)) > 0);
        }
    }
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
    struct Unhook
    {
        VfsLoopbackLink* link;
        ~Unhook() { link->setRequestHook(nullptr); }
    } unhook{ link };
    QPointer<VfsCopyJob> job;
    connect(m_jobs.get(), &VfsJobModel::jobAdded, this, [&job](VfsJob* added) { job = qobject_cast<VfsCopyJob*>(added); });
    int reads = 0;
    bool takenBack = false;
    GuiTestRig* rig = m_rig.get();
    link->setRequestHook([&](const VfsMirkCommand& request) {
        if (request.command != VfsMirkCommand::ReadFile || takenBack)
            return false;
        ++reads;
        if (job && job->bytesCopiedCount() > 0) {
            takenBack = true;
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
    QTRY_COMPARE_WITH_TIMEOUT(window->value("jobState").toInt(), int(VfsJob::VfsJobStateAborted), 30000);
    QVERIFY(takenBack);
    const QString said = window->value("userPrompt").toString() + QLatin1Char('|')
                         + window->value("failureText").toString();
    QVERIFY2(said.contains(QStringLiteral("no longer shares")), qPrintable(said));
    const double percent = window->value("percentDone").toDouble();
    const QString shown = window->value("bytesCopied").toString() + QLatin1Char('/') + window->value("bytesTotal").toString();
    QVERIFY2(percent > 0 && percent < 100, qPrintable(QString::number(percent) + QLatin1Char(' ') + shown));
    QCOMPARE(window->value("bytesTotal").toString(), dataSizeText(quint64(size), 0));
    QVERIFY(window->value("bytesCopied").toString() != window->value("bytesTotal").toString());
    QVERIFY(!QFile::exists(root + QStringLiteral("/dest/big.bin")));

    // The pane: the share's folder is gone, and with it the share; the pane
    // shows the machine's page, where the shares are, and so do its crumbs.
    QTRY_COMPARE_WITH_TIMEOUT(source->path(), QStringLiteral("%peerview"), 20000);
    QTRY_COMPARE(crumbs->property("page").toString(), QStringLiteral("peerview"));
    QCOMPARE(source->pages()->currentWidget(), source->peerViewPage());
}

QTEST_MAIN(TestCopyTo)
#include "tst_copyto.moc"
