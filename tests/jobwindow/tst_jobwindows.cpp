// The copy job windows: one per copy job and none for a delete, values that
// follow the job's signals (read on the job's thread, carried by value), the
// answers to the job's question, closing a window while its job runs, what
// the copy left out and why, what a cut left at its source, and no speed or
// time left while a copy waits.

#include "jobs/copyjobtestutil.h"

#include "filer/filer.h"
#include "filer/filerpane.h"
#include "jobs/vfsdeletejob.h"
#include "jobs/vfsjobmodel.h"
#include "jobs/vfsmanager.h"
#include "peer/ipeermodelfactory.h"
#include "jobwindow/jobwindow.h"
#include "jobwindow/jobwindows.h"
#include "quick/themeloader.h"
#include "support/gui/guitestrig.h"
#include "support/idtranslator.h"
#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/vfsmirkcommandwriter.h"
#include "window/mainwindow.h"

#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <sys/stat.h>

using namespace copytest;

namespace {

// Two machines whose servers, clients, links and peers live on an io thread
// of the test's own, as the program's do.
class IoMachines
{
public:
    explicit IoMachines(QThread* io)
    {
        m_context = new QObject;
        m_context->moveToThread(io);
        // Machines of the copy only: no file models for their peers (the
        // models would belong to the main thread).
        run([this] {
            IPeerModelFactory* factory = IPeerModelFactory::installed();
            IPeerModelFactory::install(nullptr);
            a.reset(new Machine);
            b.reset(new Machine);
            IPeerModelFactory::install(factory);
        });
    }
    ~IoMachines()
    {
        run([this] {
            a.reset();
            b.reset();
        });
        run([this] { delete m_context; });
    }
    // Runs fn on the io thread and waits for it.
    void run(const std::function<void()>& fn)
    {
        QMetaObject::invokeMethod(m_context, fn, Qt::BlockingQueuedConnection);
    }

    std::unique_ptr<Machine> a, b;

private:
    QObject* m_context;
};

} // namespace

class TestJobWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void windowPerCopyJob();
    void forwardedPropertyFollowsItsSignal_data();
    void forwardedPropertyFollowsItsSignal();
    void answersReachTheJob_data();
    void answersReachTheJob();
    void closingAnUnfinishedJobAsks_data();
    void closingAnUnfinishedJobAsks();
    void leftOutItemsAreListed();
    void skippedFilesAreToldInWords_data();
    void skippedFilesAreToldInWords();
    void cutShowsWhatItKept();
    void waitingCopyShowsNoSpeed_data();
    void waitingCopyShowsNoSpeed();
    void textsStayInsideTheWindow_data();
    void textsStayInsideTheWindow();
    void longItemListSaysThereIsMore_data();
    void longItemListSaysThereIsMore();
    void fileCountReadsAsANumber_data();
    void fileCountReadsAsANumber();
    // Last: it closes the main window.
    void closingTheMainWindowCancelsCopiesWithYes();

private:
    // A copy job on the io thread, registered and started; its window.
    VfsCopyJob* startJob(const VfsCopyDto& request);
    JobWindow* windowOf(const QString& requestId) const;
    // A job waiting with its question about a.txt, and its window.
    VfsCopyJob* jobAtQuestion(JobWindow** window);
    void waitGone(VfsCopyJob* job);
    // Whether the guarded job is gone, asked on the io thread, which alone
    // destroys it: read here, the guard may be seen half cleared.
    bool goneOnIo(const QPointer<QObject>& guard);
    // With VELM_SCREENSHOT_DIR set, saves the window there.
    static void shot(QQuickWindow* window, const QString& name);

    IdTranslator m_texts;
    std::unique_ptr<GuiTestRig> m_rig;
    std::unique_ptr<MainWindow> m_window;
    QThread m_io;
    VfsJobModel* m_model = nullptr; // lives on m_io
    std::unique_ptr<IoMachines> m_machines;
    // Guards of the jobs, taken on the io thread when each is made, and read
    // there only (goneOnIo()).
    QList<QPointer<QObject>> m_jobs;
};

void TestJobWindows::initTestCase()
{
    ThemeLoader::setThemeDirectory(QStringLiteral("/nonexistent"));
    // The English texts, as the program shows them (VELM_SCREENSHOT_LANG=de:
    // the German ones, for screenshots).
    const QString language = qEnvironmentVariable("VELM_SCREENSHOT_LANG", QStringLiteral("en"));
    QVERIFY(m_texts.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_") + language + QStringLiteral(".ts")));
    QCoreApplication::installTranslator(&m_texts);
    m_rig.reset(new GuiTestRig);
    m_io.setObjectName(QStringLiteral("testIo"));
    m_io.start();
    // The model of the program's jobs belongs to the io thread.
    auto* model = new VfsJobModel;
    model->moveToThread(&m_io);
    m_model = model;
    m_window = m_rig->createWindow();
    m_rig->manager()->announceStarted();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->filerPanes().first()->currentFiler(), Slow);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->filerPanes().first()->currentFiler()->peer(), Slow);
}

void TestJobWindows::cleanupTestCase()
{
    m_window.reset();
    QMetaObject::invokeMethod(m_model, [this] { delete m_model; }, Qt::BlockingQueuedConnection);
    m_io.quit();
    m_io.wait();
    m_rig.reset();
}

void TestJobWindows::init()
{
    m_machines.reset(new IoMachines(&m_io));
}

void TestJobWindows::cleanup()
{
    m_machines->run([this] {
        for (const QPointer<QObject>& job : qAsConst(m_jobs)) {
            if (job)
                QMetaObject::invokeMethod(job.data(), "abort", Qt::QueuedConnection);
        }
    });
    for (const QPointer<QObject>& job : qAsConst(m_jobs))
        QTRY_VERIFY_WITH_TIMEOUT(goneOnIo(job), Slow);
    m_jobs.clear();
    for (JobWindow* window : m_window->jobWindows()->windows())
        delete window;
    m_machines.reset();
}

VfsCopyJob* TestJobWindows::startJob(const VfsCopyDto& request)
{
    VfsCopyJob* job = nullptr;
    m_machines->run([&] {
        job = new VfsCopyJob(request);
        job->setPeers(&m_machines->a->peer, &m_machines->b->peer);
        job->setRestartDelay(20);
        m_model->addJob(job);
        // Guarded before it starts: once started it may end and go at
        // any moment.
        m_jobs << job;
        QMetaObject::invokeMethod(job, "start", Qt::QueuedConnection);
    });
    return job;
}

JobWindow* TestJobWindows::windowOf(const QString& requestId) const
{
    for (JobWindow* window : m_window->jobWindows()->windows()) {
        if (window->requestId() == requestId)
            return window;
    }
    return nullptr;
}

VfsCopyJob* TestJobWindows::jobAtQuestion(JobWindow** window)
{
    Machine& a = *m_machines->a;
    Machine& b = *m_machines->b;
    if (!writeFile(a.path("a.txt"), "new a") || !writeFile(b.path("a.txt"), "old a"))
        return nullptr;
    const VfsCopyDto request = requestFor(a, b, { a.path("a.txt") }, b.dir.path());
    VfsCopyJob* job = startJob(request);
    if (!QTest::qWaitFor([&] { return (*window = windowOf(request.id)) != nullptr; }, Slow))
        return nullptr;
    QQuickWindow* root = (*window)->window();
    if (!root || !QTest::qWaitFor([&] { return root->property("jobState").toInt() == VfsJob::VfsJobStateQuestion; }, Slow))
        return nullptr;
    return job;
}

// Waits on the guard taken when the job was made: one taken now could be
// made while the io thread destroys the job.
void TestJobWindows::waitGone(VfsCopyJob* job)
{
    QPointer<QObject> guard;
    bool found = false;
    m_machines->run([&] {
        for (const QPointer<QObject>& each : qAsConst(m_jobs)) {
            // By address only: the job may be gone, and no cast may look at it.
            if (each && static_cast<const void*>(each.data()) == static_cast<const void*>(job)) {
                guard = each;
                found = true;
            }
        }
    });
    if (!found)
        return; // gone already
    QTRY_VERIFY_WITH_TIMEOUT(goneOnIo(guard), Slow);
}

bool TestJobWindows::goneOnIo(const QPointer<QObject>& guard)
{
    bool gone = false;
    m_machines->run([&] { gone = guard.isNull(); });
    return gone;
}

void TestJobWindows::shot(QQuickWindow* window, const QString& name)
{
    const QString dir = qEnvironmentVariable("VELM_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QTest::qWait(300);
    const QImage image = window->screen()->grabWindow(window->winId()).toImage();
    QVERIFY2(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")), qPrintable(name));
}

// Through the main window and a manager whose jobs live on another thread
// than the model: each copy opens a window of its own, a delete none.
void TestJobWindows::windowPerCopyJob()
{
    RigPeer* other = m_rig->addPeer(QStringLiteral("Other"));
    QObject ioParent; // the manager's copy jobs live beside the rig's clients
    VfsManager manager(m_rig->peerModel(), &ioParent);
    auto request = [&](const QString& id, const QString& file) {
        VfsCopyDto dto;
        dto.id = id;
        dto.srcPeerUuid = m_rig->ownPeer()->uuid();
        dto.dstPeerUuid = other->uuid();
        dto.entries.push_back(itemFor(m_rig->root(m_rig->ownPeer()) + file));
        dto.dstPath = m_rig->root(other) + QStringLiteral("/folder");
        return dto;
    };
    QSignalSpy opened(m_window->jobWindows(), &JobWindows::windowOpened);
    manager.copy(request(QStringLiteral("{first}"), QStringLiteral("/notes.txt")));
    auto* removal = new VfsDeleteJob(&ioParent);
    removal->setPeer(other);
    removal->setItems({ VfsDeleteItem{ QString(), m_rig->root(other) + QStringLiteral("/notes.txt"), 5, 3, 0, {} } });
    connect(removal, &VfsJob::jobFinished, removal, &QObject::deleteLater);
    manager.addJob(removal);
    removal->start();
    manager.copy(request(QStringLiteral("{second}"), QStringLiteral("/folder")));
    // Announced in this order: by the second copy's window the delete's
    // announcement has been taken too.
    QTRY_VERIFY_WITH_TIMEOUT(windowOf(QStringLiteral("{second}")), Slow);
    QCOMPARE(opened.count(), 2);
    QCOMPARE(m_window->jobWindows()->windows().size(), 2);
    QVERIFY(windowOf(QStringLiteral("{first}")));
    for (JobWindow* window : m_window->jobWindows()->windows()) {
        QQuickWindow* root = window->window();
        QVERIFY(root);
        QVERIFY(root->isVisible());
        QVERIFY(root->flags() & Qt::Window);
        QVERIFY(!window->isCut());
        // Each shows its own copy to the end, and stays open with it.
        QTRY_COMPARE_WITH_TIMEOUT(root->property("jobState").toInt(), int(VfsJob::VfsJobStateFinished), Slow);
        QTRY_VERIFY_WITH_TIMEOUT(root->property("jobGone").toBool(), Slow);
        QVERIFY(root->isVisible());
        QVERIFY(root->property("canClose").toBool());
        QCOMPARE(root->property("percentDone").toDouble(), 100.0);
        QCOMPARE(root->property("filesDone").toInt(), root->property("totalFilesCount").toInt());
        QVERIFY(root->property("totalFilesCount").toInt() >= 1);
    }
    QVERIFY(QFileInfo::exists(m_rig->root(other) + QStringLiteral("/folder/notes.txt")));
    QVERIFY(QFileInfo::exists(m_rig->root(other) + QStringLiteral("/folder/folder/inner.txt")));
    // A finished job's window closes without a question.
    JobWindow* first = windowOf(QStringLiteral("{first}"));
    QPointer<JobWindow> guard(first);
    first->window()->close();
    QTRY_VERIFY_WITH_TIMEOUT(!guard, Slow);
    QCOMPARE(m_window->jobWindows()->windows().size(), 1);
}

// Each value the window shows follows the job's signal that announces it:
// the window's property is overwritten, the job's signal is emitted on the
// job's thread, and the property comes back to the job's value.
void TestJobWindows::forwardedPropertyFollowsItsSignal_data()
{
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QByteArray>("jobProperty");
    QTest::addColumn<QVariant>("sentinel");
    const QVariant text(QStringLiteral("sentinel"));
    QTest::newRow("bytes total") << QByteArray("bytesTotalChanged") << QByteArray("bytesTotal") << QByteArray("bytesTotal") << text;
    QTest::newRow("bytes copied") << QByteArray("bytesCopiedChanged") << QByteArray("bytesCopied") << QByteArray("bytesCopied") << text;
    QTest::newRow("percent with the bytes") << QByteArray("bytesCopiedChanged") << QByteArray("percentDone") << QByteArray("percentDone") << QVariant(-1.0);
    QTest::newRow("current file") << QByteArray("currentFileChanged") << QByteArray("currentItem") << QByteArray("currentFile") << text;
    QTest::newRow("write speed") << QByteArray("writeSpeedChanged") << QByteArray("writeSpeed") << QByteArray("writeSpeed") << text;
    QTest::newRow("time left with the speed") << QByteArray("writeSpeedChanged") << QByteArray("remainingTime") << QByteArray("remainingTime") << text;
    QTest::newRow("file count") << QByteArray("totalFileCountChanged") << QByteArray("totalFilesCount") << QByteArray("totalFileCount") << QVariant(-1);
    QTest::newRow("state") << QByteArray("stateChanged") << QByteArray("jobState") << QByteArray("state") << QVariant(-1);
    QTest::newRow("prompt") << QByteArray("userActionPromptChanged") << QByteArray("userPrompt") << QByteArray("userActionPrompt") << text;
    QTest::newRow("failure") << QByteArray("lastFailureChanged") << QByteArray("failureText") << QByteArray("lastFailure") << text;
    QTest::newRow("tries") << QByteArray("retryCountChanged") << QByteArray("retryCount") << QByteArray("retryCount") << QVariant(-1);
}

void TestJobWindows::forwardedPropertyFollowsItsSignal()
{
    QFETCH(QByteArray, signal);
    QFETCH(QByteArray, property);
    QFETCH(QByteArray, jobProperty);
    QFETCH(QVariant, sentinel);
    JobWindow* window = nullptr;
    VfsCopyJob* job = jobAtQuestion(&window);
    QVERIFY(job);
    QQuickWindow* root = window->window();
    // The question holds the job still: its values stay as they are.
    const QVariant expected = job->property(jobProperty.constData());
    QVERIFY(expected.isValid());
    QVERIFY(root->setProperty(property.constData(), sentinel));
    QVERIFY(root->property(property.constData()) != expected);
    QThread* emittedOn = nullptr;
    const QByteArray normalized = QMetaObject::normalizedSignature(signal + "()");
    QVERIFY(job->metaObject()->indexOfSignal(normalized.constData()) >= 0);
    QMetaObject::invokeMethod(
        job, [&] {
            emittedOn = QThread::currentThread();
            QMetaObject::invokeMethod(job, signal.constData(), Qt::DirectConnection);
        },
        Qt::BlockingQueuedConnection);
    QCOMPARE(emittedOn, &m_io);
    if (expected.type() == QVariant::String)
        QTRY_COMPARE_WITH_TIMEOUT(root->property(property.constData()).toString(), expected.toString(), Slow);
    else if (expected.type() == QVariant::Double)
        QTRY_COMPARE_WITH_TIMEOUT(root->property(property.constData()).toDouble(), expected.toDouble(), Slow);
    else
        QTRY_COMPARE_WITH_TIMEOUT(root->property(property.constData()).toInt(), expected.toInt(), Slow);
}

// Two files that exist at the destination: Skip keeps each, Replace
// replaces each, Replace all replaces both after one question. The answers
// are the window's signals; they are carried out on the job's thread.
void TestJobWindows::answersReachTheJob_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("skip") << QByteArray("skipItem") << 2 << false;
    QTest::newRow("replace") << QByteArray("replaceItem") << 2 << true;
    QTest::newRow("replace all") << QByteArray("replaceAllItems") << 1 << true;
}

void TestJobWindows::answersReachTheJob()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, questions);
    QFETCH(bool, replaced);
    Machine& a = *m_machines->a;
    Machine& b = *m_machines->b;
    for (const char* name : { "a.txt", "b.txt" }) {
        QVERIFY(writeFile(a.path(QLatin1String(name)), QByteArray("new ") + name));
        QVERIFY(writeFile(b.path(QLatin1String(name)), QByteArray("old ") + name));
    }
    const VfsCopyDto request = requestFor(a, b, { a.path("a.txt"), a.path("b.txt") }, b.dir.path());
    VfsCopyJob* job = startJob(request);
    // Shared with the job: it may outlive this function when a check fails.
    struct Steps
    {
        QMutex mutex;
        QSet<QThread*> threads;
    };
    auto steps = std::make_shared<Steps>();
    connect(
        job, &VfsJob::stateChanged, job,
        [steps] {
            QMutexLocker lock(&steps->mutex);
            steps->threads.insert(QThread::currentThread());
        },
        Qt::DirectConnection);
    JobWindow* window = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((window = windowOf(request.id)) != nullptr, Slow);
    QQuickWindow* root = window->window();
    QVERIFY(root);
    // The window may show the first question already: each state is looked
    // at as it is now, then the next change is awaited.
    QSignalSpy stateSpy(root, SIGNAL(jobStateChanged()));
    int asked = 0;
    for (;;) {
        const int state = root->property("jobState").toInt();
        const int seen = stateSpy.count();
        if (state == VfsJob::VfsJobStateFinished)
            break;
        if (state == VfsJob::VfsJobStateQuestion) {
            ++asked;
            QVERIFY(asked <= 2);
            QVERIFY(QMetaObject::invokeMethod(root, answer.constData()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(stateSpy.count() > seen, Slow);
    }
    QCOMPARE(asked, questions);
    for (const char* name : { "a.txt", "b.txt" })
        QCOMPARE(readFile(b.path(QLatin1String(name))), QByteArray(replaced ? "new " : "old ") + name);
    waitGone(job);
    QMutexLocker lock(&steps->mutex);
    QCOMPARE(steps->threads, QSet<QThread*>{ &m_io });
}

// Closing the window of a job that waits on its question asks inside the
// window; "no" keeps the window and the job, "yes" aborts the job and
// closes. Escape acts as closing, and as "no" while the question is open.
void TestJobWindows::closingAnUnfinishedJobAsks_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("close") << false;
    QTest::newRow("escape") << true;
}

void TestJobWindows::closingAnUnfinishedJobAsks()
{
    QFETCH(bool, escape);
    JobWindow* window = nullptr;
    VfsCopyJob* job = jobAtQuestion(&window);
    QVERIFY(job);
    QPointer<JobWindow> guard(window);
    QQuickWindow* root = window->window();
    QVERIFY(QTest::qWaitForWindowExposed(root, Slow));
    // Escape is the window's shortcut: it counts once the window has the
    // focus, which it gets when the window system gets round to it.
    if (escape) {
        root->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(root, Slow));
    }
    auto closeIt = [&] {
        if (escape) {
            QTest::keyClick(root, Qt::Key_Escape);
        } else {
            root->close();
        }
    };
    closeIt();
    QTRY_VERIFY_WITH_TIMEOUT(root->property("askingCancel").toBool(), Slow);
    QVERIFY(root->isVisible());
    if (escape)
        QTest::keyClick(root, Qt::Key_Escape);
    else
        QVERIFY(QMetaObject::invokeMethod(root, "cancelAnswered", Q_ARG(bool, false)));
    QTRY_VERIFY_WITH_TIMEOUT(!root->property("askingCancel").toBool(), Slow);
    QVERIFY(root->isVisible());
    QVERIFY(guard);
    // The job still waits for its answer.
    QTest::qWait(100);
    QCOMPARE(job->state(), VfsJob::VfsJobStateQuestion);
    QVERIFY(window->jobAlive());

    closeIt();
    QTRY_VERIFY_WITH_TIMEOUT(root->property("askingCancel").toBool(), Slow);
    QVERIFY(QMetaObject::invokeMethod(root, "cancelAnswered", Q_ARG(bool, true)));
    QTRY_VERIFY_WITH_TIMEOUT(!guard, Slow);
    waitGone(job);
    QCOMPARE(readFile(m_machines->b->path("a.txt")), QByteArray("old a"));
}

// A copy that could not read one file and left a pipe and a link out ends
// saying how many items failed, and lists each with its reason.
void TestJobWindows::leftOutItemsAreListed()
{
    Machine& a = *m_machines->a;
    Machine& b = *m_machines->b;
    QVERIFY(writeFile(a.path("src/plain.txt"), "plain"));
    QVERIFY(writeFile(a.path("src/unreadable.txt"), "secret"));
    QVERIFY(::mkfifo(QFile::encodeName(a.path("src/pipe")).constData(), 0600) == 0);
    QVERIFY(QFile::link(a.path("src/plain.txt"), a.path("src/link")));
    QVERIFY(QDir().mkpath(b.path("dest")));
    // The file's permissions say no (as root here they would not).
    VfsLoopbackLink* link = &a.link; // the hook goes with the link
    m_machines->run([link] {
        link->setRequestHook([link](const VfsMirkCommand& request) {
            if (request.command != VfsMirkCommand::OpenFile
                || !request.pathBytes().endsWith("/unreadable.txt"))
                return false;
            link->sendToClient(
                VfsMirkCommandWriter::openFileReply(request.trId, FSO_STATUS_ACCESS_DENIED, 0));
            return true;
        });
    });
    const VfsCopyDto request = requestFor(a, b, { a.path("src") }, b.path("dest"));
    VfsCopyJob* job = startJob(request);
    JobWindow* window = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((window = windowOf(request.id)) != nullptr, Slow);
    waitGone(job);
    QTRY_VERIFY_WITH_TIMEOUT(!window->jobAlive(), Slow);
    QQuickWindow* root = window->window();
    QVERIFY(root);
    QCOMPARE(root->property("jobState").toInt(), int(VfsJob::VfsJobStateFinished));
    QCOMPARE(readFile(b.path("dest/src/plain.txt")), QByteArray("plain"));

    auto listed = [&](const char* property) {
        QStringList items;
        for (const QVariant& item : root->property(property).toList())
            items << item.toMap().value("path").toString() + " | " + item.toMap().value("reason").toString();
        items.sort();
        return items;
    };
    const QStringList failed = listed("failedItems");
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().startsWith(a.path("src/unreadable.txt") + " | Permission denied on "),
             qPrintable(failed.first()));
    QCOMPARE(listed("skippedItems"),
             (QStringList{ a.path("src/link") + " | Symbolic link, not followed.",
                           a.path("src/pipe") + " | Named pipe, skipped." }));
    QObject* headline = root->findChild<QObject*>(QStringLiteral("headline"));
    QVERIFY(headline);
    QCOMPARE(headline->property("text").toString(), QStringLiteral("Finished with 1 failed item"));
    QObject* list = root->findChild<QObject*>(QStringLiteral("itemList"));
    QVERIFY(list);
    QCOMPARE(list->property("count").toInt(), 3);
}

// The cut that follows a copy lists in the copy's window what it left at
// the source, and why.
void TestJobWindows::cutShowsWhatItKept()
{
    Machine& a = *m_machines->a;
    Machine& b = *m_machines->b;
    QVERIFY(writeFile(a.path("src/top.txt"), "top"));
    QVERIFY(QDir().mkpath(b.path("dest")));
    VfsCopyDto request = requestFor(a, b, { a.path("src") }, b.path("dest"));
    request.move = 1;
    VfsCopyJob* job = startJob(request);
    JobWindow* window = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((window = windowOf(request.id)) != nullptr, Slow);
    QVERIFY(window->isCut());
    waitGone(job);
    QTRY_VERIFY_WITH_TIMEOUT(!window->jobAlive(), Slow);
    QCOMPARE(window->value("jobState").toInt(), int(VfsJob::VfsJobStateFinished));
    // A file that came into the folder since: the cut keeps the folder.
    QVERIFY(writeFile(a.path("src/late.txt"), "late"));
    QPointer<QObject> cutGuard;
    VfsDeleteJob* cut = nullptr;
    m_machines->run([&] {
        cut = new VfsDeleteJob;
        cutGuard = cut;
        cut->setPeer(&m_machines->a->peer);
        cut->setCut(true);
        cut->setRequestId(request.id);
        cut->setItems({ cutItem(a.path("src")), cutItem(a.path("src/top.txt")) });
        connect(cut, &VfsJob::jobFinished, cut, &QObject::deleteLater);
        connect(cut, &VfsJob::jobAborted, cut, &QObject::deleteLater);
        m_model->addJob(cut);
        cut->start();
    });
    QTRY_VERIFY_WITH_TIMEOUT(goneOnIo(cutGuard), Slow);
    QTRY_VERIFY_WITH_TIMEOUT(!window->value("keptItems").toList().isEmpty(), Slow);
    const QVariantList kept = window->value("keptItems").toList();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().toMap().value("path").toString(), a.path("src"));
    QCOMPARE(kept.first().toMap().value("reason").toString(), VfsDeleteJob::notEmptyReason());
    QVERIFY(!QFileInfo::exists(a.path("src/top.txt")));
    QVERIFY(QFileInfo::exists(a.path("src/late.txt")));
    // No other window took them.
    QCOMPARE(m_window->jobWindows()->windows().size(), 1);
}

void TestJobWindows::waitingCopyShowsNoSpeed_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("narrow window") << 400;
    QTest::newRow("wide window") << 900;
}

// The texts the window shows now: those of its visible text items.
static QStringList shownTexts(QQuickItem* item)
{
    QStringList texts;
    if (!item->isVisible())
        return texts;
    const QVariant text = item->property("text");
    if (text.type() == QVariant::String && !text.toString().isEmpty())
        texts << text.toString();
    for (QQuickItem* child : item->childItems())
        texts << shownTexts(child);
    return texts;
}

// A copy whose source stops answering keeps no speed and no time left on
// show beside what it waits for: both go once it waits, and come back once
// bytes move again and the job has measured anew. The job's clock stands
// still unless the test moves it, or lets it run while bytes move.
void TestJobWindows::waitingCopyShowsNoSpeed()
{
    QFETCH(int, width);
    Machine& a = *m_machines->a;
    Machine& b = *m_machines->b;
    const QByteArray content = pattern(100 * VfsCopyJob::BlockSize, 21);
    QVERIFY(writeFile(a.path("big.bin"), content));
    QVERIFY(QDir().mkpath(b.path("dest")));

    // Reads pass while `passes` allows, the others wait in `held`. The
    // job's clock moves by `writeStep` with each write the destination gets,
    // and otherwise only when the test moves it.
    struct Gate
    {
        std::atomic<int> passes{ 6 };
        std::atomic<qint64> now{ 1000000 };
        std::atomic<int> writeStep{ 600 };
        std::atomic<quint64> readBytes{ 0 }; // asked for by the reads that passed
        std::vector<VfsMirkCommand> held; // on the io thread
        std::atomic<int> heldCount{ 0 };
    };
    auto gate = std::make_shared<Gate>();
    VfsLoopbackLink* link = &a.link;
    VfsLoopbackLink* destination = &b.link;
    m_machines->run([gate, link, destination, &a] {
        a.peer.setName(QStringLiteral("vm"));
        a.client.setTimeouts(VfsClientVelm::RequestTimeout, 600000);
        link->setRequestHook([gate](const VfsMirkCommand& request) {
            if (request.command != VfsMirkCommand::ReadFile)
                return false;
            if (gate->passes.fetch_sub(1) > 0) {
                gate->readBytes += request.size;
                return false;
            }
            gate->held.push_back(request);
            ++gate->heldCount;
            return true;
        });
        destination->setRequestHook([gate](const VfsMirkCommand& request) {
            if (request.command == VfsMirkCommand::WriteFile)
                gate->now += gate->writeStep;
            return false;
        });
    });
    // Answers the held reads as the server would, and lets n more pass.
    auto release = [&](int n) {
        m_machines->run([gate, link, &content, n] {
            gate->passes = n;
            std::vector<VfsMirkCommand> held;
            held.swap(gate->held);
            gate->heldCount = 0;
            for (const VfsMirkCommand& request : held) {
                const QByteArray data = content.mid(int(request.offset), int(request.size));
                link->sendToClient(VfsMirkCommandWriter::readFileReply(
                    request.trId, FSO_STATUS_OK, quint8(request.flags), request.offset, data.constData(),
                    data.size()));
            }
        });
    };
    // Whatever happens here, the job gets its answers and can end.
    auto releaseAll = qScopeGuard([&] { release(std::numeric_limits<int>::max()); });

    const VfsCopyDto request = requestFor(a, b, { a.path("big.bin") }, b.path("dest"));
    VfsCopyJob* job = nullptr;
    m_machines->run([&] {
        job = new VfsCopyJob(request);
        job->setPeers(&a.peer, &b.peer);
        job->setClock([gate] { return gate->now.load(); });
        m_model->addJob(job);
        m_jobs << job;
        QMetaObject::invokeMethod(job, "start", Qt::QueuedConnection);
    });
    JobWindow* window = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((window = windowOf(request.id)) != nullptr, Slow);
    QQuickWindow* root = window->window();
    QVERIFY(root);
    root->resize(width, root->height());
    QQuickItem* speed = root->findChild<QQuickItem*>(QStringLiteral("speedInfo"));
    QQuickItem* waiting = root->findChild<QQuickItem*>(QStringLiteral("waitingInfo"));
    QQuickItem* headline = root->findChild<QQuickItem*>(QStringLiteral("headline"));
    QVERIFY(speed && waiting && headline);
    auto speedShown = [&] {
        return speed->isVisible() && !root->property("writeSpeed").toString().isEmpty()
            && shownTexts(root->contentItem()).join('\n').contains(root->property("writeSpeed").toString());
    };

    // Bytes moved, then the reads stopped: the speed the job measured. The
    // clock moves on only once the job has written all it read: a write
    // that came back after it would measure across the wait, and leave the
    // job nothing to measure against once the clock stands still.
    QTRY_VERIFY_WITH_TIMEOUT(gate->heldCount > 0, Slow);
    auto allWritten = [&] {
        quint64 copied = 0;
        m_machines->run([&] { copied = job->bytesCopiedCount(); });
        return copied >= gate->readBytes;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allWritten(), Slow);
    QTRY_VERIFY_WITH_TIMEOUT(speedShown(), Slow);
    QCOMPARE(root->property("jobState").toInt(), int(VfsJob::VfsJobStateRunning));
    const QString before = root->property("writeSpeed").toString();
    const QString left = root->property("remainingTime").toString();
    QVERIFY(!left.isEmpty());
    QVERIFY(speed->property("text").toString().contains(left));
    shot(root, QStringLiteral("job-running-%1").arg(width));

    // The source has not answered for six seconds: the window says so, and
    // shows neither the speed nor the time left any more.
    gate->now += VfsCopyJob::QuietNoticeMs + 1000;
    QTRY_VERIFY_WITH_TIMEOUT(waiting->isVisible(), Slow);
    const QString waitingFor = qtTrId("copy-waiting-for-peer").arg(QStringLiteral("vm"));
    QVERIFY2(waiting->property("text").toString().startsWith(waitingFor.left(waitingFor.indexOf("%2"))),
             qPrintable(waiting->property("text").toString()));
    QVERIFY(!speed->isVisible());
    const QString shown = shownTexts(root->contentItem()).join('\n');
    QVERIFY2(!shown.contains(before) && !shown.contains(left), qPrintable(shown));
    shot(root, QStringLiteral("job-waiting-%1").arg(width));
    // The whole headline is in view, above what follows it.
    QVERIFY(headline->isVisible());
    QVERIFY(headline->y() >= 0);
    QVERIFY2(headline->height() >= headline->property("implicitHeight").toReal() - 0.5,
             qPrintable(QString::number(headline->height())));
    QVERIFY(headline->mapToScene(QPointF(0, headline->height())).y() <= root->height());

    // The answers come and bytes move: the job measures again, and the
    // window shows what it measured. The clock stands still from here: the
    // source, which answers now, is not quiet for long.
    gate->writeStep = 0;
    release(6);
    QTRY_VERIFY_WITH_TIMEOUT(!waiting->isVisible() && speedShown(), Slow);
    QVERIFY(speed->property("text").toString().contains(root->property("remainingTime").toString()));
    QCOMPARE(root->property("jobState").toInt(), int(VfsJob::VfsJobStateRunning));
    shot(root, QStringLiteral("job-moving-again-%1").arg(width));

    releaseAll.dismiss();
    release(std::numeric_limits<int>::max());
    waitGone(job);
    QCOMPARE(readFile(b.path("dest/big.bin")), content);
}

// The texts of a language in place of the English ones while it lives.
class LanguageTexts
{
public:
    explicit LanguageTexts(const QString& language)
        : m_english(language == QLatin1String("en"))
    {
        if (!m_english && m_texts.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_") + language + QStringLiteral(".ts")))
            m_installed = QCoreApplication::installTranslator(&m_texts);
    }
    ~LanguageTexts() { QCoreApplication::removeTranslator(&m_texts); }
    LanguageTexts(const LanguageTexts&) = delete;
    LanguageTexts& operator=(const LanguageTexts&) = delete;

    bool loaded() const { return m_english || m_installed; }

private:
    IdTranslator m_texts;
    bool m_english = false;
    bool m_installed = false;
};

void TestJobWindows::textsStayInsideTheWindow_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("state");
    for (const char* language : { "en", "de" }) {
        for (const char* state : { "waiting", "question", "asking", "retry", "failed items", "given up" })
            QTest::addRow("%s, %s", state, language) << language << state;
    }
}

// Items of the window that reach past its right or bottom edge.
static QStringList outside(QQuickItem* item, const QSizeF& size)
{
    QStringList found;
    if (!item->isVisible() || item->width() <= 0 || item->height() <= 0)
        return found;
    const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (rect.left() < -0.5 || rect.right() > size.width() + 0.5 || rect.bottom() > size.height() + 0.5) {
        const QString name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                          : item->objectName();
        found << QStringLiteral("%1 %2,%3 %4x%5").arg(name).arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
    }
    for (QQuickItem* child : item->childItems())
        found << outside(child, size);
    return found;
}

static QList<QQuickItem*> itemsNamed(QQuickItem* item, const QString& name)
{
    QList<QQuickItem*> found;
    if (item->objectName() == name && item->isVisible())
        found << item;
    for (QQuickItem* child : item->childItems())
        found << itemsNamed(child, name);
    return found;
}

// Made as narrow as it lets itself be, in English and in German, the window
// keeps every line of each state inside: the headline whole, long texts
// wrapped, no row of buttons past its edge (which took the lines above with
// it, cut off at the edge).
void TestJobWindows::textsStayInsideTheWindow()
{
    QFETCH(QString, language);
    QFETCH(QString, state);
    const LanguageTexts texts(language);
    QVERIFY(texts.loaded());
    const QString longText = QStringLiteral("/home/user/Bilder/Ausgewählte Bilder/2024 Urlaub am Meer/"
                                            "Ein sehr langer Dateiname, der nicht aufhört.jpg");
    // A failed item's reason as a share taken back gives it.
    const QString reason = qtTrId("copy-item-no-longer-shared").arg(QStringLiteral("vm"));
    JobWindow window;
    window.setBytesTotal(QStringLiteral("6.4 MB"));
    window.setBytesCopied(QStringLiteral("64 kB"), 1.0, 0);
    window.setCurrentFile(longText);
    window.setTotalFileCount(3);
    window.setWriteSpeed(QStringLiteral("1.75 MB/s"), qtTrId("copy-eta-less1minute"));
    if (state == QLatin1String("waiting") || state == QLatin1String("asking")) {
        window.setJobState(VfsJob::VfsJobStateRunning);
        window.setWaiting(qtTrId("copy-waiting-for-peer").arg(QStringLiteral("vm")).arg(24));
    } else if (state == QLatin1String("question")) {
        window.setUserPrompt(longText);
        window.setJobState(VfsJob::VfsJobStateQuestion);
    } else if (state == QLatin1String("retry")) {
        window.setFailure(longText, QStringLiteral("vm"), longText);
        window.setRetry(2, QDateTime::currentDateTimeUtc().addSecs(15));
        window.setJobState(VfsJob::VfsJobStatePaused);
    } else if (state == QLatin1String("given up")) {
        // Where the copy was to go became a link out of the share.
        window.setUserPrompt(qtTrId("copy-failure-leads-out").arg(QStringLiteral("vm"), longText));
        window.setRetry(VfsCopyJob::FinalFailure, QDateTime());
        window.setJobState(VfsJob::VfsJobStateAborted);
    } else {
        window.setFailedItems({ longText, longText }, { reason, longText });
        window.setJobState(VfsJob::VfsJobStateFinished);
    }
    QVERIFY(window.open(m_window->engine()));
    QQuickWindow* root = window.window();
    QVERIFY(root && QTest::qWaitForWindowExposed(root, Slow));
    if (state == QLatin1String("asking")) {
        root->close();
        QTRY_VERIFY_WITH_TIMEOUT(root->property("askingCancel").toBool(), Slow);
    }
    QVERIFY(root->minimumWidth() >= 400);
    root->resize(root->minimumWidth(), root->height());
    QTRY_COMPARE_WITH_TIMEOUT(root->width(), root->minimumWidth(), Slow);
    QQuickItem* headline = root->findChild<QQuickItem*>(QStringLiteral("headline"));
    QVERIFY(headline);
    QVERIFY(!headline->property("text").toString().isEmpty());
    QTRY_VERIFY2_WITH_TIMEOUT(outside(root->contentItem(), root->size()).isEmpty(),
                              qPrintable(outside(root->contentItem(), root->size()).join(QStringLiteral("; "))),
                              Slow);
    QVERIFY(!headline->property("truncated").toBool());
    QVERIFY(headline->height() >= headline->property("implicitHeight").toReal() - 0.5);
    if (state == QLatin1String("failed items")) {
        // A listed item's reason is read whole, beside as much of its path
        // as fits (cut in the middle, so that the name's end stays).
        const QList<QQuickItem*> reasons = itemsNamed(root->contentItem(), QStringLiteral("itemReason"));
        const QList<QQuickItem*> paths = itemsNamed(root->contentItem(), QStringLiteral("itemPath"));
        QCOMPARE(reasons.size(), 2);
        QCOMPARE(paths.size(), 2);
        QQuickItem* shortReason = reasons.first()->property("text").toString().endsWith(reason) ? reasons.first()
                                                                                                 : reasons.last();
        QVERIFY2(shortReason->property("text").toString().endsWith(reason),
                 qPrintable(shortReason->property("text").toString()));
        QVERIFY2(!shortReason->property("truncated").toBool(),
                 qPrintable(QStringLiteral("%1 of %2 wide").arg(shortReason->width())
                                .arg(shortReason->property("implicitWidth").toReal())));
        for (QQuickItem* path : paths) {
            QCOMPARE(path->property("text").toString(), longText);
            QCOMPARE(path->property("elide").toInt(), int(Qt::ElideMiddle));
            QVERIFY2(path->width() >= root->width() / 4, qPrintable(QString::number(path->width())));
        }
    }
    shot(root, QStringLiteral("job-%1-%2").arg(state, language).replace(QLatin1Char(' '), QLatin1Char('-')));
}

// More items than the list has rows for: its scroll bar stays in sight (a
// bar that shows only while it is dragged left the user one row short,
// without a hint), and every row's reason ends beside the bar, never under it.
void TestJobWindows::longItemListSaysThereIsMore_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("items");
    QTest::newRow("five, en") << "en" << 5;
    QTest::newRow("seven, en") << "en" << 7;
    QTest::newRow("seven, de") << "de" << 7;
}

void TestJobWindows::longItemListSaysThereIsMore()
{
    QFETCH(QString, language);
    QFETCH(int, items);
    const LanguageTexts texts(language);
    QVERIFY(texts.loaded());
    QStringList paths;
    QStringList reasons;
    for (int i = 1; i <= items; ++i) {
        paths << QStringLiteral("/home/user/Bilder/kept-%1.jpg").arg(i);
        reasons << qtTrId("copy-skipped-existing");
    }
    JobWindow window;
    window.setBytesTotal(QStringLiteral("0 bytes"));
    window.setTotalFileCount(0);
    window.setFailedItems(paths, reasons);
    window.setJobState(VfsJob::VfsJobStateFinished);
    QVERIFY(window.open(m_window->engine()));
    QQuickWindow* root = window.window();
    QVERIFY(root && QTest::qWaitForWindowExposed(root, Slow));
    auto* list = root->findChild<QQuickItem*>(QStringLiteral("itemList"));
    auto* bar = root->findChild<QQuickItem*>(QStringLiteral("itemScroll"));
    QVERIFY(list && bar);
    QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), items, Slow);
    const bool more = list->property("contentHeight").toReal() > list->height() + 0.5;
    QCOMPARE(more, items > 5);
    if (!more)
        return;
    // Its handle shows without the pointer near it.
    const auto* handle = bar->property("contentItem").value<QQuickItem*>();
    QVERIFY(handle);
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible() && handle->isVisible() && handle->opacity() > 0.5, Slow);
    const qreal barLeft = bar->mapToScene(QPointF(0, 0)).x();
    const QList<QQuickItem*> shown = itemsNamed(list, QStringLiteral("itemReason"));
    QVERIFY(!shown.isEmpty());
    for (QQuickItem* reason : shown) {
        const qreal right = reason->mapToScene(QPointF(reason->width(), 0)).x();
        QVERIFY2(right <= barLeft + 0.5, qPrintable(QStringLiteral("%1 > %2").arg(right).arg(barLeft)));
        QVERIFY(!reason->property("truncated").toBool());
    }
}

void TestJobWindows::fileCountReadsAsANumber_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("shown");
    QTest::newRow("one file, en") << "en" << 1 << "1 of 1 file";
    QTest::newRow("three files, en") << "en" << 3 << "1 of 3 files";
    QTest::newRow("one file, de") << "de" << 1 << "1 von 1 Datei";
    QTest::newRow("three files, de") << "de" << 3 << "1 von 3 Dateien";
}

// "1 of 1 files" is no sentence, nor is "1 von 1 Dateien".
void TestJobWindows::fileCountReadsAsANumber()
{
    QFETCH(QString, language);
    QFETCH(int, total);
    QFETCH(QString, shown);
    const LanguageTexts texts(language);
    QVERIFY(texts.loaded());
    JobWindow window;
    window.setTotalFileCount(total);
    window.setBytesCopied(QStringLiteral("1 kB"), 10.0, 1);
    window.setJobState(VfsJob::VfsJobStateRunning);
    QVERIFY(window.open(m_window->engine()));
    QQuickWindow* root = window.window();
    QVERIFY(root);
    QQuickItem* files = root->findChild<QQuickItem*>(QStringLiteral("filesInfo"));
    QVERIFY(files);
    QCOMPARE(files->property("text").toString(), shown);
}

void TestJobWindows::skippedFilesAreToldInWords_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("folder");          // src is chosen, or its files one by one
    QTest::addColumn<QStringList>("existing"); // files of src already at the destination
    QTest::addColumn<QStringList>("replaced"); // of those, answered Replace; the others Skip
    QTest::addColumn<QStringList>("fresh");    // files of src new at the destination
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("files");
    const struct
    {
        const char* name;
        bool folder;
        QStringList existing, replaced, fresh;
        int skipped;
        int copied;
    } cases[] = {
        { "one file skipped", false, { "a.txt" }, {}, {}, 1, 0 },
        { "folder, one replaced and one skipped", true, { "keep.txt", "new.txt" }, { "new.txt" }, { "plain.txt" }, 1, 2 },
        { "skip for each of several files", false, { "x.txt", "y.txt", "z.txt" }, {}, {}, 3, 0 },
    };
    for (const auto& c : cases) {
        QTest::addRow("%s, en", c.name)
            << "en" << c.folder << c.existing << c.replaced << c.fresh
            << (c.skipped == 1 ? QStringLiteral("Done: 1 item skipped")
                               : QStringLiteral("Done: %1 items skipped").arg(c.skipped))
            << "Exists at the destination, skipped."
            << QStringLiteral("%1 of %1 files").arg(c.copied);
        QTest::addRow("%s, de", c.name)
            << "de" << c.folder << c.existing << c.replaced << c.fresh
            << (c.skipped == 1 ? QStringLiteral("Fertig, 1 Element übersprungen")
                               : QStringLiteral("Fertig, %1 Elemente übersprungen").arg(c.skipped))
            << "Schon am Ziel, übersprungen."
            << QStringLiteral("%1 von %1 Dateien").arg(c.copied);
    }
}

// A file the user skips at the question is never told as copied: the
// window ends saying how many items were skipped, lists each with its
// reason, counts neither its bytes nor the file, and its bar is full.
void TestJobWindows::skippedFilesAreToldInWords()
{
    QFETCH(QString, language);
    QFETCH(bool, folder);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, replaced);
    QFETCH(QStringList, fresh);
    QFETCH(QString, headline);
    QFETCH(QString, reason);
    QFETCH(QString, files);
    const LanguageTexts texts(language);
    QVERIFY(texts.loaded());
    Machine& a = *m_machines->a;
    Machine& b = *m_machines->b;
    QVERIFY(QDir().mkpath(b.path("dest")));
    const QString into = folder ? "dest/src/" : "dest/";
    QStringList chosen, skipped;
    for (const QString& name : existing + fresh) {
        QVERIFY(writeFile(a.path("src/" + name), "new " + name.toUtf8()));
        chosen << a.path("src/" + name);
        if (existing.contains(name))
            QVERIFY(writeFile(b.path(into + name), "old " + name.toUtf8()));
        if (existing.contains(name) && !replaced.contains(name))
            skipped << a.path("src/" + name) + " | " + reason;
    }
    skipped.sort();
    const VfsCopyDto request = requestFor(a, b, folder ? QStringList{ a.path("src") } : chosen, b.path("dest"));
    VfsCopyJob* job = startJob(request);
    JobWindow* window = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((window = windowOf(request.id)) != nullptr, Slow);
    QQuickWindow* root = window->window();
    QVERIFY(root);
    // Each question is answered through the window, as the user would.
    QSignalSpy stateSpy(root, SIGNAL(jobStateChanged()));
    QStringList answered;
    for (;;) {
        const int state = root->property("jobState").toInt();
        const int seen = stateSpy.count();
        if (state == VfsJob::VfsJobStateFinished)
            break;
        if (state == VfsJob::VfsJobStateQuestion) {
            const QString prompt = root->property("userPrompt").toString();
            QString name;
            for (const QString& candidate : existing) {
                if (prompt.contains(b.path(into + candidate)))
                    name = candidate;
            }
            QVERIFY2(!name.isEmpty() && !answered.contains(name), qPrintable(prompt));
            answered << name;
            QVERIFY(QMetaObject::invokeMethod(root, replaced.contains(name) ? "replaceItem" : "skipItem"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(stateSpy.count() > seen, Slow);
    }
    waitGone(job);
    QTRY_VERIFY_WITH_TIMEOUT(!window->jobAlive(), Slow);
    answered.sort();
    QCOMPARE(answered, existing);
    for (const QString& name : existing + fresh) {
        const bool kept = existing.contains(name) && !replaced.contains(name);
        QCOMPARE(readFile(b.path(into + name)), (kept ? "old " : "new ") + name.toUtf8());
    }

    QCOMPARE(root->property("jobState").toInt(), int(VfsJob::VfsJobStateFinished));
    QObject* title = root->findChild<QObject*>(QStringLiteral("headline"));
    QVERIFY(title);
    QCOMPARE(title->property("text").toString(), headline);
    QStringList listed;
    for (const QVariant& item : root->property("skippedItems").toList())
        listed << item.toMap().value("path").toString() + " | " + item.toMap().value("reason").toString();
    listed.sort();
    QCOMPARE(listed, skipped);
    QVERIFY(root->property("failedItems").toList().isEmpty());
    QObject* list = root->findChild<QObject*>(QStringLiteral("itemList"));
    QVERIFY(list);
    QCOMPARE(list->property("count").toInt(), skipped.size());
    QObject* filesInfo = root->findChild<QObject*>(QStringLiteral("filesInfo"));
    QObject* bytesInfo = root->findChild<QObject*>(QStringLiteral("bytesInfo"));
    QVERIFY(filesInfo && bytesInfo);
    QCOMPARE(filesInfo->property("text").toString(), files);
    QCOMPARE(root->property("percentDone").toDouble(), 100.0);
    QVERIFY2(bytesInfo->property("text").toString().endsWith(QStringLiteral("(100 %)")),
             qPrintable(bytesInfo->property("text").toString()));
    QCOMPARE(root->property("bytesCopied").toString(), root->property("bytesTotal").toString());
    shot(root, QStringLiteral("job-skipped-%1").arg(QString::fromLatin1(QTest::currentDataTag()))
                   .replace(QLatin1Char(' '), QLatin1Char('-')));
}

// A copy that has not ended: closing the main window asks first, and No
// keeps it. Yes cancels it as its window's Cancel does: the program ends
// only once it is gone, and the file it was writing leaves no temporary
// file behind.
void TestJobWindows::closingTheMainWindowCancelsCopiesWithYes()
{
    Machine& a = *m_machines->a;
    Machine& b = *m_machines->b;
    QVERIFY(writeFile(a.path("big3.bin"), pattern(8 * 1000 * 1000, 3)));
    QVERIFY(QDir().mkpath(b.path("dest")));
    // The copy's writes are held back once it has made its temporary file.
    QMutex heldLock;
    std::vector<std::unique_ptr<VfsMirkCommand>> held;
    std::atomic<bool> holding{true};
    std::atomic<int> writes{0};
    m_machines->run([&] {
        b.link.setRequestHook([&](const VfsMirkCommand& request) {
            if (request.command != VfsMirkCommand::WriteFile || !holding)
                return false;
            QMutexLocker lock(&heldLock);
            held.emplace_back(new VfsMirkCommand(request));
            ++writes;
            return true;
        });
    });
    const VfsCopyDto copying = requestFor(a, b, {a.path("big3.bin")}, b.path("dest"));
    startJob(copying);
    JobWindow* copyWindow = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((copyWindow = windowOf(copying.id)) != nullptr, Slow);
    QTRY_VERIFY_WITH_TIMEOUT(writes > 0, Slow);
    QCOMPARE(partFiles(b.path("dest")).size(), 1);

    QCOMPARE(m_window->jobWindows()->unfinishedJobs(), 1);

    // (The main window stays hidden: painted, its pages keep images past
    // their window on the tests' scene graph.)
    QVERIFY(!m_window->close());
    QTRY_VERIFY_WITH_TIMEOUT(m_window->quitQuestion() && m_window->quitQuestion()->isVisible(), Slow);
    m_window->quitQuestion()->button(QMessageBox::No)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->quitQuestion(), Slow);
    QVERIFY(copyWindow->jobGoesOn());
    QCOMPARE(m_window->jobWindows()->unfinishedJobs(), 1);

    // Asked again; Yes cancels it, and the window waits for it.
    QVERIFY(!m_window->close());
    QTRY_VERIFY_WITH_TIMEOUT(m_window->quitQuestion() && m_window->quitQuestion()->isVisible(), Slow);
    m_window->quitQuestion()->button(QMessageBox::Yes)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->quitQuestion(), Slow);
    QVERIFY(m_window->cancellingCopies());
    QTRY_VERIFY_WITH_TIMEOUT(!copyWindow->jobGoesOn(), Slow);
    QVERIFY(!m_window->close() || m_window->jobWindows()->liveJobs() == 0);
    // The writes held back come back answered; the copy ends.
    m_machines->run([&] {
        holding = false;
        QMutexLocker lock(&heldLock);
        for (const auto& request : held)
            b.server.processIncomingCommand(request.get());
        held.clear();
    });
    QTRY_COMPARE_WITH_TIMEOUT(m_window->jobWindows()->liveJobs(), 0, Slow);
    QTRY_COMPARE_WITH_TIMEOUT(partFiles(b.path("dest")), QStringList(), Slow);
    QVERIFY(!QFile::exists(b.path("dest/big3.bin")));
    QCOMPARE(copyWindow->value("jobState").toInt(), int(VfsJob::VfsJobStateAborted));
    QVERIFY(m_window->close());
}

QTEST_MAIN(TestJobWindows)
#include "tst_jobwindows.moc"
