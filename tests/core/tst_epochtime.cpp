#include "core/epochtime.h"

#include <QtTest>

#include <ctime>
#include <limits>

namespace {

constexpr qint64 Largest = std::numeric_limits<qint64>::max();
constexpr qint64 Smallest = std::numeric_limits<qint64>::min();

} // namespace

// File times in one count: exact where the count holds them, clamped at the
// ends of its range where it does not (a file dated in 2286, or long before
// 1970), never wrapped round to a time on the other side.
class TestEpochTime : public QObject
{
    Q_OBJECT
private slots:
    void counts_data();
    void counts();
    void takesTimespecs();
};

void TestEpochTime::counts_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<qint64>("fraction");     // nanoseconds within the second
    QTest::addColumn<qint64>("nanoseconds");
    QTest::addColumn<qint64>("milliseconds");
    QTest::newRow("1970") << qint64(0) << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("2001, and a half") << qint64(1000000000) << qint64(500000000)
                                      << qint64(1000000000500000000) << qint64(1000000000500);
    QTest::newRow("half a second before 1970") << qint64(-1) << qint64(500000000)
                                               << qint64(-500000000) << qint64(-500);
    // 2262-04-11 23:47:16.854775807, the last nanosecond a qint64 holds.
    QTest::newRow("the last nanosecond") << qint64(9223372036) << qint64(854775807) << Largest
                                         << qint64(9223372036854);
    QTest::newRow("a nanosecond later") << qint64(9223372036) << qint64(854775808) << Largest
                                        << qint64(9223372036854);
    QTest::newRow("2286") << qint64(10000000000) << qint64(0) << Largest << qint64(10000000000000);
    QTest::newRow("1600") << qint64(-11676096000) << qint64(0) << Smallest
                          << qint64(-11676096000000);
    QTest::newRow("the last second") << Largest << qint64(999999999) << Largest << Largest;
    QTest::newRow("the first second") << Smallest << qint64(0) << Smallest << Smallest;
}

void TestEpochTime::counts()
{
    QFETCH(qint64, seconds);
    QFETCH(qint64, fraction);
    QFETCH(qint64, nanoseconds);
    QFETCH(qint64, milliseconds);
    QCOMPARE(EpochTime::nanoseconds(seconds, fraction), nanoseconds);
    QCOMPARE(EpochTime::milliseconds(seconds, fraction), milliseconds);
}

void TestEpochTime::takesTimespecs()
{
    const timespec time{ time_t(10000000000), 250000000 };
    QCOMPARE(EpochTime::nanoseconds(time), Largest);
    QCOMPARE(EpochTime::milliseconds(time), qint64(10000000000250));
}

QTEST_APPLESS_MAIN(TestEpochTime)
#include "tst_epochtime.moc"
