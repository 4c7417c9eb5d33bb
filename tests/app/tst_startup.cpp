/*
 * Checks the program's start-up helpers one by one, then one whole run through velmMain. The small
 * tests call free functions directly: the graphics API name table, the renderer name taken from
 * the arguments, the removal of leftover rollback and update folders, and translator installation.
 * startAndClose runs the real main with a callback that receives the shown window. The callback
 * checks the singletons, gives the own peer twelve drives, moves the splitter, and closes the
 * window from a scope guard so velmMain returns. Afterwards the test checks that the singletons
 * are gone and the config directory holds the database and the logger settings.
 */
#include "app/velmmain.h"
#include "core/machineclassifier.h"
#include "filer/filer.h"
#include "filer/filerpane.h"
#include "window/mainwindow.h"
#include "manager/connectionmanager.h"
#include "models/vfsdrivemodel.h"
#include "peer/ipeer.h"
#include "peer/peermodel.h"
#include "peer/peervelm.h"
#include "support/gui/guitestrig.h"
#include "support/testargs.h"
#include "vfs/client/vfsdrive.h"
#include "vfs/watch/vfswatcher.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSGRendererInterface>
#include <QSplitter>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <QScopeGuard>
#include <QtTest>


class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void renderer_data();
    void renderer();
    void rendererApiNamesFollowQt();
    void leftoverDirectories_data();
    void leftoverDirectories();
    void translations_data();
    void translations();
    void startAndClose();
};

// The about dialog looks the name up by Qt's own number for the API.
void TestStartup::rendererApiNamesFollowQt()
{
    // Exactly ten entries: a missing value would come back from value() as an empty QString and
    // fail its comparison below.
    QCOMPARE(rendererApiNames.size(), 10);
    const QList<QPair<QSGRendererInterface::GraphicsApi, QString>> apis = {
        {QSGRendererInterface::Unknown, "Unknown"},     {QSGRendererInterface::Software, "Software"},
        {QSGRendererInterface::OpenGL, "OpenGL"},       {QSGRendererInterface::Direct3D12, "Direct3D12"},
        {QSGRendererInterface::OpenVG, "OpenVG"},       {QSGRendererInterface::OpenGLRhi, "OpenGLRhi"},
        {QSGRendererInterface::Direct3D11Rhi, "Direct3D11Rhi"}, {QSGRendererInterface::VulkanRhi, "VulkanRhi"},
        {QSGRendererInterface::MetalRhi, "MetalRhi"},   {QSGRendererInterface::NullRhi, "NullRhi"},
    };
    for (const auto& api : apis)
        QCOMPARE(rendererApiNames.value(int(api.first)), api.second);
}

void TestStartup::renderer_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    // Without the option the result is a null QString, not an empty one.
    QTest::newRow("none") << QStringList{ "velm" } << QString();
    QTest::newRow("software") << QStringList{ "velm", "--renderer=software" } << "software";
    QTest::newRow("opengl") << QStringList{ "velm", "--renderer=opengl" } << "opengl";
    // The value is passed on as written; it is not checked against known renderer names.
    QTest::newRow("softwarex") << QStringList{ "velm", "--renderer=softwarex" } << "softwarex";
    QTest::newRow("empty") << QStringList{ "velm", "--renderer=" } << QString();
    // Each later --renderer replaces the earlier one.
    QTest::newRow("last wins") << QStringList{ "velm", "--renderer=software", "--renderer=opengl" }
                               << "opengl";
    // The first element counts as the program name and is skipped, so an option in that place has
    // no effect.
    QTest::newRow("program name ignored") << QStringList{ "--renderer=software" } << QString();
}

void TestStartup::renderer()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QCOMPARE(rendererName(arguments), expected);
}

void TestStartup::leftoverDirectories_data()
{
    QTest::addColumn<QString>("appDirName");
    QTest::addColumn<bool>("removed");

    // Only a directory named exactly "update" keeps its subfolders; "velm-noupdate" merely ends in
    // "update" and is still cleaned.
    QTest::newRow("ordinary") << "bin" << true;
    QTest::newRow("named update") << "update" << false;
    QTest::newRow("ends with update") << "velm-noupdate" << true;
}

void TestStartup::leftoverDirectories()
{
    QFETCH(QString, appDirName);
    QFETCH(bool, removed);
    QTemporaryDir tmp;
    const QString appDir = tmp.filePath(appDirName);
    for (const char* sub : { "/rollback/a", "/update/b" })
        QVERIFY(QDir().mkpath(appDir + QLatin1String(sub)));
    // A file inside rollback makes the folder non-empty, so removal has to go through its
    // contents.
    QFile file(appDir + QStringLiteral("/rollback/a/file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // The returned list must be empty in every row, also where the folders are kept.
    QVERIFY(removeLeftoverUpdateDirectories(appDir).isEmpty());
    QCOMPARE(QDir(appDir + QStringLiteral("/rollback")).exists(), !removed);
    QCOMPARE(QDir(appDir + QStringLiteral("/update")).exists(), !removed);
}

void TestStartup::translations_data()
{
    QTest::addColumn<QString>("systemLocale");
    QTest::addColumn<QString>("usedLocale");
    QTest::addColumn<bool>("qtTextsLoaded");

    QTest::newRow("german") << "de_DE" << "de_DE" << true;
    QTest::newRow("english") << "en_US" << "en_US" << false;
    QTest::newRow("no translation falls back to english") << "fr_FR" << "en_US" << false;
}

void TestStartup::translations()
{
    QFETCH(QString, systemLocale);
    QFETCH(QString, usedLocale);
    QFETCH(bool, qtTextsLoaded);
    TestArgs args({ "velm" });
    QCoreApplication app(args.argc(), args.argv());
    QTranslator velmTranslator;
    QTranslator qtTranslator;
    QLocale locale(systemLocale);
    // The locale is passed by reference and may change: fr_FR has no translation and comes back as
    // en_US.
    installTranslators(velmTranslator, qtTranslator, locale);
    QCOMPARE(locale.name(), usedLocale);
    QVERIFY(!velmTranslator.isEmpty());
    // The program's own translator is loaded in every row; Qt's own texts are loaded only for the
    // German row.
    QCOMPARE(!qtTranslator.isEmpty(), qtTextsLoaded);
    // An id looked up through the installed translator gives the same title in every language.
    QCOMPARE(qtTrId("window-title"), QStringLiteral("Velm"));
    // Whatever the language, the texts of all built-in ones are at hand.
    QCOMPARE(shippedTexts("sector-main"), (QStringList{ "Hauptansicht", "Main view" }));
    QCOMPARE(shippedTexts("no-such-id"), QStringList());
}

// The window's bars as the start leaves them: each host as high as its bar,
// its scene as large as the host.
static bool barsSettled(MainWindow& window)
{
    // Returns false at the first unsettled pane; the QTRY_VERIFY callers keep polling until every
    // bar is settled.
    for (FilerPane* pane : window.filerPanes()) {
        Filer* filer = pane->currentFiler();
        if (filer && !filer->isVisible())
            continue; // the right pane behind the node view
        QQuickWidget* host = filer ? filer->topNavigation() : nullptr;
        QObject* bar = host ? host->rootObject() : nullptr;
        // The bar's height is a real number and is rounded before comparing, so an implicitHeight
        // of 37.6 needs a host of 38 pixels.
        if (!bar || host->height() != qRound(bar->property("implicitHeight").toReal())
            || host->quickWindow()->size() != host->size())
            return false;
    }
    return true;
}

// A start and a close, with nothing said by QML on the way. The own drives
// come once the window shows, as they do when the link starts after it, and
// the left pane is made narrow and wide again: each time the bars' height
// changes while their scenes are laid out.
void TestStartup::startAndClose()
{
    QTemporaryDir tmp;
    const QString configDir = tmp.filePath(QStringLiteral("cfg"));
    // No outside address: no STUN server.
    QVERIFY(QDir().mkpath(configDir));
    QFile config(configDir + QStringLiteral("/config.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Network]\nstunServers=\n");
    config.close();
    TestArgs args({ "velm", "--config-dir=" + configDir });

    bool shownCalled = false;
    QString managerThread;
    QStringList qmlSaid;
    // velmMain calls the lambda once, after the window shows; after that it runs until the window
    // closes.
    const int rc = velmMain(args.argc(), args.argv(), [&](MainWindow& window) {
        QmlWarningGuard guard;
        // Closed however the checks end.
        auto keep = qScopeGuard([&] {
            qmlSaid = QmlWarningGuard::messages();
            window.close();
        });
        shownCalled = true;
        QVERIFY(window.isVisible());
        QVERIFY(MachineClassifier::instance());
        QVERIFY(PeerModel::instance());
        QVERIFY(VfsWatcher::instance());
        ConnectionManager* manager = ConnectionManager::instance();
        QVERIFY(manager);
        managerThread = manager->thread()->objectName();
        // The io thread may still be starting when the window shows, hence the retry.
        QTRY_VERIFY(manager->thread()->isRunning());

        // The own peer comes with the network side.
        QTRY_VERIFY_WITH_TIMEOUT(PeerModel::instance()->getPeerForUuid(ownPeerUuid()), 30000);
        IPeer* own = PeerModel::instance()->getPeerForUuid(ownPeerUuid());
        auto* drives = qobject_cast<VfsDriveModel*>(own->vfsDriveModel());
        QVERIFY(drives);
        std::vector<VfsDrive> twelve;
        for (int i = 0; i < 12; ++i) {
            VfsDrive drive;
            drive.trId = 0xfff0;
            // Drive 0 is "/" with no name; drives 1 to 11 are /mnt/volume1 to /mnt/volume11. Sizes
            // grow by 1e9 bytes, so drive 11 has 12e9.
            drive.path = i == 0 ? QStringLiteral("/") : QStringLiteral("/mnt/volume%1").arg(i);
            drive.name = i == 0 ? QString() : QStringLiteral("Volume %1").arg(i);
            drive.bytesTotal = 1000000000ull * quint64(i + 1);
            twelve.push_back(drive);
        }
        drives->updateDrives(twelve);
        // With 700 of 1400 pixels each, the left pane is wider than 440.
        window.resize(1400, 800);
        window.splitter()->setSizes({ 700, 700 });
        QTRY_VERIFY(window.filerPanes().first()->width() > 440 && barsSettled(window));
        // Sizes of 1 and 1399 squeeze the left pane; the test asks only for a width under 400,
        // because a minimum width may keep it above 1.
        window.splitter()->setSizes({ 1, 1399 });
        QTRY_VERIFY(window.filerPanes().first()->width() < 400 && barsSettled(window));
        window.splitter()->setSizes({ 700, 700 });
        QTRY_VERIFY(window.filerPanes().first()->width() > 440 && barsSettled(window));
    });
    // Stays false if velmMain returned before showing the window.
    QVERIFY(shownCalled);
    // On failure, every QML message is printed, one per line.
    QVERIFY2(qmlSaid.isEmpty(), qPrintable(qmlSaid.join(QLatin1Char('\n'))));
    QCOMPARE(rc, 0);
    QCOMPARE(managerThread, QStringLiteral("ioThread"));

    // Everything made for the run is gone again, the connection manager too.
    QVERIFY(ConnectionManager::instance() == nullptr);
    QVERIFY(PeerModel::instance() == nullptr);
    QVERIFY(VfsWatcher::instance() == nullptr);
    QVERIFY(MachineClassifier::instance() == nullptr);

    QVERIFY(QFile::exists(configDir + QStringLiteral("/velm.db")));
    QSettings settings(configDir + QStringLiteral("/config.ini"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Logger"));
    // The run writes 21 keys into the Logger group, with ERR1 switched on.
    QCOMPARE(settings.childKeys().size(), 21);
    QCOMPARE(settings.value(QStringLiteral("ERR1")).toBool(), true);
}

// Appless, because velmMain and translations() each create their own application object.
QTEST_APPLESS_MAIN(TestStartup)
#include "tst_startup.moc"
