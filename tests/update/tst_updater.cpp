/*
 * Drives the updater dialog end to end against a loopback HTTP server. Each test writes settings,
 * serves a feed, changelog or archive on chosen paths and builds an Updater whose own timer is
 * stopped. It then checks the updater's state, the shown page and label texts, emitted signals,
 * the files left on disk and what the server saw. Helpers in the anonymous namespace build appcast
 * XML, gzip bodies and settings, and init() gives every test and every data row fresh settings, no
 * archive files and a new server named as the base address. A second server listens on all IPv4
 * addresses for the whole run and must never be reached, and desktop URL handlers are routed into
 * a list so opened links can be checked without a browser.
 */
#include "core/appsettings.h"
#include "support/idtranslator.h"
#include "update/appcast.h"
#include "update/changelogbrowser.h"
#include "update/changelogsanitizer.h"
#include "update/updater.h"
#include "update/updaterform.h"
#include "update/updatesource.h"

#include "changelogload.h"
#include "loopbackhttpserver.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QTimer>
#include <QAbstractTextDocumentLayout>
#include <QtTest>

#include <memory>

namespace {
// Upper bound for every wait on the event loop; waits end as soon as their condition holds, so
// this only limits how long a hung test takes to fail.
constexpr int kWaitMs = 60000;

// A null argument leaves its attribute out, while an empty one writes the attribute with an empty
// value, which is how the feed rows tell "no version" from "empty version". URL and version are
// HTML-escaped so versions holding markup still give well-formed XML; the checksum goes in as
// given.
QByteArray enclosure(const QString& url, const QString& version, const QString& sha256)
{
    QByteArray xml = "<enclosure";
    if (!url.isNull())
        xml += " url=\"" + url.toHtmlEscaped().toUtf8() + "\"";
    if (!version.isNull())
        xml += " sparkle:shortVersionString=\"" + version.toHtmlEscaped().toUtf8() + "\"";
    if (!sha256.isNull())
        xml += " sha256=\"" + sha256.toUtf8() + "\"";
    // Every enclosure claims the same fixed length, so no feed test depends on it.
    return xml + " length=\"4\" type=\"application/octet-stream\"/>";
}

// Wraps the enclosures in an RSS channel declaring the sparkle prefix, one item each, in the order
// given. The filler goes before the items; tests pass a large XML comment there to push a feed
// past the reply limit without changing what it announces.
QByteArray feedOf(const QList<QByteArray>& enclosures, const QByteArray& filler = QByteArray())
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
                     "<channel><title>velm</title>\n";
    xml += filler;
    for (const QByteArray& e : enclosures)
        xml += "<item><title>release</title>" + e + "</item>\n";
    return xml + "</channel></rss>\n";
}

// A well-formed checksum of 64 hex digits, used by feeds whose archive is not hashed; tests that
// hash a download compute their own.
const QString kSha = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

// Feed with a single enclosure for the given version, by default on an https loopback address.
QByteArray feedFor(const QString& version, const QString& url = QStringLiteral("https://127.0.0.1/v.zip"))
{
    return feedOf({enclosure(url, version, kSha)});
}

// An invalid QVariant removes the key instead of storing it. The sync makes the value visible to
// settings objects created afterwards, such as the updater's.
void setSetting(const QString& key, const QVariant& value)
{
    AppSettings appSettings;
    if (value.isValid())
        appSettings.settings()->setValue(key, value);
    else
        appSettings.settings()->remove(key);
    appSettings.settings()->sync();
}

// Reads through a new AppSettings; an absent key gives an invalid QVariant, which tests use to
// check that nothing was recorded.
QVariant setting(const QString& key)
{
    AppSettings appSettings;
    return appSettings.settings()->value(key);
}

std::unique_ptr<Updater> makeUpdater()
{
    // The timer is found by object name and stopped so no query starts on its own; the US English
    // locale keeps formatted sizes and texts equal to the expected strings.
    auto updater = std::make_unique<Updater>();
    // The test drives every tick itself.
    updater->findChild<QTimer*>(QStringLiteral("autoQueryTimer"))->stop();
    updater->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    return updater;
}

// Counts network replies that are still children of the updater; tests wait for zero as the sign
// that no request is left open before checking views or the server.
int replyCount(Updater* updater)
{
    return updater->findChildren<QNetworkReply*>().size();
}

QWidget* page(Updater* updater)
{
    // The page the dialog's stacked widget shows, compared against the form's named pages.
    return updater->form()->stackedWidget->currentWidget();
}

// How deep tables lie in a view's document (1: none), and how many there are.
int frameDepth(QTextFrame* frame, int* tables)
{
    // Each call returns one more than its deepest child, so the root frame alone gives 1 and a
    // root holding one table gives 2; every frame that is a table adds one to the count, at any
    // depth.
    int deepest = 0;
    for (QTextFrame* child : frame->childFrames())
        deepest = qMax(deepest, frameDepth(child, tables));
    *tables += qobject_cast<QTextTable*>(frame) ? 1 : 0;
    return deepest + 1;
}
} // namespace

// Its private slots are the QtTest cases, each _data slot supplying rows for the case of the same
// name, and openUrl stands in for the desktop browser.
class TestUpdater : public QObject
{
    Q_OBJECT
public slots:
    // Public slot because QDesktopServices calls URL handlers by method name; recording instead of
    // opening lets tests compare exactly which links reached the browser.
    void openUrl(const QUrl& url) { m_opened.append(url); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void addressRules_data();
    void addressRules();
    void timerRules_data();
    void timerRules();
    void feed_data();
    void feed();
    void feedTextIsPlain();
    void longFeedWithoutLengthIsCut();
    void encodedRepliesRefused_data();
    void encodedRepliesRefused();
    void networkErrorAndTryAgain();
    void slowReplyBlocksNothingAndLateReplyIsDropped();
    void changelog();
    void changelogFollowsNoLink();
    void changelogNestingIsBounded();
    void changelogLayoutIsBounded_data();
    void changelogLayoutIsBounded();
    void addresses_data();
    void addresses();
    void redirects();
    void userActions();
    void download_data();
    void download();
    void downloadRefusedAtOnce();
    void oldArchiveRemovedFirst();
    void progressLabel();
    void timeLeft_data();
    void timeLeft();
    void extractFindsNoArchive();

private:
    // Runs a query against the server and waits for its answer.
    bool answer(Updater* updater);

    // Loaded from the English .ts file so that qtTrId in the tests yields the same texts the
    // dialog shows.
    IdTranslator m_english;
    // Links handed to the desktop, in order; cleared in init().
    QList<QUrl> m_opened;
    // Replaced in init() for every test and data row, so routes, request logs and held replies
    // never carry over.
    std::unique_ptr<LoopbackHttpServer> m_server;
    // Listens on every address of the machine: an address of "another host"
    // that the updater wrongly went to would end here, not outside.
    std::unique_ptr<LoopbackHttpServer> m_canary;
};

void TestUpdater::initTestCase()
{
    // Proxy variables are cleared so requests go straight to the loopback servers, whose request
    // logs and connection counts the tests check.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    // A failure here stops the whole run, since every label comparison depends on these texts.
    QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
    QCoreApplication::installTranslator(&m_english);
    // Every scheme the tests click or emit is routed to openUrl, including those that must never
    // be opened, so a wrongly opened link shows up in m_opened instead of in a real application.
    for (const char* scheme : {"http", "https", "file", "javascript", "ftp"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openUrl");
    // Bound once for the whole run; its port is used in the addresses that must be refused.
    m_canary = std::make_unique<LoopbackHttpServer>(QHostAddress::AnyIPv4);
    QVERIFY(m_canary->isListening());
}

void TestUpdater::cleanupTestCase()
{
    for (const char* scheme : {"http", "https", "file", "javascript", "ftp"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    // Checked once at the end, so a stray connection from any test fails the run.
    QCOMPARE(m_canary->connections(), 0);
}

void TestUpdater::init()
{
    {
        // Scoped so this settings object is gone before the updater is built; removing the groups
        // resets skip, interval, last query, download limit and download page between tests.
        AppSettings appSettings;
        appSettings.settings()->remove(QStringLiteral("update"));
        appSettings.settings()->remove(QStringLiteral("about"));
        appSettings.settings()->sync();
    }
    // Leftover archives from an earlier test would let the file checks pass or fail by chance.
    QFile::remove(Updater::archivePath());
    QFile::remove(Updater::partialArchivePath());
    m_opened.clear();
    m_server = std::make_unique<LoopbackHttpServer>();
    QVERIFY(m_server->isListening());
    // Points the updater at this test's server; tests that need another base address overwrite it.
    setSetting(QStringLiteral("update/baseurl"), m_server->base());
}

bool TestUpdater::answer(Updater* updater)
{
    // Returns false at once when the query did not start, so callers can tell a query the updater
    // refused outright from one that finished.
    updater->queryUpdate();
    if (updater->state() != Updater::Querying)
        return false;
    // qWaitFor spins the event loop, letting the reply arrive; it returns false on timeout.
    return QTest::qWaitFor([updater] { return updater->state() != Updater::Querying; }, kWaitMs);
}

void TestUpdater::addressRules_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("browser");
    // Expected rules: https may go to any host; plain http goes only to loopback (any 127.x
    // address, ::1 or localhost in any case); anything with user info is refused. The browser
    // column is true for http and https addresses alone, whatever their host.
    QTest::newRow("https name") << "https://updates.example.org/velm" << true << true;
    QTest::newRow("https address") << "https://192.0.2.7:8443" << true << true;
    QTest::newRow("http loopback v4") << "http://127.0.0.1:8080" << true << true;
    QTest::newRow("http loopback v4 other") << "http://127.1.2.3" << true << true;
    QTest::newRow("http loopback v6") << "http://[::1]:8080" << true << true;
    QTest::newRow("http localhost") << "http://LOCALHOST:1" << true << true;
    QTest::newRow("http name") << "http://updates.example.org" << false << true;
    // A host name that merely starts like a loopback address is still a name, so it is refused
    // over http.
    QTest::newRow("http name ending like loopback") << "http://127.0.0.1.example.org" << false << true;
    QTest::newRow("http lan") << "http://192.168.1.2" << false << true;
    QTest::newRow("http any") << "http://0.0.0.0" << false << true;
    QTest::newRow("user info") << "https://user:pw@example.org" << false << true;
    QTest::newRow("ftp") << "ftp://127.0.0.1/x" << false << false;
    QTest::newRow("file") << "file:///etc/passwd" << false << false;
    QTest::newRow("relative") << "/appcast_linux.xml" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false << false;
}

void TestUpdater::addressRules()
{
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    QFETCH(bool, browser);
    QCOMPARE(UpdateSource::isAllowed(QUrl(address)), allowed);
    QCOMPARE(UpdateSource::isBrowserAddress(QUrl(address)), browser);

    // Redirects: the target's rule, and never from https down to http.
    const QUrl https(QStringLiteral("https://updates.example.org/a"));
    const QUrl http(QStringLiteral("http://127.0.0.1/a"));
    if (allowed) {
        // From the https source only https targets pass. For example, "http loopback v4" is
        // allowed on its own yet refused as a redirect from https, while from the http loopback
        // source every allowed target passes.
        QCOMPARE(UpdateSource::isAllowedRedirect(https, QUrl(address)),
                 QUrl(address).scheme().toLower() == QLatin1String("https"));
        QVERIFY(UpdateSource::isAllowedRedirect(http, QUrl(address)));
    } else {
        // A target refused on its own is refused as a redirect too, whatever the source.
        QVERIFY(!UpdateSource::isAllowedRedirect(http, QUrl(address)));
    }
}

void TestUpdater::timerRules_data()
{
    QTest::addColumn<QVariant>("interval");
    QTest::addColumn<QVariant>("lastQuery"); // seconds ago, or text as stored
    QTest::addColumn<bool>("queries");
    QTest::newRow("first tick, nothing stored") << QVariant() << QVariant() << true;
    // With no interval stored, a last query 60 s ago skips the tick while one 28800 + 60 s ago
    // queries, so the default interval lies between them.
    QTest::newRow("recent last query skips") << QVariant() << QVariant(60) << false;
    QTest::newRow("last query a full interval ago") << QVariant() << QVariant(28800 + 60) << true;
    QTest::newRow("short interval passed") << QVariant(100) << QVariant(200) << true;
    QTest::newRow("short interval not passed") << QVariant(100) << QVariant(50) << false;
    // An interval of zero or below turns the automatic query off; the dialog can still ask, as the
    // else branch shows.
    QTest::newRow("interval 0 never queries") << QVariant(0) << QVariant() << false;
    QTest::newRow("negative interval never queries") << QVariant(-5) << QVariant() << false;
    // A stored last query that does not parse counts as none, so the tick queries.
    QTest::newRow("unreadable last query") << QVariant() << QVariant(QStringLiteral("yesterday")) << true;
}

void TestUpdater::timerRules()
{
    QFETCH(QVariant, interval);
    QFETCH(QVariant, lastQuery);
    QFETCH(bool, queries);
    setSetting(QStringLiteral("update/checkinterval"), interval);
    // Integer rows mean seconds ago and are stored as a local timestamp in the format read back
    // below; other values, including the invalid one that removes the key, are stored unchanged.
    if (lastQuery.type() == QVariant::Int)
        setSetting(QStringLiteral("update/lastquery"),
                   QDateTime::currentDateTime().addSecs(-lastQuery.toInt()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    else
        setSetting(QStringLiteral("update/lastquery"), lastQuery);
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedFor(QStringLiteral("0.5.22")));

    auto updater = makeUpdater();
    QCOMPARE(updater->state(), int(Updater::Initial));
    // The first tick is due after 10000 and every later one after 300000 in every row, whatever
    // the interval setting; the setting only decides whether a tick queries.
    QCOMPARE(updater->autoQueryInterval(), 10000);
    updater->autoQueryUpdate();
    QCOMPARE(updater->autoQueryInterval(), 300000);
    if (queries) {
        QCOMPARE(updater->state(), int(Updater::Querying));
        // The feed offers 0.5.22, which the updater treats as current, so a finished query lands
        // on NoUpdate.
        QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::NoUpdate, kWaitMs);
        QVERIFY(m_server->requests().contains(QStringLiteral("/appcast_linux.xml")));
        // The answer is the new last query.
        const QDateTime stored = QDateTime::fromString(setting(QStringLiteral("update/lastquery")).toString(),
                                                       QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        QVERIFY(stored.isValid());
        // Allows ten minutes of drift between the stored local time and now.
        QVERIFY(qAbs(stored.secsTo(QDateTime::currentDateTime())) < 600);
    } else {
        // A skipped tick moves from Initial to Idle without opening any request.
        QCOMPARE(updater->state(), int(Updater::Idle));
        QCOMPARE(replyCount(updater.get()), 0);
        // The menu entry shows the dialog, and showing it asks.
        updater->show();
        QCOMPARE(updater->state(), int(Updater::Querying));
        QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::NoUpdate, kWaitMs);
        QVERIFY(m_server->requests().contains(QStringLiteral("/appcast_linux.xml")));
    }
}

void TestUpdater::feed_data()
{
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<QString>("skip"); // null: not set
    QTest::addColumn<bool>("visible");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("url");

    const QString url = QStringLiteral("https://127.0.0.1/v.zip");
    const int upd = Updater::UpdateAvailable;
    const int none = Updater::NoUpdate;
    const int err = Updater::Error;
    // Versions are compared part by part as numbers against the current 0.5.22: 0.5.9 is lower
    // because 9 < 22, though it sorts higher as text.
    QTest::newRow("same version") << feedFor("0.5.22") << QString() << false << none << 0 << QString() << QString();
    QTest::newRow("0.5.9 is lower") << feedFor("0.5.9") << QString() << false << none << 0 << QString() << QString();
    QTest::newRow("lower major") << feedFor("0.4.99") << QString() << false << none << 0 << QString() << QString();
    QTest::newRow("higher") << feedFor("0.5.23") << QString() << false << upd << 1 << "0.5.23" << url;
    QTest::newRow("higher major") << feedFor("1.0") << QString() << false << upd << 1 << "1.0" << url;
    // A skipped version still reaches UpdateAvailable but emits nothing; a version newer than the
    // skipped one emits again.
    QTest::newRow("skipped version") << feedFor("0.5.23") << "0.5.23" << false << upd << 0 << "0.5.23" << url;
    QTest::newRow("other version skipped") << feedFor("0.5.24") << "0.5.23" << false << upd << 1 << "0.5.24" << url;
    // With the dialog shown, the result appears on its page and no signal is emitted.
    QTest::newRow("visible dialog") << feedFor("0.5.23") << QString() << true << upd << 0 << "0.5.23" << url;
    // The first enclosure with a non-empty URL wins, even over a later one with a higher version;
    // the empty-URL enclosure is passed over although it offers 0.9.0.
    QTest::newRow("first enclosure with an url")
        << feedOf({enclosure("", "0.9.0", kSha), enclosure(url, "0.6.0", kSha),
                   enclosure("https://127.0.0.1/w.zip", "0.7.0", kSha)})
        << QString() << false << upd << 1 << "0.6.0" << url;
    QTest::newRow("first of two") << feedOf({enclosure(url, "0.6.0", kSha), enclosure("https://127.0.0.1/w.zip", "0.7.0", kSha)})
                                  << QString() << false << upd << 1 << "0.6.0" << url;
    // A feed without a usable checksum, version or enclosure is an error, not "no update", so a
    // broken feed is never taken for being up to date.
    QTest::newRow("missing sha256") << feedOf({enclosure(url, "0.6.0", QString())}) << QString() << false << err << 0
                                    << QString() << QString();
    QTest::newRow("sha256 not hex") << feedOf({enclosure(url, "0.6.0", QString(64, QLatin1Char('z')))}) << QString()
                                    << false << err << 0 << QString() << QString();
    QTest::newRow("empty version") << feedOf({enclosure(url, "", kSha)}) << QString() << false << err << 0 << QString()
                                   << QString();
    QTest::newRow("no version") << feedOf({enclosure(url, QString(), kSha)}) << QString() << false << err << 0
                                << QString() << QString();
    // 81 characters of version text, refused for its length.
    QTest::newRow("long version") << feedFor(QStringLiteral("1.").repeated(40) + "1") << QString() << false << err << 0
                                  << QString() << QString();
    QTest::newRow("no enclosure") << feedOf({}) << QString() << false << err << 0 << QString() << QString();
    QTest::newRow("malformed xml") << QByteArray("<rss><channel><item><enclosure url=\"x") << QString() << false << err
                                   << 0 << QString() << QString();
    QTest::newRow("not xml") << QByteArray("\x00\xff\xfe garbage", 12) << QString() << false << err << 0 << QString()
                             << QString();
    // Larger than the reply limit; the last check in feed() lets this row leave no last query
    // recorded.
    QTest::newRow("5 MiB feed") << feedOf({enclosure(url, "0.6.0", kSha)},
                                          "<!-- " + QByteArray(5 * 1024 * 1024, 'x') + " -->")
                                << QString() << false << err << 0 << QString() << QString();
}

void TestUpdater::feed()
{
    QFETCH(QByteArray, feed);
    QFETCH(QString, skip);
    QFETCH(bool, visible);
    QFETCH(int, state);
    QFETCH(int, emitted);
    QFETCH(QString, version);
    QFETCH(QString, url);
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feed);
    if (!skip.isNull())
        setSetting(QStringLiteral("update/skip"), skip);

    auto updater = makeUpdater();
    QSignalSpy available(updater.get(), &Updater::updateAvailable);
    if (visible) {
        updater->show(); // asks as it shows
        QCOMPARE(updater->state(), int(Updater::Querying));
        QTRY_VERIFY_WITH_TIMEOUT(updater->state() != Updater::Querying, kWaitMs);
    } else {
        QVERIFY(answer(updater.get()));
    }
    QCOMPARE(updater->state(), state);
    QCOMPARE(available.count(), emitted);
    if (emitted)
        QCOMPARE(available.first().first().toString(), version);
    // version() and url() stay empty unless an update was found, errors included.
    QCOMPARE(updater->version(), version);
    QCOMPARE(updater->url(), url);
    const UpdaterForm* form = updater->form();
    if (state == Updater::UpdateAvailable) {
        QCOMPARE(page(updater.get()), form->pageUpdateAvailable);
        QVERIFY(form->updateVersionLabel->text().contains(version));
        QVERIFY(form->updateVersionLabel->text().contains(QStringLiteral("0.5.22")));
        // The checksum is kept as the feed gave it, for a later download to be checked against.
        QCOMPARE(updater->sha256(), kSha);
    } else if (state == Updater::NoUpdate) {
        QCOMPARE(page(updater.get()), form->pageNoUpdateAvailable);
        QVERIFY(form->currentVersion->text().contains(QStringLiteral("0.5.22")));
    } else {
        QCOMPARE(page(updater.get()), form->pageError);
        QCOMPARE(form->errorLabel->text(), qtTrId("upd-error-query"));
        // The error page pins the dialog to 600 by 200.
        QCOMPARE(updater->minimumSize(), QSize(600, 200));
        QCOMPARE(updater->maximumSize(), QSize(600, 200));
    }
    // Whatever the feed said, it was asked for and its answer recorded.
    QVERIFY(setting(QStringLiteral("update/lastquery")).isValid() || feed.size() > UpdateSource::ReplyLimit);
}

// The version text of the feed is shown as it is, never as markup, in the
// dialog and in the banner's signal.
void TestUpdater::feedTextIsPlain()
{
    // label->text() returns the raw text whatever the format, so textFormat is checked separately
    // to prove the markup is not rendered.
    const QString version = QStringLiteral("0.6<b>bold</b><img src=\"http://127.0.0.1:1/x.png\">");
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedFor(version));
    auto updater = makeUpdater();
    QSignalSpy available(updater.get(), &Updater::updateAvailable);
    QVERIFY(answer(updater.get()));
    QCOMPARE(updater->state(), int(Updater::UpdateAvailable));
    QLabel* label = updater->form()->updateVersionLabel;
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(label->text().contains(version));
    QCOMPARE(available.count(), 1);
    QCOMPARE(available.first().first().toString(), version);
}

// A feed that does not say its length is cut off at the limit all the same.
void TestUpdater::longFeedWithoutLengthIsCut()
{
    const QByteArray feed = feedOf({enclosure(QStringLiteral("https://127.0.0.1/v.zip"), "0.6.0", kSha)},
                                   "<!-- " + QByteArray(3 * 1024 * 1024, 'x') + " -->");
    // Route fields as used throughout: status line, body, extra header lines, whether the server
    // holds the reply until released, and whether the Content-Length is left out. Here it is left
    // out, so the limit must be kept while reading, not taken from the header.
    m_server->serve(QStringLiteral("/appcast_linux.xml"), LoopbackHttpServer::Route{"200 OK", feed, {}, false, true});
    auto updater = makeUpdater();
    QVERIFY(answer(updater.get()));
    QCOMPARE(updater->state(), int(Updater::Error));
    QCOMPARE(updater->form()->errorLabel->text(), qtTrId("upd-error-query"));

    // Just within the limit it is read.
    const QByteArray fits = feedOf({enclosure(QStringLiteral("https://127.0.0.1/v.zip"), "0.6.0", kSha)},
                                   "<!-- " + QByteArray(1000 * 1000, 'x') + " -->");
    QVERIFY(fits.size() <= UpdateSource::ReplyLimit);
    m_server->serve(QStringLiteral("/appcast_linux.xml"), LoopbackHttpServer::Route{"200 OK", fits, {}, false, true});
    QVERIFY(answer(updater.get()));
    QCOMPARE(updater->state(), int(Updater::UpdateAvailable));
}

namespace {
// The bytes as a gzip member (what a server sends as "Content-Encoding: gzip").
QByteArray gzipOf(const QByteArray& data)
{
    const QByteArray zlib = qCompress(data, 9); // 4 bytes of length, then a zlib stream
    // Table for the CRC-32 that a gzip trailer carries, computed over the uncompressed data one
    // byte at a time.
    quint32 table[256];
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    // CRC-32 starts with all bits set and is inverted at the end.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    crc ^= 0xFFFFFFFFu;
    // Fixed ten-byte gzip member header; the deflate data follows it directly.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // Skips qCompress's 4-byte length and the 2-byte zlib header and drops zlib's 4-byte Adler-32
    // trailer, leaving bare deflate data as gzip wants it.
    out += zlib.mid(6, zlib.size() - 6 - 4); // the raw deflate data
    // Trailer: the CRC, then the uncompressed size, each 4 bytes low byte first; 64 MiB fits the
    // 32-bit size field.
    for (quint32 value : {crc, quint32(data.size())})
        for (int i = 0; i < 4; ++i)
            out += char((value >> (8 * i)) & 0xFF);
    return out;
}
} // namespace

void TestUpdater::encodedRepliesRefused_data()
{
    QTest::addColumn<bool>("noLength");
    QTest::newRow("with its length") << false;
    QTest::newRow("ending with the connection") << true;
}

// Every request asks for bodies as stored; a feed or a download that comes
// gzip-encoded all the same (here 64 MiB of zeros in some 64 kB) is refused
// without being inflated, and nothing is left of the download.
void TestUpdater::encodedRepliesRefused()
{
    QFETCH(bool, noLength);
    // 64 MiB of zeros compresses to a small body, which the next check proves is under ReplyLimit,
    // so the refusal must come from the encoding and not from the size cap.
    const QByteArray bomb = gzipOf(QByteArray(64 * 1024 * 1024, '\0'));
    QVERIFY(bomb.size() < UpdateSource::ReplyLimit);
    // The same route serves the feed and then the download; noLength decides whether a
    // Content-Length is sent.
    const LoopbackHttpServer::Route encoded{"200 OK", bomb, "Content-Encoding: gzip\r\n", false, noLength};
    m_server->serve(QStringLiteral("/appcast_linux.xml"), encoded);
    auto updater = makeUpdater();
    QVERIFY(answer(updater.get()));
    QCOMPARE(updater->state(), int(Updater::Error));
    QCOMPARE(updater->form()->errorLabel->text(), qtTrId("upd-error-query"));

    // Second half: a normal feed whose archive comes back gzip-encoded.
    const QString url = m_server->base() + QStringLiteral("/velm-0.6.0.zip");
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedOf({enclosure(url, "0.6.0", kSha)}));
    m_server->serve(QStringLiteral("/velm-0.6.0.zip"), encoded);
    QVERIFY(answer(updater.get()));
    QCOMPARE(updater->state(), int(Updater::UpdateAvailable));
    QSignalSpy verified(updater.get(), &Updater::downloadChecked);
    updater->download();
    // The download fails with the download text, and downloadChecked never fires because nothing
    // was hashed.
    QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::Error, kWaitMs);
    QCOMPARE(updater->form()->errorLabel->text(), qtTrId("upd-dlfailed"));
    QCOMPARE(verified.count(), 0);
    QVERIFY(!QFile::exists(Updater::archivePath()));
    QVERIFY(!QFile::exists(Updater::partialArchivePath()));

    QVERIFY(m_server->heads().size() >= 5); // two feeds, two changelogs, the download
    // Every logged request head, lower-cased to match the header name, must ask for identity
    // encoding.
    for (const QByteArray& head : m_server->heads())
        QVERIFY2(head.toLower().contains("\r\naccept-encoding: identity"), head.constData());
}

void TestUpdater::networkErrorAndTryAgain()
{
    // A server error is a query error, shown on the error page with the query text.
    m_server->serve(QStringLiteral("/appcast_linux.xml"), LoopbackHttpServer::Route{"500 Internal Server Error", "no", {}, false, false});
    auto updater = makeUpdater();
    QVERIFY(answer(updater.get()));
    QCOMPARE(updater->state(), int(Updater::Error));
    QCOMPARE(page(updater.get()), updater->form()->pageError);
    QCOMPARE(updater->form()->errorLabel->text(), qtTrId("upd-error-query"));
    // No answer without an error: nothing recorded as asked.
    QVERIFY(!setting(QStringLiteral("update/lastquery")).isValid());

    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedFor(QStringLiteral("0.5.1")));
    // Counted before the retry so the check below proves the button asked exactly once more.
    const int asked = m_server->requests().count(QStringLiteral("/appcast_linux.xml"));
    // The button starts the query synchronously: the state is Querying right after the click.
    updater->form()->tryAgainButton->click();
    QCOMPARE(updater->state(), int(Updater::Querying));
    QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::NoUpdate, kWaitMs);
    QCOMPARE(m_server->requests().count(QStringLiteral("/appcast_linux.xml")), asked + 1);
}

// A reply that takes its time holds up nothing: the slot returns at once,
// the dialog can be shown and hidden, and a feed that arrives after the
// dialog has left the query page is dropped.
void TestUpdater::slowReplyBlocksNothingAndLateReplyIsDropped()
{
    LoopbackHttpServer::Route held{"200 OK", feedFor(QStringLiteral("0.7.0")), {}, true, false};
    m_server->serve(QStringLiteral("/appcast_linux.xml"), held);
    m_server->serve(QStringLiteral("/changelog.html"), LoopbackHttpServer::Route{"200 OK", "<p>late</p>", {}, true, false});
    auto updater = makeUpdater();
    QSignalSpy available(updater.get(), &Updater::updateAvailable);
    updater->queryUpdate();
    QCOMPARE(updater->state(), int(Updater::Querying));
    // Feed and changelog are both held, so a held count of 2 shows the changelog is requested
    // along with the feed, before any answer.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->heldCount() == 2, kWaitMs);
    // The event loop runs on while the server holds its answers.
    bool ticked = false;
    // A zero-timer firing proves the event loop still dispatches while both replies wait.
    QTimer::singleShot(0, [&ticked] { ticked = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ticked, kWaitMs);
    QCOMPARE(updater->state(), int(Updater::Querying));

    // Leave the query page (a download with no address fails at once).
    updater->download();
    QCOMPARE(updater->state(), int(Updater::Error));
    QCOMPARE(updater->form()->errorLabel->text(), qtTrId("upd-dlfailed"));
    // The replies arrive only after the dialog has left the query page; they must change neither
    // the state, the version nor the signal count.
    m_server->releaseHeld();
    // Waiting for the replies to be gone makes sure the late answers were processed before the
    // checks.
    QTRY_VERIFY_WITH_TIMEOUT(replyCount(updater.get()) == 0, kWaitMs);
    QCOMPARE(updater->state(), int(Updater::Error));
    QCOMPARE(available.count(), 0);
    QVERIFY(updater->version().isEmpty());
}

void TestUpdater::changelog()
{
    // A stored skip is sent with the changelog request next to the current version, as the request
    // check below shows.
    setSetting(QStringLiteral("update/skip"), QStringLiteral("0.5.30"));
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedFor(QStringLiteral("0.6.0")));
    // 52 bytes including a NUL: the view shows text up to it and nothing after, and the UTF-8
    // bytes before it must come out as the text checked below.
    m_server->serve(QStringLiteral("/changelog.html"),
                    QByteArray("<h1>Changes</h1><p>Gr\xc3\xbc\xc3\x9f""e</p>\0<p>after the nul</p>", 52));
    auto updater = makeUpdater();
    QVERIFY(answer(updater.get()));
    const UpdaterForm* form = updater->form();
    QTRY_VERIFY_WITH_TIMEOUT(form->changelog->toPlainText().contains(QStringLiteral("Changes")), kWaitMs);
    QVERIFY(form->changelog->toPlainText().contains(QString::fromUtf8("Grüße")));
    QVERIFY(!form->changelog->toPlainText().contains(QStringLiteral("after the nul")));
    // Both views get the same sanitized content.
    QCOMPARE(form->changelog2->toPlainText(), form->changelog->toPlainText());
    QVERIFY(m_server->requests().contains(QStringLiteral("/changelog.html?v=0.5.22&skip=0.5.30")));

    // A failed changelog leaves both views as they were.
    m_server->serve(QStringLiteral("/changelog.html"), LoopbackHttpServer::Route{"404 Not Found", "<p>gone</p>", {}, false, false});
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedFor(QStringLiteral("0.5.0")));
    const int asked = m_server->requests().size();
    QVERIFY(answer(updater.get()));
    QCOMPARE(updater->state(), int(Updater::NoUpdate));
    // The new answer makes two requests, feed and changelog; waiting for both and for no open
    // reply makes sure the 404 was handled before the views are checked.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().size() == asked + 2 && replyCount(updater.get()) == 0, kWaitMs);
    QVERIFY(form->changelog->toPlainText().contains(QStringLiteral("Changes")));
    QVERIFY(form->changelog2->toPlainText().contains(QStringLiteral("Changes")));

    // Nor does one longer than the limit.
    m_server->serve(QStringLiteral("/changelog.html"), "<p>" + QByteArray(2 * 1024 * 1024, 'y') + "</p>");
    QVERIFY(answer(updater.get()));
    QTRY_VERIFY_WITH_TIMEOUT(replyCount(updater.get()) == 0, kWaitMs);
    QVERIFY(form->changelog->toPlainText().contains(QStringLiteral("Changes")));
}

// The changelog is shown, not followed: no image or file is loaded, an http
// or https link goes to the desktop's browser, anything else nowhere.
void TestUpdater::changelogFollowsNoLink()
{
    const QString image = m_server->base() + QStringLiteral("/img.png");
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedFor(QStringLiteral("0.6.0")));
    m_server->serve(QStringLiteral("/changelog.html"),
                    QStringLiteral("<p>notes <img src=\"%1\"><img src=\"file:///etc/hostname\">"
                                   "<link rel=\"stylesheet\" href=\"%1\"></p>")
                        .arg(image)
                        .toUtf8());
    auto updater = makeUpdater();
    updater->show();
    QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::UpdateAvailable, kWaitMs);
    ChangelogBrowser* view = updater->form()->changelog;
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().contains(QStringLiteral("notes")), kWaitMs);
    view->grab(); // lays out and paints, with every resource it asks for
    for (const QUrl& url : {QUrl(image), QUrl(QStringLiteral("file:///etc/hostname"))}) {
        // An image request is answered with a 1×1 fully transparent image instead of a fetch, for
        // a remote URL and a local file alike.
        const QImage blank = view->loadResource(QTextDocument::ImageResource, url).value<QImage>();
        QCOMPARE(blank.size(), QSize(1, 1));
        QCOMPARE(blank.pixelColor(0, 0).alpha(), 0);
    }
    // A style sheet request gets no value at all.
    QVERIFY(!view->loadResource(QTextDocument::StyleSheetResource, QUrl(image)).isValid());
    // The server log proves no fetch happened during layout and painting either.
    QVERIFY(!m_server->requests().contains(QStringLiteral("/img.png")));

    // Clicks are emitted directly; the source must not change, so no link navigates the view
    // itself.
    const QUrl before = view->source();
    for (const char* link : {"https://example.org/notes", "http://127.0.0.1:9/x", "file:///etc/passwd",
                             "javascript:alert(1)", "ftp://127.0.0.1/x", "relative.html", "#anchor"})
        emit view->anchorClicked(QUrl(QLatin1String(link)));
    // Only the http and https links reach the desktop, in click order, including the one to a
    // closed port.
    QCOMPARE(m_opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/notes")),
                                    QUrl(QStringLiteral("http://127.0.0.1:9/x"))}));
    QCOMPARE(view->source(), before);
    QVERIFY(view->toPlainText().contains(QStringLiteral("notes")));
}

// A changelog made to hold the window (60,000 tables, each in a cell of the
// one before, 900 KB) reaches both views flattened to the bounds and laid
// out; an ordinary one after it still shows as HTML.
void TestUpdater::changelogNestingIsBounded()
{
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedFor(QStringLiteral("0.6.0")));
    // Each repetition opens a table inside the cell of the previous one and none is closed: 60,000
    // × 15 bytes = 900,000 bytes.
    m_server->serve(QStringLiteral("/changelog.html"), QByteArray("<table><tr><td>").repeated(60000) + "deep");
    auto updater = makeUpdater();
    updater->show();
    QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::UpdateAvailable, kWaitMs);
    const UpdaterForm* form = updater->form();
    QTRY_VERIFY_WITH_TIMEOUT(form->changelog->toPlainText().contains(QStringLiteral("deep")), kWaitMs);
    for (ChangelogBrowser* view : {form->changelog, form->changelog2}) {
        int tables = 0;
        // frameDepth counts the root frame too, hence the + 1 over the table bound.
        QVERIFY(frameDepth(view->document()->rootFrame(), &tables) <= ChangelogSanitizer::MaxTableDepth + 1);
        // At least one table survives the flattening, and the total count, not only the depth,
        // stays within MaxTableDepth.
        QVERIFY(tables >= 1 && tables <= ChangelogSanitizer::MaxTableDepth);
        QVERIFY(view->document()->blockCount() <= ChangelogSanitizer::MaxBlocks);
    }
    updater->grab(); // lays the page out and paints it

    // An ordinary changelog after the deep one must replace it fully and keep its structure.
    m_server->serve(QStringLiteral("/changelog.html"),
                    "<h1>Velm 0.6.0</h1><ul><li><b>Faster</b> copies<ul><li>of folders</li></ul></li></ul>"
                    "<table><tr><td>Linux</td><td>done</td></tr></table>");
    QVERIFY(answer(updater.get()));
    QTRY_VERIFY_WITH_TIMEOUT(form->changelog->toPlainText().contains(QStringLiteral("Faster")), kWaitMs);
    for (ChangelogBrowser* view : {form->changelog, form->changelog2}) {
        QTextDocument* doc = view->document();
        QVERIFY(!doc->toPlainText().contains(QStringLiteral("deep")));
        int tables = 0;
        // One table directly under the root: depth 2, count 1.
        QCOMPARE(frameDepth(doc->rootFrame(), &tables), 2);
        QCOMPARE(tables, 1);
        int listItems = 0;
        int nested = 0;
        bool bold = false;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            if (QTextList* list = b.textList()) {
                ++listItems;
                // Indent 2 marks the inner list, nested in the first item.
                nested += list->format().indent() == 2 ? 1 : 0;
            }
            for (auto it = b.begin(); !it.atEnd(); ++it)
                bold = bold || (it.fragment().text() == QLatin1String("Faster")
                                && it.fragment().charFormat().fontWeight() >= QFont::Bold);
        }
        QCOMPARE(listItems, 2);
        QCOMPARE(nested, 1);
        QVERIFY(bold);
        // The document starts with the h1 as a level-1 heading.
        QCOMPARE(doc->begin().blockFormat().headingLevel(), 1);
    }
}

// Changelogs within the size limit made to keep text layout busy: marks
// stacked on one letter across tags, mixed scripts and format runs in
// nested tables, line ends that each start a block, a list whose items are
// numbered anew for each one added, a paragraph laid out at once.
// What both views hold, laid out, stays within the rewrite's bounds.
void TestUpdater::changelogLayoutIsBounded_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("kept"); // text that still shows
    // Opening two nested tables first puts the following text in a cell at depth two.
    const QByteArray twoTables = "<table><tr><td><table><tr><td>";
    const QByteArray scripts = "a\xce\xb1\xd0\xb1\xd7\x90\xd8\xb9\xe0\xa4\x95\xe0\xb8\x81\xe4\xb8\x80";
    // 116,000 repetitions of a mark, each in its own bold tag, after one letter; only that letter
    // is required to survive.
    QTest::newRow("marks in bold, in two tables")
        << twoTables + "a" + QByteArray("<b>\xcc\x81</b>").repeated(116000) << QStringLiteral("a");
    // 40,000 copies of a short run of letters from several scripts; at least one whole copy must
    // still show.
    QTest::newRow("mixed scripts, in two tables") << twoTables + scripts.repeated(40000) << QString::fromUtf8(scripts);
    // 500,000 line ends inside a pre block, each one starting a block.
    QTest::newRow("line ends in a preformatted block")
        << "<pre>" + QByteArray("l\n").repeated(500000) + "</pre>" << QStringLiteral("l");
    QTest::newRow("bold and italic runs") << QByteArray("<b>x</b><i>y</i>").repeated(60000) << QStringLiteral("xy");
    // The list is never closed: 100,000 items in one list.
    QTest::newRow("one list of 100,000 items") << "<ol>" + QByteArray("<li>x").repeated(100000) << QStringLiteral("x");
    // 199,998 five-byte words make 999,990 bytes, just under a million characters, in one
    // paragraph.
    QTest::newRow("a paragraph of a million characters")
        << "<p>" + QByteArray("word ").repeated(200000 - 2) + "</p>" << QStringLiteral("word");
}

void TestUpdater::changelogLayoutIsBounded()
{
    using S = ChangelogSanitizer;
    QFETCH(QByteArray, body);
    QFETCH(QString, kept);
    // Each body must fit the reply limit, so it reaches the sanitizer instead of being cut off.
    QVERIFY(body.size() <= UpdateSource::ReplyLimit);
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedFor(QStringLiteral("0.6.0")));
    m_server->serve(QStringLiteral("/changelog.html"), body);
    auto updater = makeUpdater();
    updater->show();
    // Also waiting for no open reply makes sure the changelog has arrived, not just the feed.
    QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::UpdateAvailable && replyCount(updater.get()) == 0, kWaitMs);
    const UpdaterForm* form = updater->form();
    QTRY_VERIFY_WITH_TIMEOUT(form->changelog->toPlainText().contains(kept), kWaitMs);
    updater->grab(); // lays the page out and paints it
    for (ChangelogBrowser* view : {form->changelog, form->changelog2}) {
        QTextDocument* doc = view->document();
        QVERIFY(doc->documentLayout()->documentSize().isValid()); // all of it laid out
        QVERIFY(doc->toPlainText().contains(kept));
        const ChangelogLoad load = changelogLoadOf(doc);
        // The measured figures are printed with any failing bound, showing which limit was passed.
        const QString figures = QStringLiteral("blocks %1, longest %2, fragments %3, marks %4, script runs %5, "
                                               "table characters %6, table script runs %7, longest list %8")
                                    .arg(load.blocks).arg(load.longestBlock).arg(load.fragments)
                                    .arg(load.longestMarks).arg(load.scriptRuns).arg(load.tableChars)
                                    .arg(load.tableScriptRuns).arg(load.longestList);
        // The bounds allow extra for table cells, which hold blocks and characters of their own
        // beyond the plain-text limits.
        QVERIFY2(load.blocks <= S::MaxBlocks + S::MaxCells + 2, qPrintable(figures));
        QVERIFY2(load.longestMarks <= S::MaxMarks, qPrintable(figures));
        QVERIFY2(load.fragments <= 2 * S::MaxInlineRuns + load.blocks, qPrintable(figures));
        QVERIFY2(load.scriptRuns <= S::MaxScriptRuns, qPrintable(figures));
        QVERIFY2(load.tableChars <= S::MaxTableChars + S::MaxCells, qPrintable(figures));
        QVERIFY2(load.tableScriptRuns <= S::MaxTableRuns, qPrintable(figures));
        QVERIFY2(load.longestList <= S::MaxListItems, qPrintable(figures));
        QVERIFY2(load.longestBlock <= S::MaxBlockChars + S::MaxBlockChars / S::MaxWordChars + 2, qPrintable(figures));
    }
}

void TestUpdater::addresses_data()
{
    QTest::addColumn<QString>("base"); // %1: the test server's port, %2: the canary's
    QTest::addColumn<QString>("outcome"); // "answer", "tls", "refused", "none"
    // An empty or blank base address means no source: the timer asks nothing, and an explicit
    // query fails with the no-source text.
    QTest::newRow("no base address") << "" << "none";
    QTest::newRow("blank base address") << "   " << "none";
    QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:%1" << "answer";
    QTest::newRow("http to 127.0.0.1, trailing slash") << "http://127.0.0.1:%1/" << "answer";
    QTest::newRow("https is used") << "https://127.0.0.1:%1" << "tls";
    // These addresses point at the canary's port, so reaching one would show up as a canary
    // connection.
    QTest::newRow("http to another host") << "http://0.0.0.0:%2" << "refused";
    QTest::newRow("http to a name") << "http://update.invalid:%2" << "refused";
    QTest::newRow("other scheme") << "ftp://127.0.0.1:%2" << "refused";
}

void TestUpdater::addresses()
{
    QFETCH(QString, base);
    QFETCH(QString, outcome);
    // Filled in per run, since the ports are only known once the servers listen.
    base.replace(QStringLiteral("%1"), QString::number(m_server->port()));
    base.replace(QStringLiteral("%2"), QString::number(m_canary->port()));
    setSetting(QStringLiteral("update/baseurl"), base);
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedFor(QStringLiteral("0.5.0")));
    auto updater = makeUpdater();

    if (outcome == QLatin1String("none")) {
        // The timer asks nothing at all without a base address.
        updater->autoQueryUpdate();
        QCOMPARE(updater->state(), int(Updater::Idle));
        QCOMPARE(replyCount(updater.get()), 0);
    }
    // An explicit query runs in every row, the none rows included.
    updater->queryUpdate();
    if (outcome == QLatin1String("answer")) {
        QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::NoUpdate, kWaitMs);
        // The first request the server saw is the feed path, with or without a trailing slash in
        // the base.
        QCOMPARE(m_server->requests().value(0), QStringLiteral("/appcast_linux.xml"));
    } else if (outcome == QLatin1String("tls")) {
        QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::Error, kWaitMs);
        QVERIFY(m_server->connections() >= 1);
        // No request line is parsed: the updater spoke https to this plain-http server, which
        // records the raw first bytes instead.
        QCOMPARE(m_server->firstBytes().value(0).left(1), QByteArray("\x16"));
        QVERIFY(m_server->requests().isEmpty());
    } else {
        // Refused before anything is asked.
        QCOMPARE(updater->state(), int(Updater::Error));
        QCOMPARE(replyCount(updater.get()), 0);
        // The address error text carries the base address as configured, placeholders filled in.
        QCOMPARE(updater->form()->errorLabel->text(), outcome == QLatin1String("none")
                                                          ? qtTrId("upd-error-nosource")
                                                          : qtTrId("upd-error-address").arg(base));
        QCOMPARE(m_server->connections(), 0);
    }
    QCOMPARE(m_canary->connections(), 0);
}

// A redirect is followed only to an allowed address.
void TestUpdater::redirects()
{
    const QByteArray away = QStringLiteral("Location: http://0.0.0.0:%1/appcast_linux.xml\r\n").arg(m_canary->port()).toLatin1();
    m_server->serve(QStringLiteral("/appcast_linux.xml"), LoopbackHttpServer::Route{"302 Found", "", away, false, false});
    auto updater = makeUpdater();
    QVERIFY(answer(updater.get()));
    QCOMPARE(updater->state(), int(Updater::Error));
    // Refused before connecting, as the canary's count shows.
    QCOMPARE(m_canary->connections(), 0);

    // A redirect to another path on the same loopback server is followed, and that feed gives the
    // answer.
    const QByteArray here = ("Location: " + m_server->base() + "/feed2.xml\r\n").toLatin1();
    m_server->serve(QStringLiteral("/appcast_linux.xml"), LoopbackHttpServer::Route{"302 Found", "", here, false, false});
    m_server->serve(QStringLiteral("/feed2.xml"), feedFor(QStringLiteral("0.6.1")));
    QVERIFY(answer(updater.get()));
    QCOMPARE(updater->state(), int(Updater::UpdateAvailable));
    QCOMPARE(updater->version(), QStringLiteral("0.6.1"));
}

void TestUpdater::userActions()
{
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedFor(QStringLiteral("0.6.0")));
    auto updater = makeUpdater();
    // finished carries the dialog result; its count shows which buttons end the dialog and which
    // only hide it.
    QSignalSpy finished(updater.get(), &QDialog::finished);

    // Without a download page the action button does nothing.
    QVERIFY(answer(updater.get()));
    // Without a download page stored, the update button stays disabled.
    QVERIFY(!updater->form()->updateButton->isEnabled());
    updater->visitHomepage();
    QVERIFY(m_opened.isEmpty());

    // Once the download page is stored, the next query enables the button.
    setSetting(QStringLiteral("update/downloadpage"), QStringLiteral("https://example.org/download"));
    updater->show();
    QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::UpdateAvailable, kWaitMs);
    QVERIFY(updater->form()->updateButton->isEnabled());
    updater->form()->updateButton->click();
    // Clicking opens the download page in the browser and leaves the dialog on the update page.
    QCOMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/download"))});
    QCOMPARE(page(updater.get()), updater->form()->pageUpdateAvailable);

    // Remind me later ends the dialog with result 1 and keeps the found update.
    updater->form()->remindMeLaterButton->click();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.last().first().toInt(), 1);
    QVERIFY(!updater->isVisible());
    QCOMPARE(updater->state(), int(Updater::UpdateAvailable));

    updater->show(); // asks again from the update page
    QCOMPARE(updater->state(), int(Updater::Querying));
    QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::UpdateAvailable, kWaitMs);
    // Skip ends with result 0 and stores the offered version as skipped.
    updater->form()->skipUpdateButton->click();
    QCOMPARE(finished.count(), 2);
    QCOMPARE(finished.last().first().toInt(), 0);
    QCOMPARE(setting(QStringLiteral("update/skip")).toString(), QStringLiteral("0.6.0"));

    // Close on the up-to-date page only hides.
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedFor(QStringLiteral("0.5.0")));
    updater->show();
    QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::NoUpdate, kWaitMs);
    QCOMPARE(page(updater.get()), updater->form()->pageNoUpdateAvailable);
    // Hides without emitting finished, as the unchanged count shows.
    updater->form()->closeButton->click();
    QVERIFY(!updater->isVisible());
    QCOMPARE(finished.count(), 2);
}

void TestUpdater::download_data()
{
    QTest::addColumn<QString>("route"); // "ok", "404", "nolength"
    QTest::addColumn<QString>("feedSha"); // "upper", "lower", "other"
    QTest::addColumn<QVariant>("limit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("checked"); // -1 not hashed, 0 mismatch, 1 match

    // The digest is compared without regard to case; a verified download still ends with the
    // extract-failure text, so whether it passed is read from downloadChecked.
    QTest::newRow("checksum in upper case verifies") << "ok" << "upper" << QVariant() << "upd-failextract2" << 1;
    QTest::newRow("checksum in lower case verifies") << "ok" << "lower" << QVariant() << "upd-failextract2" << 1;
    QTest::newRow("mismatch") << "ok" << "other" << QVariant() << "upd-failextract2" << 0;
    QTest::newRow("network error") << "404" << "lower" << QVariant() << "upd-dlfailed" << -1;
    // A limit of 1000 is below the 5000-byte archive, so the download fails before hashing, with
    // or without a length header; 100000 leaves room.
    QTest::newRow("longer than the limit") << "ok" << "lower" << QVariant(1000) << "upd-dlfailed" << -1;
    QTest::newRow("longer than the limit, no length") << "nolength" << "lower" << QVariant(1000) << "upd-dlfailed" << -1;
    QTest::newRow("within the limit, no length") << "nolength" << "lower" << QVariant(100000) << "upd-failextract2" << 1;
}

void TestUpdater::download()
{
    QFETCH(QString, route);
    QFETCH(QString, feedSha);
    QFETCH(QVariant, limit);
    QFETCH(QString, text);
    QFETCH(int, checked);
    // An invalid limit removes the key, leaving the default.
    setSetting(QStringLiteral("update/downloadlimit"), limit);

    QByteArray archive;
    // 5000 bytes cycling through A to Z.
    for (int i = 0; i < 5000; ++i)
        archive += char('A' + i % 26);
    QString sha = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
    if (feedSha == QLatin1String("upper"))
        sha = sha.toUpper();
    else if (feedSha == QLatin1String("other"))
        sha = QString::fromLatin1(QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex());
    const QString url = m_server->base() + QStringLiteral("/velm-0.6.0.zip");
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedOf({enclosure(url, "0.6.0", sha)}));
    if (route == QLatin1String("ok"))
        m_server->serve(QStringLiteral("/velm-0.6.0.zip"), archive);
    else if (route == QLatin1String("nolength"))
        m_server->serve(QStringLiteral("/velm-0.6.0.zip"), LoopbackHttpServer::Route{"200 OK", archive, {}, false, true});

    auto updater = makeUpdater();
    QVERIFY(answer(updater.get()));
    QCOMPARE(updater->state(), int(Updater::UpdateAvailable));
    QSignalSpy verified(updater.get(), &Updater::downloadChecked);
    updater->download();
    // download() moves to the download page at once and clears url().
    QCOMPARE(updater->state(), int(Updater::Downloading));
    QCOMPARE(page(updater.get()), updater->form()->pageDownload);
    QVERIFY(updater->url().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::Error, kWaitMs);
    QCOMPARE(updater->form()->errorLabel->text(), qtTrId(qPrintable(text)));
    // Whatever the outcome, neither the archive nor its partial file is left behind.
    QVERIFY(!QFile::exists(Updater::archivePath()));
    QVERIFY(!QFile::exists(Updater::partialArchivePath()));
    if (checked < 0) {
        QCOMPARE(verified.count(), 0);
    } else {
        QCOMPARE(verified.count(), 1);
        QCOMPARE(verified.first().first().toBool(), checked == 1);
    }
}

void TestUpdater::downloadRefusedAtOnce()
{
    // No address at all.
    auto updater = makeUpdater();
    updater->download();
    QCOMPARE(updater->state(), int(Updater::Error));
    QCOMPARE(updater->form()->errorLabel->text(), qtTrId("upd-dlfailed"));
    QVERIFY(!QFile::exists(Updater::archivePath()));

    // An archive address the rules refuse.
    const QString away = QStringLiteral("http://0.0.0.0:%1/velm.zip").arg(m_canary->port());
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedOf({enclosure(away, "0.6.0", kSha)}));
    QVERIFY(answer(updater.get()));
    // The feed accepts it as the update's address; the rules apply when the download starts.
    QCOMPARE(updater->url(), away);
    QTRY_VERIFY_WITH_TIMEOUT(replyCount(updater.get()) == 0, kWaitMs); // the changelog
    updater->download();
    QCOMPARE(updater->state(), int(Updater::Error));
    QCOMPARE(updater->form()->errorLabel->text(), qtTrId("upd-dlfailed"));
    QCOMPARE(replyCount(updater.get()), 0);
    QVERIFY(!QFile::exists(Updater::archivePath()));
    QCOMPARE(m_canary->connections(), 0);
}

void TestUpdater::oldArchiveRemovedFirst()
{
    // Both names are filled with stale bytes before the updater exists.
    for (const QString& path : {Updater::archivePath(), Updater::partialArchivePath()}) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an archive of an earlier try");
    }
    const QString url = m_server->base() + QStringLiteral("/velm.zip");
    m_server->serve(QStringLiteral("/appcast_linux.xml"), feedOf({enclosure(url, "0.6.0", kSha)}));
    // The download body is held, so the files can be checked while it is still open.
    m_server->serve(QStringLiteral("/velm.zip"), LoopbackHttpServer::Route{"200 OK", "new", {}, true, false});
    auto updater = makeUpdater();
    QVERIFY(answer(updater.get()));
    updater->download();
    QCOMPARE(updater->state(), int(Updater::Downloading));
    // The download is written under its partial name: nothing looks finished.
    QVERIFY(!QFile::exists(Updater::archivePath()));
    // The old partial file has been replaced by an empty one, and the old finished archive is
    // gone, before any new byte arrives.
    QCOMPARE(QFileInfo(Updater::partialArchivePath()).size(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->heldCount() == 1, kWaitMs);
    m_server->releaseHeld();
    // The three-byte body ends in Error, and both files are removed.
    QTRY_VERIFY_WITH_TIMEOUT(updater->state() == Updater::Error, kWaitMs);
    QVERIFY(!QFile::exists(Updater::archivePath()));
    QVERIFY(!QFile::exists(Updater::partialArchivePath()));
}

void TestUpdater::progressLabel()
{
    auto updater = makeUpdater();
    const UpdaterForm* form = updater->form();
    // 2,000,000 of 5,000,000 is 40 %; sizes are shown in decimal units, 2 MB here.
    updater->downloadProgress(2000000, 5000000);
    QCOMPARE(form->downloadProgress->text(), QStringLiteral("2 MB of 5 MB"));
    QCOMPARE(form->progressBar->value(), 40);
    // An unknown total keeps the bar where it was and shows only what arrived.
    updater->downloadProgress(3000000, -1);
    QCOMPARE(form->progressBar->value(), 40);
    QCOMPARE(form->downloadProgress->text(), QStringLiteral("3 MB received"));
    // A zero total, or more received than announced, also leaves the bar at 40.
    updater->downloadProgress(1, 0);
    QCOMPARE(form->progressBar->value(), 40);
    updater->downloadProgress(9000, 3000); // more than announced
    QCOMPARE(form->progressBar->value(), 40);
    // 999 of 1000 is 99.9 %, shown as 99, so the value is truncated and not rounded up to full.
    updater->downloadProgress(999, 1000);
    QCOMPARE(form->progressBar->value(), 99);
    // Below 1000 the text counts bytes; 1000 bytes is 1 kB.
    QCOMPARE(form->downloadProgress->text(), QStringLiteral("999 bytes of 1 kB"));
}

void TestUpdater::timeLeft_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("text");
    // 50 in 10 s is 5 per second, so the 50 left take 10 s.
    QTest::newRow("half in 10 s") << qint64(50) << qint64(100) << qint64(10000) << "About 10 s left";
    // 10 in 30 s leaves 90 at a third per second, 270 s, shown as 5 min.
    QTest::newRow("a tenth in 30 s") << qint64(10) << qint64(100) << qint64(30000) << "About 5 min left";
    QTest::newRow("done") << qint64(100) << qint64(100) << qint64(5000) << "About 0 s left";
    // Under a second elapsed, an unknown or zero total, nothing received, or more than the total
    // all give no text.
    QTest::newRow("under a second") << qint64(50) << qint64(100) << qint64(999) << "";
    QTest::newRow("no total") << qint64(50) << qint64(-1) << qint64(5000) << "";
    QTest::newRow("zero total") << qint64(0) << qint64(0) << qint64(5000) << "";
    QTest::newRow("nothing yet") << qint64(0) << qint64(100) << qint64(5000) << "";
    QTest::newRow("more than announced") << qint64(200) << qint64(100) << qint64(5000) << "";
    // 1 MiB per minute with 9 MiB left gives 9 min.
    QTest::newRow("a tenth of 10 MiB in a minute") << qint64(1 << 20) << qint64(10 << 20) << qint64(60000)
                                                   << "About 9 min left";
    // Large sizes and long times do not overflow.
    QTest::newRow("a byte of 512 MiB in a minute") << qint64(1) << qint64(512) * 1024 * 1024 << qint64(60000)
                                                   << QStringLiteral("About %1 min left").arg(qint64(512) * 1024 * 1024 - 1);
}

void TestUpdater::timeLeft()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsed);
    QFETCH(QString, text);
    // Called through the class with no updater instance.
    QCOMPARE(Updater::timeLeftText(received, total, elapsed), text);
}

void TestUpdater::extractFindsNoArchive()
{
    auto updater = makeUpdater();
    // init() removed any archive, so extraction has nothing to open and returns false.
    QVERIFY(!updater->extractUpdate());
    QCOMPARE(updater->state(), int(Updater::Error));
    // The error names the archive's directory as an absolute path.
    QCOMPARE(updater->form()->errorLabel->text(),
             qtTrId("upd-error-dlnotexist.").arg(QFileInfo(Updater::archivePath()).absoluteDir().absolutePath()));
}

// Creates the application object and runs every private slot in order, with init() before each
// test and each data row.
QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
