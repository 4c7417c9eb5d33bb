// What the copy jobs of this machine share of a destination: jobs that
// take turns by its rules neither hold more together than it has, nor wait
// for ever, nor keep one another out.

#include "jobs/vfscopybudget.h"

#include <QtTest>

#include <algorithm>
#include <numeric>
#include <random>

namespace {

// A job as the copy job uses the budget: it takes a file while its room
// lets it, settles what it holds once that is a group of its room's three
// quarters or no room is left, and waits in line when it holds nothing and
// finds no room.
struct SimJob
{
    int files = 0;      // still to copy
    qint64 bytesEach = 0;
    int held = 0;
    bool waiting = false;
    int wakes = 0;
    int doneAt = -1;    // the round it copied its last file in
};

} // namespace

class TestVfsCopyBudget : public QObject
{
    Q_OBJECT

private slots:
    void jobsTakeTurns_data();
    void jobsTakeTurns();
    void aJobAloneHasAll();
    void waitersAreWokenInTurn();
};

void TestVfsCopyBudget::jobsTakeTurns_data()
{
    QTest::addColumn<QVector<int>>("files");     // of each job
    QTest::addColumn<QVector<int>>("startsAt");  // the round each job comes in
    QTest::addColumn<qint64>("bytesEach");       // what the record of each file takes
    QTest::addColumn<int>("shortBy");            // the round the last small job is done by

    QTest::newRow("three large at once") << QVector<int>{20000, 20000, 20000}
                                         << QVector<int>{0, 0, 0} << qint64(100) << -1;
    QTest::newRow("a small one beside a large one")
        << QVector<int>{200000, 300} << QVector<int>{0, 1500} << qint64(100) << 5000;
    QTest::newRow("long paths, many jobs")
        << QVector<int>{5000, 5000, 5000, 5000, 5000, 100} << QVector<int>{0, 0, 5, 10, 10, 20}
        << qint64(4000) << -1;
}

// A round lets each job take one step, in a shuffled order, and then
// delivers the wakes: whatever the order, the jobs together never hold more
// than the budget, every job ends (none waits for ever while another holds
// what it needs), and a small job that comes in beside a large one is done
// long before the large one could be.
void TestVfsCopyBudget::jobsTakeTurns()
{
    QFETCH(QVector<int>, files);
    QFETCH(QVector<int>, startsAt);
    QFETCH(qint64, bytesEach);
    QFETCH(int, shortBy);
    VfsCopyBudget budget;
    QObject context;
    std::vector<SimJob> jobs(size_t(files.size()));
    for (size_t j = 0; j < jobs.size(); ++j) {
        jobs[j].files = files.at(int(j));
        jobs[j].bytesEach = bytesEach;
    }
    std::mt19937 random(7);
    std::vector<size_t> order(jobs.size());
    std::iota(order.begin(), order.end(), 0);
    constexpr int Rounds = 2000000;
    int round = 0;
    const auto allDone = [&] {
        return std::all_of(jobs.begin(), jobs.end(), [](const SimJob& job) { return job.doneAt >= 0; });
    };
    for (; round < Rounds && !allDone(); ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (size_t j : order) {
            SimJob& job = jobs[j];
            if (round < startsAt.at(int(j)) || job.doneAt >= 0 || job.waiting)
                continue;
            if (round == startsAt.at(int(j)) && !budget.joined(&job))
                budget.join(&job, 1);
            const VfsCopyBudget::Room room = budget.room(&job);
            const bool fits = job.files > 0 && job.held + 1 <= room.files
                && (job.held + 1) * job.bytesEach <= room.bytes;
            if (fits) {
                ++job.held;
                --job.files;
                budget.hold(&job, job.held, job.held * job.bytesEach);
                if (job.held * 4 < room.files * 3 && job.files > 0)
                    continue;
            }
            if (job.held > 0) {
                // Settled: renamed, it holds none of them any more.
                job.held = 0;
                budget.hold(&job, 0, 0);
                if (job.files == 0) {
                    job.doneAt = round;
                    budget.leave(&job);
                }
                continue;
            }
            job.waiting = true;
            budget.wait(&job, job.bytesEach, &context, [&job] {
                job.waiting = false;
                ++job.wakes;
            });
        }
        // What others hold, held together, never more than the budget.
        int held = 0;
        qint64 heldBytes = 0;
        for (const SimJob& job : jobs) {
            held += job.held;
            heldBytes += job.held * job.bytesEach;
        }
        QVERIFY2(held <= VfsCopyBudget::Files, qPrintable(QString::number(held)));
        QVERIFY2(heldBytes <= VfsCopyBudget::Bytes, qPrintable(QString::number(heldBytes)));
        const bool allWait = std::all_of(jobs.begin(), jobs.end(), [&](const SimJob& job) {
            return job.doneAt >= 0 || job.waiting;
        });
        QCoreApplication::sendPostedEvents(&context);
        if (allWait && !allDone()) {
            // Only a wake lets them go on: one must have come.
            QVERIFY2(std::any_of(jobs.begin(), jobs.end(),
                                 [](const SimJob& job) { return job.doneAt < 0 && !job.waiting; }),
                     "every job waits, and none is woken");
        }
    }
    QVERIFY2(allDone(), "a job never ended");
    if (shortBy >= 0)
        QVERIFY2(jobs.back().doneAt <= shortBy, qPrintable(QString::number(jobs.back().doneAt)));
}

// One job alone, or beside jobs that hold nothing, may take all there is:
// a single copy is as quick as it was before the jobs shared.
void TestVfsCopyBudget::aJobAloneHasAll()
{
    VfsCopyBudget budget;
    int first = 0, second = 0;
    budget.join(&first, 1);
    QCOMPARE(budget.room(&first).files, int(VfsCopyBudget::Files));
    QCOMPARE(budget.room(&first).bytes, VfsCopyBudget::Bytes);
    QCOMPARE(budget.share(&first), -1);
    budget.join(&second, 1);
    QCOMPARE(budget.room(&first).files, int(VfsCopyBudget::Files));
    QVERIFY(budget.share(&first) > 0);
    budget.hold(&first, 100, 1000);
    QCOMPARE(budget.room(&second).files, VfsCopyBudget::Files - 100);
    QCOMPARE(budget.room(&second).bytes, VfsCopyBudget::Bytes - 1000);
    budget.leave(&second);
    QCOMPARE(budget.share(&first), -1);
}

// Jobs that wait are woken in the order they came to wait, each once its
// share is free; one that comes later gets none before them, and a job that
// holds room takes no more than its share while others wait.
void TestVfsCopyBudget::waitersAreWokenInTurn()
{
    VfsCopyBudget budget;
    QObject context;
    int big = 0, first = 0, second = 0, late = 0;
    QStringList woken;
    for (int* job : {&big, &first, &second, &late})
        budget.join(job, 1);
    budget.hold(&big, VfsCopyBudget::Files, 0);
    QCOMPARE(budget.room(&first).files, 0);
    budget.wait(&first, 10, &context, [&woken] { woken << QStringLiteral("first"); });
    budget.wait(&second, 10, &context, [&woken] { woken << QStringLiteral("second"); });
    QVERIFY(budget.waiting(&first));
    // The job that holds all grows no further while others wait.
    QVERIFY(budget.room(&big).files <= VfsCopyBudget::Files / 3);
    QCoreApplication::sendPostedEvents(&context);
    QCOMPARE(woken, QStringList());
    // It settles part of what it holds, less than a share: no one's turn.
    budget.hold(&big, VfsCopyBudget::Files - 10, 0);
    QCoreApplication::sendPostedEvents(&context);
    QCOMPARE(woken, QStringList());
    // Now a share is free: the first in line, and only it.
    budget.hold(&big, VfsCopyBudget::Files / 2, 0);
    QCoreApplication::sendPostedEvents(&context);
    QCOMPARE(woken, QStringList{QStringLiteral("first")});
    QVERIFY(budget.room(&first).files > 0);
    // A job that comes now waits behind the second.
    QCOMPARE(budget.room(&late).files, 0);
    QCOMPARE(budget.room(&second).files, 0);
    budget.hold(&first, 1, 10);
    QVERIFY(!budget.waiting(&first));
    budget.wait(&late, 10, &context, [&woken] { woken << QStringLiteral("late"); });
    budget.leave(&big);
    QCoreApplication::sendPostedEvents(&context);
    QCOMPARE(woken, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    budget.hold(&second, 1, 10);
    QCoreApplication::sendPostedEvents(&context);
    QCOMPARE(woken, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("late")}));
    // A job that waits and leaves lets the next go.
    budget.leave(&late);
    QVERIFY(!budget.waiting(&late));
}

QTEST_GUILESS_MAIN(TestVfsCopyBudget)
#include "tst_vfscopybudget.moc"
