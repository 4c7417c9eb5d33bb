// The reason a request failed, as the user reads it: words for every status
// byte a reply may carry, in English and German, never its number.

#include "vfs/protocol/fsostatus.h"
#include "vfs/protocol/fsostatustext.h"

#include "support/idtranslator.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QtTest>

class TestFsoStatusText : public QObject
{
    Q_OBJECT

private slots:
    void everyStatusInWords_data();
    void everyStatusInWords();
};

// Four named rows check exact wording. Then come all 256 status bytes in both languages with no
// expected text, so only the translation and digit checks apply to them.
void TestFsoStatusText::everyStatusInWords_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected"); // empty: only checked for words
    QTest::newRow("en: not permitted") << "en" << int(FSO_STATUS_NOT_PERMITTED) << "not permitted";
    QTest::newRow("de: not permitted") << "de" << int(FSO_STATUS_NOT_PERMITTED) << "nicht erlaubt";
    QTest::newRow("en: no space") << "en" << int(FSO_STATUS_NO_SPACE) << "the disk is full";
    QTest::newRow("en: a status this program does not know")
        << "en" << 200 << "an error this program does not know";
    for (const char* language : {"en", "de"}) {
        for (int status = 0; status < 256; ++status)
            QTest::addRow("%s: %d", language, status) << language << status << QString();
    }
}

void TestFsoStatusText::everyStatusInWords()
{
    QFETCH(QString, language);
    QFETCH(int, status);
    QFETCH(QString, expected);
    IdTranslator texts;
    // Loads the language's .ts file from VELM_I18N_DIR, and the row fails if it cannot be read.
    QVERIFY(texts.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_%1.ts").arg(language)));
    // Installed only around the one call, so no row leaves a translator behind for the next.
    QCoreApplication::installTranslator(&texts);
    const QString text = fsoStatusText(quint8(status));
    QCoreApplication::removeTranslator(&texts);
    if (!expected.isEmpty())
        QCOMPARE(text, expected);
    QVERIFY2(!text.startsWith(QLatin1String("status-")), qPrintable(text)); // translated
    // No digit may appear anywhere, so even the unknown status 200 comes out as words and not as
    // its number.
    QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("[0-9]"))), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestFsoStatusText)
#include "tst_fsostatustext.moc"
