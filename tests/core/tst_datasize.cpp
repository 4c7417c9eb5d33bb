/*
 * Each row pairs a language, a byte count and a precision with the text dataSizeText must give.
 * The test loads that language's translation file, installs it, picks a German or English locale,
 * compares, then removes the translator again.
 */
#include "core/datasize.h"

#include "support/idtranslator.h"

#include <QCoreApplication>
#include <QtTest>

#include <limits>

// Sizes read as people say them: a byte count below a kilobyte takes its
// singular or plural in each language (Qt's own text says "1 bytes"), and
// the larger units follow the locale.
class TestDataSize : public QObject
{
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
};

void TestDataSize::texts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QString>("expected");
    QTest::newRow("en nothing") << "en" << quint64(0) << 1 << "0 bytes";
    QTest::newRow("en one") << "en" << quint64(1) << 1 << "1 byte";
    // 999 is still written in bytes, while 1000 below already turns into kilobytes, so the units
    // step by 1000.
    QTest::newRow("en below a kilobyte") << "en" << quint64(999) << 0 << "999 bytes";
    QTest::newRow("en a kilobyte") << "en" << quint64(1000) << 1 << "1.0 kB";
    // 1500000 bytes is 1.5 MB, and precision 0 rounds it to "2 MB".
    QTest::newRow("en megabytes") << "en" << quint64(1500000) << 0 << "2 MB";
    QTest::newRow("de one") << "de" << quint64(1) << 1 << "1 Byte";
    QTest::newRow("de two") << "de" << quint64(2) << 1 << "2 Bytes";
    QTest::newRow("de kilobytes") << "de" << quint64(1500) << 1 << "1,5 kB";
}

void TestDataSize::texts()
{
    QFETCH(QString, language);
    QFETCH(quint64, bytes);
    QFETCH(int, precision);
    QFETCH(QString, expected);
    IdTranslator translator;
    QVERIFY(translator.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_%1.ts").arg(language)));
    QCoreApplication::installTranslator(&translator);
    // Any language other than "de" gets the English locale; the locale gives the decimal mark, as
    // in "1,5 kB" against "1.0 kB".
    const QLocale locale(language == QLatin1String("de") ? QLocale::German : QLocale::English);
    QCOMPARE(dataSizeText(bytes, precision, locale), expected);
    // Removed at the end of each row, so a later row does not run with this language's translator
    // still installed.
    QCoreApplication::removeTranslator(&translator);
}

QTEST_GUILESS_MAIN(TestDataSize)
#include "tst_datasize.moc"
