// The io thread's event loop runs with Qt's own dispatcher, which wakes a
// loop once until it runs again, not once per posted event. The variable
// that asks Qt for it must not outlive the start: programs the user opens
// from here would inherit it. The start itself returns at once.
#include "core/eventlooptuning.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTimer>
#include <QtTest>

#include <atomic>

class TestEventLoopTuning : public QObject
{
    Q_OBJECT
private slots:
    void threadRunsWithQtsOwnDispatcher_data();
    void threadRunsWithQtsOwnDispatcher();
};

void TestEventLoopTuning::threadRunsWithQtsOwnDispatcher_data()
{
    QTest::addColumn<bool>("userSet");
    QTest::addColumn<QByteArray>("userValue");

    QTest::newRow("not set by the user") << false << QByteArray();
    QTest::newRow("set by the user") << true << QByteArray("1");
}

void TestEventLoopTuning::threadRunsWithQtsOwnDispatcher()
{
    QFETCH(bool, userSet);
    QFETCH(QByteArray, userValue);
    const char* variable = "QT_NO_THREADED_GLIB";
    if (userSet)
        qputenv(variable, userValue);
    else
        qunsetenv(variable);
    const QByteArray mainDispatcher =
        QCoreApplication::eventDispatcher()->metaObject()->className();

    // What is connected to the thread's start runs on its own: the start
    // does not wait for it (the program's window would wait for the link's
    // start-up work).
    QThread thread;
    QSemaphore slotMayEnd;
    std::atomic<bool> slotEnded{ false };
    QObject::connect(&thread, &QThread::started, &thread, [&slotMayEnd, &slotEnded] {
        slotMayEnd.tryAcquire(1, 10000);
        slotEnded = true;
    }, Qt::DirectConnection);
    EventLoopTuning::startWithOwnDispatcher(&thread);
    const auto stop = qScopeGuard([&thread, &slotMayEnd] {
        slotMayEnd.release();
        thread.quit();
        thread.wait();
    });
    QVERIFY(!slotEnded.load());
    slotMayEnd.release();
    QVERIFY(thread.isRunning());
    QVERIFY(thread.eventDispatcher());
    QCOMPARE(QByteArray(thread.eventDispatcher()->metaObject()->className()),
             QByteArray("QEventDispatcherUNIX"));
    QCOMPARE(qEnvironmentVariableIsSet(variable), userSet);
    QCOMPARE(qgetenv(variable), userValue);
    // The main thread's loop is left as it was.
    QCOMPARE(QByteArray(QCoreApplication::eventDispatcher()->metaObject()->className()),
             mainDispatcher);

    // Queued calls and timers reach the thread's objects.
    auto* worker = new QObject;
    worker->moveToThread(&thread);
    std::atomic<int> ran{ 0 };
    for (int i = 0; i < 100; ++i)
        QMetaObject::invokeMethod(worker, [&ran] { ++ran; }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        worker, [worker, &ran] { QTimer::singleShot(1, worker, [&ran] { ran += 1000; }); },
        Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(ran.load(), 1100, 30000);

    worker->deleteLater(); // on its thread, as that ends
    qunsetenv(variable);
}

QTEST_GUILESS_MAIN(TestEventLoopTuning)
#include "tst_eventlooptuning.moc"
