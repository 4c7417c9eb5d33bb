/*
 * Exercises how a Filer opens, previews and extracts files, using Qt Test with fake MIME types and
 * desktop entries set up once for the whole run. initTestCase must set XDG_DATA_DIRS and rebuild
 * the MIME database before init creates the first AppLauncher, because the launcher and the
 * database read these at first use. Each test gets a fresh FilerFixture and launcher, plus four
 * entries under the own peer's "files" directory. A shell script stands in for launched programs:
 * it writes its arguments into a file named by a tag, which recorded() waits for and parses.
 */
#include "filertestbase.h"

#include "archive/p7zip.h"
#include "desktop/applauncher.h"
#include "models/vfssortfilterproxymodel.h"
#include "peer/peervelm.h"
#include "support/idtranslator.h"

#include <QAbstractItemView>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QtTest>

// What a Filer opens: a file activated (double click, Return) with the
// first application the launcher has for it, failures in the active Filer's
// status bar; Space on a file the preview action does not take; and the
// extraction of an archive of this machine, after which the Filer selects
// what came out. The launcher reads fake desktop entries of the test's own
// data directory, whose programs record their arguments in a file.
class TestFilerLaunch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void activation_data();
    void activation();
    void activatingFolderEntersIt();
    void launchFailureOnlyInActiveFiler();
    void spaceAsksForPreview_data();
    void spaceAsksForPreview();
    void extractSelectsWhatCameOut_data();
    void extractSelectsWhatCameOut();
    void extractRefused_data();
    void extractRefused();

private:
    // A Filer, active, in `dir` of `peer` with `rows` rows listed and the
    // current view focused.
    Filer* filerIn(IPeer* peer, const QString& dir, int rows);
    static QModelIndex rowNamed(Filer* filer, const QString& name);
    static void selectNames(Filer* filer, const QStringList& names);
    static QString statusText(Filer* filer);
    static void writeFile(const QString& path, const QByteArray& bytes);
    // What the recording program got under that tag; empty when it did not
    // run (within the wait).
    QStringList recorded(const QString& tag, int waitMs);
    QString sevenZip(const QString& archive, const QString& from, const QStringList& entries);

    // One temporary directory for the whole run; it holds the data home, the recording script, the
    // records and the per-row 7z sources.
    QTemporaryDir m_dir;
    // Loaded from the English .ts file so that status texts can be compared as English strings.
    IdTranslator m_english;
    // The recording script writes one file per tag here; cleanup empties it so no test sees an
    // earlier test's record.
    QString m_recordDir;
    // Recreated for each test in init; released in cleanup before the launcher.
    std::unique_ptr<FilerFixture> f;
    // Created in init after the fixture; init checks that it became AppLauncher::instance(), the
    // object the Filers reach.
    std::unique_ptr<AppLauncher> m_launcher;
    // Holds report.velmdoc, old.velmbroken, blob.velmnone and folder, which is why listings of it
    // wait for 4 rows.
    QString m_files;
};

// Creates missing parent directories first. A failed open fails the running test, but QVERIFY only
// returns from this helper, so the caller carries on.
void TestFilerLaunch::writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void TestFilerLaunch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
    QCoreApplication::installTranslator(&m_english);

    // The launcher and the MIME database read what is set up here (and the
    // system's entries and types), before either is first used. The rig
    // gives every test a data home of its own; this directory stays.
    const QString dataHome = m_dir.filePath(QStringLiteral("share"));
    qputenv("XDG_DATA_DIRS", (dataHome + QStringLiteral(":/usr/share")).toUtf8());
    // Two glob-only types. The .velmnone extension matches neither, so blob.velmnone gets no
    // application from these entries.
    writeFile(dataHome + QStringLiteral("/mime/packages/velm-launch.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
              "  <mime-type type=\"application/x-velm-doc\"><comment>Velm doc</comment>"
              "<glob pattern=\"*.velmdoc\"/></mime-type>\n"
              "  <mime-type type=\"application/x-velm-broken\"><comment>Velm broken</comment>"
              "<glob pattern=\"*.velmbroken\"/></mime-type>\n</mime-info>\n");
    // Compiles the package XML into the MIME directory; without a zero exit within 60 s the globs
    // would not be visible.
    QProcess update;
    update.start(QStringLiteral("update-mime-database"), { dataHome + QStringLiteral("/mime") });
    QVERIFY(update.waitForFinished(60000) && update.exitCode() == 0);

    m_recordDir = m_dir.filePath(QStringLiteral("records"));
    QDir().mkpath(m_recordDir);
    // The first argument is the tag naming the output file, and each remaining argument is written
    // NUL-terminated. The script writes to ".part" and renames it, so the existence check in
    // recorded() never sees a half-written file.
    const QString record = m_dir.filePath(QStringLiteral("record.sh"));
    writeFile(record, "#!/bin/sh\n"
                      "out=\"" + m_recordDir.toUtf8() + "/$1\"; shift\n"
                      ": > \"$out.part\"\n"
                      "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$out.part\"; done\n"
                      "mv \"$out.part\" \"$out\"\n");
    // Owner-only execute permission is enough for the desktop entry's Exec line to run the script.
    QFile::setPermissions(record, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString apps = dataHome + QStringLiteral("/applications/");
    // Exec passes the tag "doc" before %f, so opening report.velmdoc leaves records/doc holding
    // that file's path.
    writeFile(apps + QStringLiteral("velm-doc.desktop"),
              "[Desktop Entry]\nType=Application\nName=Velm Doc\nIcon=velm-test\nMimeType=application/x-velm-doc;\n"
              "Exec=" + record.toUtf8() + " doc %f\n");
    // Exec names a program that is never created, so launching fails, giving "Could not start Velm
    // Broken".
    writeFile(apps + QStringLiteral("velm-broken.desktop"),
              "[Desktop Entry]\nType=Application\nName=Velm Broken\nIcon=velm-test\n"
              "MimeType=application/x-velm-broken;\nExec=" + m_dir.filePath(QStringLiteral("no-such-program")).toUtf8()
                  + " %f\n");
}

void TestFilerLaunch::init()
{
    f.reset(new FilerFixture);
    // The launcher scans the entries into this test's database.
    m_launcher.reset(new AppLauncher(nullptr));
    QCOMPARE(AppLauncher::instance(), m_launcher.get());
    m_files = f->rig->root(f->rig->ownPeer()) + QStringLiteral("/files");
    writeFile(m_files + QStringLiteral("/report.velmdoc"), "doc");
    writeFile(m_files + QStringLiteral("/old.velmbroken"), "broken");
    // The length is explicit because the bytes contain NULs; built from a char pointer alone, the
    // array would stop at the first \0.
    writeFile(m_files + QStringLiteral("/blob.velmnone"), QByteArray("\0\1\2\3\0\xff", 6));
    QDir().mkpath(m_files + QStringLiteral("/folder"));
}

void TestFilerLaunch::cleanup()
{
    f.reset();
    m_launcher.reset();
    // Recreated after removal so the script can still write into it in the next test.
    QDir(m_recordDir).removeRecursively();
    QDir().mkpath(m_recordDir);
}

Filer* TestFilerLaunch::filerIn(IPeer* peer, const QString& dir, int rows)
{
    Filer* filer = f->newFiler();
    // The new Filer is made active before its peer is set; a later call to filerIn makes its own
    // Filer the active one instead.
    f->hub->setActiveFiler(f->pane.get(), filer);
    filer->setPeer(peer);
    f->pane->show();
    // Returns nullptr on failure, and every caller follows with QVERIFY.
    if (!QTest::qWaitForWindowExposed(f->pane.get()))
        return nullptr;
    filer->gotoPath(dir);
    QAbstractItemView* view = filer->currentView();
    // Waits for both the path and the row count under the view's root index, since the listing
    // fills in after gotoPath returns; for m_files that count is 4.
    if (!QTest::qWaitFor([&] { return filer->path() == dir && view->model()->rowCount(view->rootIndex()) == rows; },
                         15000))
        return nullptr;
    view->setFocus();
    return filer;
}

QModelIndex TestFilerLaunch::rowNamed(Filer* filer, const QString& name)
{
    QAbstractItemView* view = filer->currentView();
    // Linear scan of column 0 under the view's root, comparing NameRole; returns an invalid index
    // when no row has that name.
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
        if (index.data(VfsModel::NameRole).toString() == name)
            return index;
    }
    return QModelIndex();
}

void TestFilerLaunch::selectNames(Filer* filer, const QStringList& names)
{
    QItemSelection selection;
    for (const QString& name : names) {
        const QModelIndex index = rowNamed(filer, name);
        QVERIFY2(index.isValid(), qPrintable(name));
        selection.select(index, index);
    }
    // The current index goes to the first name with NoUpdate so the selection is not touched, then
    // ClearAndSelect replaces any earlier selection with whole rows. Callers always pass at least
    // one name, as names.first() requires.
    filer->selectionModel()->setCurrentIndex(rowNamed(filer, names.first()), QItemSelectionModel::NoUpdate);
    filer->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QString TestFilerLaunch::statusText(Filer* filer)
{
    // Takes the first QStatusBar under the files page; with none, the text is empty.
    auto* bar = filer->filesPage()->findChild<QStatusBar*>();
    return bar ? bar->currentMessage() : QString();
}

QStringList TestFilerLaunch::recorded(const QString& tag, int waitMs)
{
    const QString path = m_recordDir + QLatin1Char('/') + tag;
    // A wait of 0 checks once, without waiting.
    if (!QTest::qWaitFor([&] { return QFile::exists(path); }, waitMs))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList args;
    // Every argument ends with a NUL, so splitting leaves a trailing empty element: "a\0b\0" gives
    // ["a","b",""], and removeLast trims it to ["a","b"].
    for (const QByteArray& arg : file.readAll().split('\0'))
        args << QString::fromUtf8(arg);
    args.removeLast();
    return args;
}

void TestFilerLaunch::activation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("recordTag"); // empty: nothing starts
    QTest::addColumn<QString>("status");    // the status bar's text afterwards
    QTest::newRow("the type's application") << "report.velmdoc" << "doc" << "";
    QTest::newRow("its program is missing") << "old.velmbroken" << "" << "Could not start Velm Broken";
    // The .velmnone extension matches no glob of the test package.
    QTest::newRow("no application") << "blob.velmnone" << "" << "No application to open blob.velmnone";
}

void TestFilerLaunch::activation()
{
    QFETCH(QString, name);
    QFETCH(QString, recordTag);
    QFETCH(QString, status);
    // Four rows: the three files and the folder.
    Filer* filer = filerIn(f->rig->ownPeer(), m_files, 4);
    QVERIFY(filer);
    // Another file selected before: the activated one is opened, not the
    // launcher's last selection.
    selectNames(filer, { QStringLiteral("report.velmdoc") });
    m_launcher->selectFiles(ownPeerUuid(), { m_files + QStringLiteral("/report.velmdoc") });
    const QModelIndex index = rowNamed(filer, name);
    QVERIFY(index.isValid());
    filer->currentView()->setCurrentIndex(index);
    // Return on the current index is what activates the row.
    QTest::keyClick(filer->currentView(), Qt::Key_Return);

    // Only the row that starts a program waits, for up to 30 s; the status text is checked without
    // waiting.
    if (!recordTag.isEmpty())
        QCOMPARE(recorded(recordTag, 30000), QStringList{ m_files + QLatin1Char('/') + name });
    QCOMPARE(statusText(filer), status);
    // Opening a file does not navigate away.
    QCOMPARE(filer->path(), m_files);
}

void TestFilerLaunch::activatingFolderEntersIt()
{
    Filer* filer = filerIn(f->rig->ownPeer(), m_files, 4);
    QVERIFY(filer);
    // Entering a folder of this machine must not emit deferAppLaunch.
    QSignalSpy deferred(m_launcher.get(), &AppLauncher::deferAppLaunch);
    // Calls the activation slot directly instead of sending a key.
    filer->onActivated(rowNamed(filer, QStringLiteral("folder")));
    QTRY_COMPARE(filer->path(), m_files + QStringLiteral("/folder"));
    QCOMPARE(deferred.count(), 0);

    // Another machine's file goes back to the Filers as a deferred launch,
    // with that machine's id and the path there.
    RigPeer* peer = f->rig->addPeer(QStringLiteral("far"));
    const QString far = f->rig->root(peer) + QStringLiteral("/docs");
    writeFile(far + QStringLiteral("/far.velmdoc"), "far");
    Filer* remote = filerIn(peer, far, 1);
    QVERIFY(remote);
    remote->onActivated(rowNamed(remote, QStringLiteral("far.velmdoc")));
    QCOMPARE(deferred.count(), 1);
    // Argument 1 is the peer's uuid and argument 2 the paths as a std::vector<QString>; argument 0
    // is not checked.
    QCOMPARE(deferred.first().at(1).toString(), peer->uuid());
    QCOMPARE(deferred.first().at(2).value<std::vector<QString>>(),
             std::vector<QString>{ far + QStringLiteral("/far.velmdoc") });
    // Checked with a 0 wait: the remote activation must not have run the doc program here.
    QVERIFY(recorded(QStringLiteral("doc"), 0).isEmpty());
}

void TestFilerLaunch::launchFailureOnlyInActiveFiler()
{
    Filer* background = filerIn(f->rig->ownPeer(), m_files, 4);
    QVERIFY(background);
    Filer* active = filerIn(f->rig->ownPeer(), m_files, 4);
    QVERIFY(active);
    // The second filerIn made the later Filer active.
    QCOMPARE(f->hub->activeFiler(), active);
    // Emitted directly, with no real launch behind it.
    emit m_launcher->launchFailed(QStringLiteral("Could not start Something"));
    QCOMPARE(statusText(active), QStringLiteral("Could not start Something"));
    QCOMPARE(statusText(background), QString());
}

void TestFilerLaunch::spaceAsksForPreview_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("asked");
    QTest::newRow("another machine's file") << true << QStringList{ "far.png" } << true;
    QTest::newRow("a file of this machine") << false << QStringList{ "report.velmdoc" } << true;
    // More than one file, or a folder, must not produce a request.
    QTest::newRow("two files") << false << QStringList{ "report.velmdoc", "old.velmbroken" } << false;
    QTest::newRow("a folder") << false << QStringList{ "folder" } << false;
}

void TestFilerLaunch::spaceAsksForPreview()
{
    QFETCH(bool, remote);
    QFETCH(QStringList, names);
    QFETCH(bool, asked);
    IPeer* peer = f->rig->ownPeer();
    QString dir = m_files;
    int rows = 4;
    if (remote) {
        peer = f->rig->addPeer(QStringLiteral("far"));
        // addPeer returns a RigPeer*, so the cast back is sound.
        dir = f->rig->root(static_cast<RigPeer*>(peer)) + QStringLiteral("/pics");
        writeFile(dir + QStringLiteral("/far.png"), "not really a picture");
        // The pics directory holds only far.png.
        rows = 1;
    }
    Filer* filer = filerIn(peer, dir, rows);
    QVERIFY(filer);
    selectNames(filer, names);
    QSignalSpy requests(filer, &Filer::previewRequest);
    QTest::keyClick(filer->currentView(), Qt::Key_Space);
    QCOMPARE(requests.count(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(requests.first().at(0).toString(), peer->uuid());
        // Argument 1 is the full path of the first selected name.
        QCOMPARE(requests.first().at(1).toString(), dir + QLatin1Char('/') + names.first());
    }
    // The selection stays as it was.
    QCOMPARE(filer->selectionModel()->selectedRows().size(), names.size());
}

// Returns an empty string on success and the tool's output otherwise. Running in `from` stores the
// entries under their relative names.
QString TestFilerLaunch::sevenZip(const QString& archive, const QString& from, const QStringList& entries)
{
    QProcess zip;
    zip.setWorkingDirectory(from);
    zip.start(P7Zip::program(), QStringList{ QStringLiteral("a"), QStringLiteral("-y"), archive } + entries);
    // A timeout, a crash and a nonzero exit all count as failure.
    if (!zip.waitForFinished(60000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
        return QString::fromUtf8(zip.readAllStandardError() + zip.readAllStandardOutput());
    return QString();
}

void TestFilerLaunch::extractSelectsWhatCameOut_data()
{
    QTest::addColumn<QStringList>("entries");  // in the archive
    QTest::addColumn<QStringList>("existing"); // beside the archive before
    QTest::addColumn<QString>("selected");
    QTest::newRow("one file") << QStringList{ "notes.txt" } << QStringList{} << "notes.txt";
    // The clash is resolved by " (1)" before the extension, and the existing file must keep its
    // content.
    QTest::newRow("one file, name taken") << QStringList{ "notes.txt" } << QStringList{ "notes.txt" }
                                          << "notes (1).txt";
    // Two entries are expected to come out in a folder named after the archive.
    QTest::newRow("two files") << QStringList{ "notes.txt", "more.txt" } << QStringList{} << "pack";
}

void TestFilerLaunch::extractSelectsWhatCameOut()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, existing);
    QFETCH(QString, selected);
    // Skips when P7Zip cannot handle a .7z name.
    if (!P7Zip::isAvailable(QStringLiteral("x.7z")))
        QSKIP("no 7z program");
    // A separate source directory per data tag, so rows do not mix their entries.
    const QString source = m_dir.filePath(QStringLiteral("source-%1").arg(QTest::currentDataTag()));
    for (const QString& entry : entries)
        writeFile(source + QLatin1Char('/') + entry, entry.toUtf8());
    const QString shown = f->rig->root(f->rig->ownPeer()) + QStringLiteral("/archives");
    QDir().mkpath(shown);
    const QString archive = shown + QStringLiteral("/pack.7z");
    const QString error = sevenZip(archive, source, entries);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    for (const QString& name : existing)
        writeFile(shown + QLatin1Char('/') + name, "mine");

    // The archive plus any pre-existing files.
    Filer* filer = filerIn(f->rig->ownPeer(), shown, 1 + existing.size());
    QVERIFY(filer);
    selectNames(filer, { QStringLiteral("pack.7z") });
    QSignalSpy finished(filer, &Filer::extractionFinished);
    QSignalSpy failed(filer, &Filer::extractionFailed);
    filer->onExtractActionTriggered();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QCOMPARE(failed.count(), 0);
    const QString out = shown + QLatin1Char('/') + selected;
    // Argument 0 is the path of what came out, e.g. archives/notes (1).txt in the clash row.
    QCOMPARE(finished.first().at(0).toString(), out);
    // The selection follows after the signal, so it is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(filer->currentItemPath(), out, 30000);
    const QModelIndexList rows = filer->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().data(VfsModel::PathRole).toString(), out);
    // What was there before is untouched.
    for (const QString& name : existing) {
        QFile file(shown + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("mine"));
    }
}

void TestFilerLaunch::extractRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("status");
    QTest::newRow("broken archive") << "broken" << "Extraction of pack.7z failed";
    QTest::newRow("another machine's archive") << "remote" << "";
    QTest::newRow("Filer not active") << "inactive" << "";
}

void TestFilerLaunch::extractRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, status);
    if (!P7Zip::isAvailable(QStringLiteral("x.7z")))
        QSKIP("no 7z program");
    IPeer* peer = f->rig->ownPeer();
    // Under the own peer; the remote row replaces it with the far peer's directory.
    QString shown = f->rig->root(f->rig->ownPeer()) + QStringLiteral("/archives");
    if (kind == QLatin1String("remote")) {
        RigPeer* far = f->rig->addPeer(QStringLiteral("far"));
        peer = far;
        shown = f->rig->root(far) + QStringLiteral("/archives");
    }
    const QString archive = shown + QStringLiteral("/pack.7z");
    if (kind == QLatin1String("broken")) {
        // Written directly rather than by 7z, so it is not a complete archive.
        writeFile(archive, "7z\xbc\xaf\x27\x1c but nothing more");
    } else {
        // The other kinds get a real one-entry archive, so only the remote or inactive condition
        // can stop extraction.
        writeFile(m_dir.filePath(QStringLiteral("single/notes.txt")), "notes");
        QDir().mkpath(shown);
        const QString error = sevenZip(archive, m_dir.filePath(QStringLiteral("single")), { QStringLiteral("notes.txt") });
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    Filer* filer = filerIn(peer, shown, 1);
    QVERIFY(filer);
    selectNames(filer, { QStringLiteral("pack.7z") });
    if (kind == QLatin1String("inactive"))
        f->hub->setActiveFiler(f->pane.get(), f->newFiler());
    QSignalSpy finished(filer, &Filer::extractionFinished);
    QSignalSpy failed(filer, &Filer::extractionFailed);
    filer->onExtractActionTriggered();
    if (!status.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 60000);
        // Compared by prefix, since the status bar shows a shortened reason.
        QVERIFY2(statusText(filer).startsWith(status), qPrintable(statusText(filer)));
        // The status bar cuts a long reason off: the whole message stands
        // in a box over the window, as plain text.
        QPointer<QMessageBox> box;
        // Found by object name among the window's children.
        QTRY_VERIFY_WITH_TIMEOUT(
            (box = filer->window()->findChild<QMessageBox*>(QStringLiteral("extractionFailure"))) && box->isVisible(),
            30000);
        QCOMPARE(box->text(), failed.first().at(0).toString());
        QCOMPARE(box->textFormat(), Qt::PlainText);
        box->close();
        // The QPointer turns null once the box is deleted, so closing it must lead to its
        // deletion.
        QTRY_VERIFY_WITH_TIMEOUT(!box, 30000);
    } else {
        // Nothing was started: no extraction object hangs on the Filer.
        QVERIFY(filer->findChildren<P7Zip*>().isEmpty());
        QCOMPARE(failed.count(), 0);
        QVERIFY(!filer->window()->findChild<QMessageBox*>());
    }
    QCOMPARE(finished.count(), 0);
    // Only the archive remains, so neither extracted output nor a partial file was left behind.
    QCOMPARE(QDir(shown).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{ QStringLiteral("pack.7z") });
}

QTEST_MAIN(TestFilerLaunch)
#include "tst_filerlaunch.moc"
