/*
 * Drives real Filer windows against servers on temporary trees: keys are pressed in the view, the
 * breadcrumb, the rename editor, the new-folder dialog and the delete question. Results are then
 * checked on disk, in the home trash, in the job model, in the status bar and through
 * pendingRequests. Each test gets a new FileOpsFixture in init, destroyed in cleanup. FailingTrash
 * replaces one peer's trash so that a single name fails while the others really go to the trash,
 * which makes partly done trash jobs reachable. The helpers share m_dir, so work, or code that
 * sets m_dir itself, must run before renameTo or select are used.
 */
#include "fileopstestbase.h"

#include "jobs/vfsdeletejob.h"
#include "vfs/client/vfsclientvelm.h"
#include "vfs/server/vfsdesktoptrash.h"
#include "vfs/server/vfsservervelm.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>

namespace {

// The desktop trash, except for one name, which the trash "does not
// support" (as a file system without a trash answers).
class FailingTrash : public VfsTrash
{
public:
    explicit FailingTrash(const QByteArray& failing) : m_failing(failing) {}
    Result moveToTrash(int directoryFd, const char* name, const char* nativePath) override
    {
        // Compares the bare entry name, not a path, so the name fails in whatever folder it is
        // trashed from.
        if (m_failing == name)
            return NotSupported;
        // Every other name goes to a real desktop trash, so items around the failing one land in
        // the home trash.
        return m_desktop.moveToTrash(directoryFd, name, nativePath);
    }

private:
    QByteArray m_failing;
    VfsDesktopTrash m_desktop;
};

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

QString trashPath()
{
    // The tests look under this directory's files/ for trashed entries and under info/ for their
    // .trashinfo records.
    return QString::fromStdString(VfsDesktopTrash::homeTrashPath());
}

} // namespace

// Trash, delete, new folder and rename in a Filer, against real servers on
// temporary trees over the in-process link. Nothing is deleted without a
// confirmation, nothing is created or moved outside the folder shown, and
// every failure shows in the status bar.
class TestFilerFileOps : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void trashNeedsTheFocusAndLandsInTheTrash();
    void emptySelectionStartsNoJob();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void trashFailureAsksAboutTheFailingItem_data();
    void trashFailureAsksAboutTheFailingItem();
    void closedFilerLeavesNoTrashHalfDone_data();
    void closedFilerLeavesNoTrashHalfDone();
    void folderCountFollowsTheRows();
    void refusedNames_data();
    void refusedNames();
    void newFolderPlace_data();
    void newFolderPlace();
    void typedNames_data();
    void typedNames();
    void renameThroughTheEditor();
    void failuresShow_data();
    void failuresShow();
    void lateAnswersTouchNothing();
    void answersReachOnlyTheirFiler();

private:
    // A directory "work" of the own peer holding entries; a Filer shows it.
    Filer* work(const QStringList& files, const QStringList& dirs = {});
    // Opens the rename editor on name (F2) and commits text through the model.
    bool renameTo(Filer* filer, const QString& name, const QString& text);
    // Asks for a new folder (F7) and enters text in the dialog.
    bool newFolder(Filer* filer, const QString& text);

    // Replaced in init and released in cleanup, so no fixture object outlives its test.
    std::unique_ptr<FileOpsFixture> x;
    // The work directory of the current test; work() sets it, as do tests that make their own
    // peer, and the helpers build every path from it.
    QString m_dir;
};

void TestFilerFileOps::init()
{
    x.reset(new FileOpsFixture);
}

void TestFilerFileOps::cleanup()
{
    x.reset();
}

Filer* TestFilerFileOps::work(const QStringList& files, const QStringList& dirs)
{
    m_dir = x->f->rig->root(x->f->rig->ownPeer()) + QStringLiteral("/work");
    // A list with one empty name is passed when no subfolders are wanted, so makeDirs is still
    // given the directory itself to make.
    FilerFixture::makeDirs(m_dir, dirs.isEmpty() ? QStringList{ QString() } : dirs);
    FilerFixture::makeFiles(m_dir, files);
    // The last argument is the number of entries the new Filer should show: every file plus every
    // folder.
    return x->filerIn(x->f->rig->ownPeer(), m_dir, files.size() + dirs.size());
}

bool TestFilerFileOps::renameTo(Filer* filer, const QString& name, const QString& text)
{
    // F2 reaches the view only once the entry is selected and the view has focus, so either
    // failing ends the helper with false.
    if (!FileOpsFixture::select(filer, m_dir, { name }) || !FileOpsFixture::focusView(filer))
        return false;
    QTest::keyClick(filer->currentView(), Qt::Key_F2);
    const QModelIndex index = FileOpsFixture::shown(filer, m_dir + QLatin1Char('/') + name);
    // No editor widget on the index means F2 opened none; the caller's QVERIFY then fails instead
    // of touching a null widget.
    if (!filer->currentView()->indexWidget(index))
        return false;
    // The model hears the editor's commit; a NUL cannot be typed.
    filer->proxy()->setData(index, text, Qt::EditRole);
    // Escape closes the editor without a commit of its own, so the only rename request is the one
    // made by setData above.
    QTest::keyClick(filer->currentView()->indexWidget(index), Qt::Key_Escape);
    return true;
}

bool TestFilerFileOps::newFolder(Filer* filer, const QString& text)
{
    if (!FileOpsFixture::focusView(filer))
        return false;
    QTest::keyClick(filer->currentView(), Qt::Key_F7);
    // Found by object name among the Filer's children; the dialog being visible proves F7 reached
    // the Filer.
    auto* dialog = filer->findChild<QInputDialog*>(QStringLiteral("newFolderDialog"));
    if (!dialog || !dialog->isVisible())
        return false;
    dialog->setTextValue(text);
    QTest::keyClick(dialog->findChild<QLineEdit*>(), Qt::Key_Return);
    // The dialog closes on Return even for names the Filer refuses; the refusal then shows in the
    // status bar, which typedNames checks.
    return !dialog->isVisible();
}

void TestFilerFileOps::trashNeedsTheFocusAndLandsInTheTrash()
{
    Filer* filer = work({ QStringLiteral("a.txt") });
    QVERIFY(filer);
    // Counts jobs added to the job model, so each case can tell whether a trash or delete actually
    // started.
    QSignalSpy added(x->jobs.get(), &VfsJobModel::jobAdded);
    QVERIFY(FileOpsFixture::select(filer, m_dir, { QStringLiteral("a.txt") }));

    // The breadcrumb's path field has the keys: Delete is the field's, and
    // the trash action, however it comes, does nothing.
    QObject* bar = filer->topNavigation()->rootObject();
    QVERIFY(bar);
    // Puts the QML breadcrumb into path editing, so its field takes the focus and the keys.
    QMetaObject::invokeMethod(bar, "editPath");
    filer->topNavigation()->setFocus();
    QTRY_VERIFY(filer->topNavigation()->hasFocus());
    QVERIFY(!filer->hasFocus());
    QTest::keyClick(filer->topNavigation(), Qt::Key_Delete);
    // The Filer's handler runs and records the command, yet with the focus outside the Filer no
    // job is added and the file stays.
    SharedActions::trash->trigger();
    QVERIFY(filer->actedOn().contains(QStringLiteral("trash")));
    QCOMPARE(added.count(), 0);
    QVERIFY(exists(m_dir + QStringLiteral("/a.txt")));

    QVERIFY(FileOpsFixture::focusView(filer));
    // With the view focused, one Delete adds exactly one job.
    QTest::keyClick(filer->currentView(), Qt::Key_Delete);
    QCOMPARE(added.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!exists(m_dir + QStringLiteral("/a.txt")), 15000);
    QVERIFY(exists(trashPath() + QStringLiteral("/files/a.txt")));
    QFile info(trashPath() + QStringLiteral("/info/a.txt.trashinfo"));
    QVERIFY(info.open(QIODevice::ReadOnly));
    // Each trashed item gets an info record; a Path= line in it shows the record was written.
    QVERIFY(info.readAll().contains("Path="));
    // No question was asked for a trash that worked.
    QVERIFY(!filer->findChild<QMessageBox*>());
}

void TestFilerFileOps::emptySelectionStartsNoJob()
{
    Filer* filer = work({ QStringLiteral("a.txt") });
    QVERIFY(filer);
    QSignalSpy added(x->jobs.get(), &VfsJobModel::jobAdded);
    filer->selectionModel()->clearSelection();
    QVERIFY(FileOpsFixture::focusView(filer));
    // The keys find the actions disabled; the Filer's own commands, reached
    // some other way, still start nothing.
    QTest::keyClick(filer->currentView(), Qt::Key_Delete);
    QTest::keyClick(filer->currentView(), Qt::Key_Delete, Qt::ShiftModifier);
    QVERIFY(filer->actedOn().isEmpty());
    filer->onTrashActionTriggered();
    filer->onDeleteActionTriggered();
    // actedOn records each command in call order even with nothing selected; neither call adds a
    // job, asks a question or removes the file.
    QCOMPARE(filer->actedOn(), (QStringList{ "trash", "delete" }));
    QCOMPARE(added.count(), 0);
    QCOMPARE(x->jobs->rowCount(), 0);
    QVERIFY(!filer->findChild<QMessageBox*>());
    QVERIFY(exists(m_dir + QStringLiteral("/a.txt")));
}

void TestFilerFileOps::deleteAsksFirst_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<int>("key"); // 0: the Cancel button is clicked
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("one folder, Escape") << QStringList{ "sub" } << int(Qt::Key_Escape)
                                        << "Do you really want to delete the folder “sub” permanently?" << false;
    QTest::newRow("one file, Cancel") << QStringList{ "a.txt" } << 0
                                      << "Do you really want to delete “a.txt” permanently?" << false;
    // One selected item is named in the question, with folders called folders; several items are
    // given only as a count.
    QTest::newRow("three items, Return") << QStringList{ "a.txt", "b.txt", "sub" } << int(Qt::Key_Return)
                                         << "Do you really want to delete these 3 items permanently?" << true;
}

void TestFilerFileOps::deleteAsksFirst()
{
    QFETCH(QStringList, selected);
    QFETCH(int, key);
    QFETCH(QString, question);
    QFETCH(bool, deleted);
    Filer* filer = work({ QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt") },
                        { QStringLiteral("sub") });
    QVERIFY(filer);
    QSignalSpy added(x->jobs.get(), &VfsJobModel::jobAdded);
    QVERIFY(FileOpsFixture::select(filer, m_dir, selected));
    QVERIFY(FileOpsFixture::focusView(filer));
    QTest::keyClick(filer->currentView(), Qt::Key_Delete, Qt::ShiftModifier);

    // The box does not block: nothing has happened while it is open.
    auto* box = filer->findChild<QMessageBox*>(QStringLiteral("confirmDeleteBox"));
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->text(), question);
    // Delete is the default button, so Return deletes, as the third row expects.
    QCOMPARE(box->defaultButton()->objectName(), QStringLiteral("deleteButton"));
    QCOMPARE(added.count(), 0);
    FileOpsFixture::shot(box, QStringLiteral("confirm-delete-") + QString::number(selected.size()));
    // A key of 0 stands for clicking Cancel instead of pressing a key.
    if (key)
        QTest::keyClick(box, Qt::Key(key));
    else
        box->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    // The box is gone once answered; only then are the job count and the disk checked.
    QTRY_VERIFY(!filer->findChild<QMessageBox*>());

    QCOMPARE(added.count(), deleted ? 1 : 0);
    for (const QString& name : selected) {
        if (deleted)
            QTRY_VERIFY_WITH_TIMEOUT(!exists(m_dir + QLatin1Char('/') + name), 15000);
        else
            QVERIFY(exists(m_dir + QLatin1Char('/') + name));
    }
    // Permanently, and nothing else.
    QVERIFY(!exists(trashPath() + QStringLiteral("/files/a.txt")));
    QVERIFY(exists(m_dir + QStringLiteral("/c.txt")));
}

void TestFilerFileOps::trashFailureAsksAboutTheFailingItem_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes: the rest goes for good") << true;
    QTest::newRow("no: nothing more goes") << false;
}

void TestFilerFileOps::trashFailureAsksAboutTheFailingItem()
{
    QFETCH(bool, yes);
    const QStringList items = { "item1", "item2", "item3", "item4", "item5" };
    Filer* filer = work(items + QStringList{ "other" });
    QVERIFY(filer);
    // Only item3 is refused; the other names go to the real trash, so the job stops partway
    // through.
    x->f->rig->server(x->f->rig->ownPeer())->setTrash(std::make_unique<FailingTrash>("item3"));
    auto* bar = filer->findChild<QStatusBar*>();
    QStringList shown;
    // Progress messages replace each other, so every text shown is collected to check for "1 of 5"
    // and "2 of 5" afterwards.
    connect(bar, &QStatusBar::messageChanged, bar, [&shown](const QString& text) { shown << text; });
    QVERIFY(FileOpsFixture::select(filer, m_dir, items));
    QVERIFY(FileOpsFixture::focusView(filer));
    QTest::keyClick(filer->currentView(), Qt::Key_F8);

    QMessageBox* box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = filer->findChild<QMessageBox*>(QStringLiteral("confirmDeleteBox"))), 15000);
    // 3 counts item3 through item5: the failing item and every selected item after it.
    QCOMPARE(box->text(), QStringLiteral("“item3” cannot be moved to the trash. Do you want to delete 3 items "
                                         "permanently, beginning with it?"));
    FileOpsFixture::shot(box, QStringLiteral("trash-failed"));
    // Items before it went to the trash, in the order they were selected.
    QVERIFY(exists(trashPath() + QStringLiteral("/files/item1")));
    QVERIFY(exists(trashPath() + QStringLiteral("/files/item2")));
    for (const char* name : { "item3", "item4", "item5" })
        QVERIFY(exists(m_dir + QLatin1Char('/') + QLatin1String(name)));
    QVERIFY(shown.contains(QStringLiteral("1 of 5")));
    QVERIFY(shown.contains(QStringLiteral("2 of 5")));

    // Return takes the default answer, deleting for good; Escape declines.
    QTest::keyClick(box, yes ? Qt::Key_Return : Qt::Key_Escape);
    if (yes) {
        for (const char* name : { "item3", "item4", "item5" })
            QTRY_VERIFY_WITH_TIMEOUT(!exists(m_dir + QLatin1Char('/') + QLatin1String(name)), 15000);
        // The last answer may come a moment after the disk shows it.
        QTRY_VERIFY(shown.contains(QStringLiteral("5 of 5")));
    } else {
        // Declining leaves the failure of the first refused item in the status bar and deletes
        // nothing more.
        QTRY_COMPARE(FileOpsFixture::status(filer), QStringLiteral("Failed to put item3 in the trash."));
        for (const char* name : { "item3", "item4", "item5" })
            QVERIFY(exists(m_dir + QLatin1Char('/') + QLatin1String(name)));
    }
    // Under either answer, nothing from item3 on reaches the trash: they are deleted for good or
    // stay in place.
    for (const char* name : { "item3", "item4", "item5" })
        QVERIFY(!exists(trashPath() + QStringLiteral("/files/") + QLatin1String(name)));
    // "other" was never selected and stays.
    QVERIFY(exists(m_dir + QStringLiteral("/other")));
    // The job leaves the model once it ends, whatever the answer was.
    QTRY_COMPARE(x->jobs->rowCount(), 0);
}

void TestFilerFileOps::closedFilerLeavesNoTrashHalfDone_data()
{
    QTest::addColumn<QByteArray>("failing"); // the one item the trash refuses; empty: none
    QTest::addColumn<bool>("closeWhileAsked");
    // An empty name installs no FailingTrash, so all 40 files go to the real trash.
    QTest::newRow("closed at the start: every file ends in the trash") << QByteArray() << false;
    QTest::newRow("closed at the start: the question comes to the other Filer") << QByteArray("f07") << false;
    QTest::newRow("closed while asking: the question is asked again") << QByteArray("f07") << true;
}

// A trash of many files runs on after the Filer that started it is closed:
// to its end, and through the question about an item that cannot be
// trashed, which then reaches the Filer left in the window.
void TestFilerFileOps::closedFilerLeavesNoTrashHalfDone()
{
    QFETCH(QByteArray, failing);
    QFETCH(bool, closeWhileAsked);
    QStringList items;
    // Names f00 to f39, padded to two digits, so "f07" is at index 7.
    for (int i = 0; i < 40; ++i)
        items << QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
    m_dir = x->f->rig->root(x->f->rig->ownPeer()) + QStringLiteral("/work");
    FilerFixture::makeDirs(m_dir, { QString() });
    FilerFixture::makeFiles(m_dir, items);
    Filer* other = x->filerIn(x->f->rig->ownPeer(), m_dir, items.size());
    QVERIFY(other);
    // QPointer turns null when the Filer is deleted; the close lambda relies on that to prove the
    // tab closed was this one.
    QPointer<Filer> filer = x->filerIn(x->f->rig->ownPeer(), m_dir, items.size());
    QVERIFY(filer);
    // The tab closed below is the active one, so this Filer must be active before the job starts.
    QTRY_COMPARE(x->f->hub->activeFiler(), filer.data());
    if (!failing.isEmpty())
        x->f->rig->server(x->f->rig->ownPeer())->setTrash(std::make_unique<FailingTrash>(failing));
    QSignalSpy added(x->jobs.get(), &VfsJobModel::jobAdded);
    QVERIFY(FileOpsFixture::select(filer, m_dir, items));
    QVERIFY(FileOpsFixture::focusView(filer));
    QTest::keyClick(filer->currentView(), Qt::Key_Delete);
    QCOMPARE(added.count(), 1);
    // Takes the job from the first jobAdded emission; the QPointer shows at the end that the job
    // deleted itself once done.
    QPointer<VfsDeleteJob> job = qobject_cast<VfsDeleteJob*>(added.first().first().value<VfsJob*>());
    QVERIFY(job);

    // A failing QVERIFY here returns only from the lambda, so the test checks currentTestFailed
    // after calling it.
    auto close = [&] {
        QVERIFY(x->f->pane->hasMultipleTabs());
        x->f->pane->closeFilerTab();
        // Runs pending deleteLater calls now, so the Filer is gone before the checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!filer);
    };
    if (closeWhileAsked) {
        QMessageBox* first = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((first = filer->findChild<QMessageBox*>(QStringLiteral("confirmDeleteBox"))), 15000);
        QTRY_VERIFY(first->isVisible());
        close();
    } else {
        // Closed before the job took its first step: all of it is still to do.
        close();
        // The job outlives the Filer that started it.
        QVERIFY(job);
        for (const QString& name : items)
            QVERIFY(exists(m_dir + QLatin1Char('/') + name));
    }
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(x->f->hub->activeFiler(), other);

    int trashedBefore = items.size();
    if (!failing.isEmpty()) {
        // With "f07", trashedBefore is 7, and the question asks about 40 - 7 = 33 items.
        trashedBefore = items.indexOf(QString::fromLatin1(failing));
        QMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = other->findChild<QMessageBox*>(QStringLiteral("confirmDeleteBox"))), 15000);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("“%1” cannot be moved to the trash. Do you want to delete %2 items "
                                             "permanently, beginning with it?")
                                  .arg(QString::fromLatin1(failing))
                                  .arg(items.size() - trashedBefore));
        // Return deletes the 33 remaining items for good.
        QTest::keyClick(box, Qt::Key_Return);
    }
    for (int i = 0; i < items.size(); ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(!exists(m_dir + QLatin1Char('/') + items.at(i)), 15000);
        // Item i is in the trash only when it came before the failing one: all 40 with no failing
        // name, f00 to f06 with "f07".
        QCOMPARE(exists(trashPath() + QStringLiteral("/files/") + items.at(i)), i < trashedBefore);
    }
    // The job is deleted after finishing, which nulls the QPointer.
    QTRY_VERIFY(!job);
    QTRY_COMPARE(x->jobs->rowCount(), 0);
    QVERIFY(!other->findChild<QMessageBox*>());
    // The Filer that answered the question shows no failure.
    QVERIFY(FileOpsFixture::status(other).isEmpty());
}

// With nothing selected the status bar counts the shown folder's items as
// they are now: after its listing came, after a file appeared in it and
// after one was renamed through the Filer.
void TestFilerFileOps::folderCountFollowsTheRows()
{
    RigPeer* peer = x->f->rig->addPeer(QStringLiteral("counted"), 20);
    m_dir = x->f->rig->root(peer) + QStringLiteral("/work");
    FilerFixture::makeDirs(m_dir, { QString() });
    FilerFixture::makeFiles(m_dir, { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") });
    Filer* filer = x->filerIn(peer, m_dir, 3);
    QVERIFY(filer);
    QTRY_COMPARE(filer->statusMessage(), QStringLiteral("3 items"));

    FilerFixture::makeFiles(m_dir, { QStringLiteral("d") });
    VfsModel* model = FilerFixture::modelOf(peer);
    // Asks the model to list the folder again so the new file d shows up.
    model->fetchMore(model->indexForPath(m_dir));
    QTRY_VERIFY_WITH_TIMEOUT(model->indexForPath(m_dir + QStringLiteral("/d")).isValid(), 15000);
    QTRY_COMPARE(filer->statusMessage(), QStringLiteral("4 items"));

    QVERIFY(renameTo(filer, QStringLiteral("a"), QStringLiteral("e")));
    QTRY_VERIFY_WITH_TIMEOUT(model->indexForPath(m_dir + QStringLiteral("/e")).isValid(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!model->indexForPath(m_dir + QStringLiteral("/a")).isValid(), 15000);
    // The renamed row was the selection; it went with its old name.
    QVERIFY(!filer->selectionModel()->hasSelection());
    QTRY_COMPARE(filer->statusMessage(), QStringLiteral("4 items"));
    // a was renamed to e, so the proxy still holds four rows under the shown folder.
    QCOMPARE(filer->proxy()->rowCount(filer->currentView()->rootIndex()), 4);
}

void TestFilerFileOps::refusedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<bool>("refused");
    const QChar slash('/');
    const QChar backslash('\\');
    QTest::newRow("empty") << QString() << slash << true;
    QTest::newRow("dot") << "." << slash << true;
    QTest::newRow("dot dot") << ".." << slash << true;
    QTest::newRow("slash") << "a/b" << slash << true;
    // "/" is refused even on a peer whose separator is a backslash.
    QTest::newRow("slash on a backslash peer") << "a/b" << backslash << true;
    QTest::newRow("backslash") << "a\\b" << slash << true;
    // The explicit length 3 keeps the embedded NUL, which a NUL-terminated literal would cut
    // short.
    QTest::newRow("NUL") << QString::fromUtf8("a\0b", 3) << slash << true;
    QTest::newRow("spaces around") << " x " << slash << false;
    QTest::newRow("three dots") << "..." << slash << false;
    QTest::newRow("dot file") << ".hidden" << slash << false;
}

void TestFilerFileOps::refusedNames()
{
    QFETCH(QString, name);
    QFETCH(QChar, separator);
    QFETCH(bool, refused);
    // An empty reason means the name is accepted; any text is the reason it is refused.
    QCOMPARE(!Filer::refusedNameReason(name, separator).isEmpty(), refused);
}

void TestFilerFileOps::newFolderPlace_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("expected");
    // Every row expects "made" directly in the shown folder; a selected folder never becomes the
    // parent.
    QTest::newRow("no selection: in the shown folder") << QStringList() << "made";
    QTest::newRow("beside the selected folder, not in it") << QStringList{ "sub" } << "made";
    QTest::newRow("beside the first selected item") << QStringList{ "a.txt", "sub" } << "made";
}

void TestFilerFileOps::newFolderPlace()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, expected);
    Filer* filer = work({ QStringLiteral("a.txt") }, { QStringLiteral("sub") });
    QVERIFY(filer);
    if (selected.isEmpty())
        filer->selectionModel()->clearSelection();
    else
        QVERIFY(FileOpsFixture::select(filer, m_dir, selected));
    QVERIFY(newFolder(filer, QStringLiteral("made")));
    // Accepting the dialog sends one request at once; the count drops back to 0 when the answer
    // arrives.
    QCOMPARE(filer->pendingRequests(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(exists(m_dir + QLatin1Char('/') + expected), 15000);
    QTRY_COMPARE(filer->pendingRequests(), 0);
    QVERIFY(!exists(m_dir + QStringLiteral("/sub/made")));
    // The new folder is loaded into the model.
    QTRY_VERIFY(FilerFixture::modelOf(filer->peer())->indexForPath(m_dir + QStringLiteral("/made")).isValid());
    QVERIFY(FileOpsFixture::status(filer).isEmpty());
}

void TestFilerFileOps::typedNames_data()
{
    QTest::addColumn<bool>("rename");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message"); // empty: made; else the message's start
    // One message covers "/", "\\" and NUL alike.
    const QString sep = QStringLiteral("A name cannot hold “/”, “\\” or a NUL character.");
    for (bool rename : { false, true }) {
        const char* kind = rename ? "rename" : "new folder";
        const QString failed = rename ? QStringLiteral("Failed to rename: ") : QStringLiteral("Failed to create folder: ");
        QTest::addRow("%s: empty", kind) << rename << "" << "A name is needed.";
        QTest::addRow("%s: dot", kind) << rename << "." << "“.” cannot be used as a name.";
        QTest::addRow("%s: dot dot", kind) << rename << ".." << "“..” cannot be used as a name.";
        QTest::addRow("%s: slash", kind) << rename << "a/b" << sep;
        if (rename)
            QTest::addRow("%s: NUL", kind) << rename << QString::fromUtf8("a\0b", 3) << sep;
        QTest::addRow("%s: spaces around", kind) << rename << " x " << QString();
        // Each 'n' is one byte, so 255 characters is 255 bytes, which is accepted; 256 is refused
        // by the peer with a "Failed" message.
        QTest::addRow("%s: 255 bytes", kind) << rename << QString(255, QLatin1Char('n')) << QString();
        QTest::addRow("%s: 256 bytes", kind) << rename << QString(256, QLatin1Char('n')) << failed;
    }
}

void TestFilerFileOps::typedNames()
{
    QFETCH(bool, rename);
    QFETCH(QString, name);
    QFETCH(QString, message);
    Filer* filer = work({ QStringLiteral("a.txt") }, { QStringLiteral("a") });
    QVERIFY(filer);
    // Hidden entries are included so the after-listing covers everything the operation could have
    // made.
    const QStringList before = QDir(m_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QVERIFY(rename ? renameTo(filer, QStringLiteral("a.txt"), name) : newFolder(filer, name));
    // Messages not starting with "Failed" are the Filer's own refusals, made before anything is
    // sent; "Failed" messages come from the peer; an empty message means success.
    const bool refusedHere = !message.isEmpty() && !message.startsWith(QLatin1String("Failed"));
    if (refusedHere) {
        // Refused before anything was sent.
        QCOMPARE(filer->pendingRequests(), 0);
        QCOMPARE(FileOpsFixture::status(filer), message);
    } else if (!message.isEmpty()) {
        // The peer refused; it shows.
        QTRY_VERIFY_WITH_TIMEOUT(FileOpsFixture::status(filer).startsWith(message), 15000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(exists(m_dir + QLatin1Char('/') + name), 15000);
        QTRY_COMPARE(filer->pendingRequests(), 0);
        QVERIFY(FileOpsFixture::status(filer).isEmpty());
    }
    QTRY_COMPARE(filer->pendingRequests(), 0);
    // Nothing landed anywhere else: the folder holds what it held, plus the
    // new name (in place of a.txt for a rename).
    QStringList after = QDir(m_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QStringList expected = before;
    if (message.isEmpty()) {
        if (rename)
            expected.removeOne(QStringLiteral("a.txt"));
        expected << name;
    }
    after.sort();
    expected.sort();
    QCOMPARE(after, expected);
    // The folder "a" sits beside a.txt; it must stay empty, so "a/b" did not create b inside it.
    QCOMPARE(QDir(m_dir + QStringLiteral("/a")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestFilerFileOps::renameThroughTheEditor()
{
    Filer* filer = work({ QStringLiteral("a") });
    QVERIFY(filer);
    VfsClient* client = x->f->rig->ownPeer()->vfsClient();
    struct Sent
    {
        quint32 flags;
        QString source;
        QString destination;
    };
    QList<Sent> sent;
    // DirectConnection runs the lambda in the thread that emits the update, so the job's mutex is
    // held while its fields are copied.
    connect(client, &VfsClient::moveUpdate, this, [&sent](VfsMoveJob* job) {
        QMutexLocker lock(&job->mutex);
        sent << Sent{ job->flags, job->sourcePath, job->destinationPath };
    }, Qt::DirectConnection);
    const QModelIndex index = FileOpsFixture::shown(filer, m_dir + QStringLiteral("/a"));
    QVERIFY(FileOpsFixture::select(filer, m_dir, { QStringLiteral("a") }));
    QVERIFY(FileOpsFixture::focusView(filer));

    // Escape cancels.
    QTest::keyClick(filer->currentView(), Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(filer->currentView()->indexWidget(index));
    QVERIFY(editor);
    editor->setText(QStringLiteral("c"));
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_VERIFY(!filer->currentView()->indexWidget(index));
    // The same name sends nothing.
    QTest::keyClick(filer->currentView(), Qt::Key_F2);
    editor = qobject_cast<QLineEdit*>(filer->currentView()->indexWidget(index));
    QVERIFY(editor);
    editor->setText(QStringLiteral("a"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Committing the unchanged name sends no request.
    QCOMPARE(filer->pendingRequests(), 0);
    // Enter commits: one move from /x/a to /x/b that refuses to replace.
    QTRY_VERIFY(!filer->currentView()->indexWidget(index));
    QVERIFY(FileOpsFixture::focusView(filer));
    QTest::keyClick(filer->currentView(), Qt::Key_F2);
    editor = qobject_cast<QLineEdit*>(filer->currentView()->indexWidget(index));
    QVERIFY(editor);
    editor->setText(QStringLiteral("b"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 15000);
    QCOMPARE(sent.first().flags, quint32(3));
    QCOMPARE(sent.first().source, m_dir + QStringLiteral("/a"));
    QCOMPARE(sent.first().destination, m_dir + QStringLiteral("/b"));
    QTRY_VERIFY(exists(m_dir + QStringLiteral("/b")));
    QVERIFY(!exists(m_dir + QStringLiteral("/a")));
    // The name typed before Escape was never created.
    QVERIFY(!exists(m_dir + QStringLiteral("/c")));
    QTRY_VERIFY(FilerFixture::modelOf(filer->peer())->indexForPath(m_dir + QStringLiteral("/b")).isValid());
}

void TestFilerFileOps::failuresShow_data()
{
    QTest::addColumn<bool>("rename");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("rename onto an existing name") << true << "b.txt"
                                                  << "Failed to rename: an item of that name exists already";
    QTest::newRow("a folder that exists") << false << "sub"
                                          << "Failed to create folder: an item of that name exists already";
    QTest::newRow("a file of that name") << false << "b.txt"
                                         << "Failed to create folder: an item of that name exists already";
}

void TestFilerFileOps::failuresShow()
{
    QFETCH(bool, rename);
    QFETCH(QString, name);
    QFETCH(QString, message);
    Filer* filer = work({ QStringLiteral("a.txt"), QStringLiteral("b.txt") }, { QStringLiteral("sub") });
    QVERIFY(filer);
    // Known content in b.txt would reveal an overwrite by the rename or the folder creation.
    QFile b(m_dir + QStringLiteral("/b.txt"));
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.write("b\n");
    b.close();
    QVERIFY(rename ? renameTo(filer, QStringLiteral("a.txt"), name) : newFolder(filer, name));
    QTRY_COMPARE_WITH_TIMEOUT(FileOpsFixture::status(filer), message, 15000);
    // The failed request no longer counts as pending once its failure is shown.
    QCOMPARE(filer->pendingRequests(), 0);
    QVERIFY(exists(m_dir + QStringLiteral("/a.txt")));
    QVERIFY(b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), QByteArray("b\n"));
    QVERIFY(QFileInfo(m_dir + QStringLiteral("/sub")).isDir());
}

void TestFilerFileOps::lateAnswersTouchNothing()
{
    // Every answer comes 300 ms late; the client gives up after 50 ms,
    // once the folder is shown.
    RigPeer* peer = x->f->rig->addPeer(QStringLiteral("slow"), 300);
    m_dir = x->f->rig->root(peer) + QStringLiteral("/work");
    FilerFixture::makeDirs(m_dir, { QString() });
    FilerFixture::makeFiles(m_dir, { QStringLiteral("a"), QStringLiteral("c") });
    Filer* filer = x->filerIn(peer, m_dir, 2);
    QVERIFY(filer);
    auto* client = qobject_cast<VfsClientVelm*>(peer->vfsClient());
    QVERIFY(client);
    client->setTimeouts(50, 50);

    QVERIFY(renameTo(filer, QStringLiteral("a"), QStringLiteral("b")));
    QCOMPARE(filer->pendingRequests(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(FileOpsFixture::status(filer),
                              QStringLiteral("Failed to rename: the machine did not answer in time"), 15000);
    // The timed-out request stops counting as pending at once, though the peer still answers
    // later.
    QCOMPARE(filer->pendingRequests(), 0);
    // The peer did it after all; its answer comes to a record that is gone.
    QTRY_VERIFY_WITH_TIMEOUT(exists(m_dir + QStringLiteral("/b")), 15000);

    // A Filer that closes while its request is out leaves the record to the
    // client.
    QVERIFY(renameTo(filer, QStringLiteral("c"), QStringLiteral("d")));
    QCOMPARE(filer->pendingRequests(), 1);
    // Deleted while its request is still out; the peer's later answer must not reach it.
    delete filer;
    QTRY_VERIFY_WITH_TIMEOUT(exists(m_dir + QStringLiteral("/d")), 15000);
    // Time for both answers to come back and be dropped (sanitizers watch).
    QTest::qWait(600);
}

void TestFilerFileOps::answersReachOnlyTheirFiler()
{
    m_dir = x->f->rig->root(x->f->rig->ownPeer()) + QStringLiteral("/work");
    FilerFixture::makeDirs(m_dir, { QString() });
    FilerFixture::makeFiles(m_dir, { QStringLiteral("a") });
    Filer* other = x->filerIn(x->f->rig->ownPeer(), m_dir, 1);
    QVERIFY(other);
    Filer* filer = x->filerIn(x->f->rig->ownPeer(), m_dir, 1);
    QVERIFY(filer);
    // The rename and the new folder below go through this Filer, the active one.
    QTRY_COMPARE(x->f->hub->activeFiler(), filer);

    QVERIFY(renameTo(filer, QStringLiteral("a"), QStringLiteral("b")));
    QVERIFY(newFolder(filer, QStringLiteral("sub")));
    // Both requests count only on the Filer that sent them.
    QCOMPARE(filer->pendingRequests(), 2);
    QCOMPARE(other->pendingRequests(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(filer->pendingRequests(), 0, 15000);
    QVERIFY(exists(m_dir + QStringLiteral("/b")));
    QVERIFY(exists(m_dir + QStringLiteral("/sub")));
    // One move only: the other Filer on the same peer sent none of its own.
    QVERIFY(!exists(m_dir + QStringLiteral("/a")));
    QVERIFY(FileOpsFixture::status(other).isEmpty());
    QVERIFY(FileOpsFixture::status(filer).isEmpty());

    // A record the Filer never sent is not its to answer (or to free).
    VfsMoveJob foreign;
    foreign.jobStatus = VfsClientJob::JobFinished;
    foreign.status = 15;
    VfsMakeDirectoryJob foreignFolder;
    foreignFolder.jobStatus = VfsClientJob::JobFailed;
    filer->onVfsMoveJobUpdate(&foreign);
    filer->onVfsMakeDirectoryJobUpdate(&foreignFolder);
    // Neither foreign record, the finished move or the failed folder, leaves a message.
    QVERIFY(FileOpsFixture::status(filer).isEmpty());
}

QTEST_MAIN(TestFilerFileOps)
#include "tst_filerfileops.moc"
