/*
 * Builds and drives one file-browser pane: a page stack with a QML peer view, a QML machine list
 * and a files page (tree view, icon view, status bar), under a QML breadcrumb bar. Both views
 * share one sort/filter proxy and one selection model, whose source is the current peer's
 * VfsModel, swapped by setPeer(). The QML roots reach the Filer through signals looked up by name
 * and connected only when present, and page switches go back to the bar as peerViewActivated,
 * machineListActivated and filesViewActivated. Each Filer connects to the shared application
 * actions; FilerPrivate::act counts every arrival but records it only for the hub's active Filer.
 * An event filter on the views adds right-button strokes, middle-click tabs and Ctrl+wheel sizing.
 */
#include "filer/filer.h"
#include "filer/filer_p.h"

#include "core/logger.h"
#include "desktop/applauncher.h"
#include "filer/elidedlabel.h"
#include "filer/filerhub.h"
#include "filer/filericonview.h"
#include "filer/filerstatusbar.h"
#include "filer/filertreeview.h"
#include "filer/sharedactions.h"
#include "filer/topnavigation.h"
#include "jobs/vfsmanager.h"
#include "jobs/vfsjobmodel.h"
#include "models/vfsmodel.h"
#include "models/vfssortfilterproxymodel.h"
#include "peer/ipeer.h"
#include "peer/peermodel.h"
#include "share/shareopener.h"
#include "vfs/client/vfsclient.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

// Registers the pointer type by name so QML properties of that type resolve, and loads the filer
// resource that the qrc:/qml pages below come from; each Filer construction runs it.
static void initFilerPages()
{
    // The peer's models reach QML through properties of this type.
    qRegisterMetaType<QAbstractItemModel*>("QAbstractItemModel*");
    Q_INIT_RESOURCE(filer);
}

namespace {
// Connects a signal of a QML root to a slot of the Filer when the root has it.
void connectRoot(QObject* root, const char* signal, QObject* receiver, const char* slot,
                 Qt::ConnectionType type = Qt::AutoConnection)
{
    // A QML page that failed to load has no root, and nothing is connected.
    if (!root)
        return;
    // signal + 1 skips the code digit that SIGNAL() puts before the signature, leaving the name
    // the meta-object knows; a missing signal is logged and skipped, so the constructor goes on
    // wiring the rest.
    const QByteArray normalized = QMetaObject::normalizedSignature(signal + 1);
    if (root->metaObject()->indexOfSignal(normalized.constData()) < 0) {
        Logger::log(Logger::ERR1, "qml root lacks signal %s", normalized.constData());
        return;
    }
    QObject::connect(root, signal, receiver, slot, type);
}
} // namespace

// ---- FilerPrivate ----------------------------------------------------------

VfsManager* FilerPrivate::transfers() const
{
    // The hub's job manager is preferred; a Filer without a hub uses the one it made itself in
    // step 12.
    return hub ? hub->jobs() : vfsManager;
}

VfsModel* FilerPrivate::model() const
{
    // Null without a peer, or when the peer's model is not a VfsModel.
    return peer ? qobject_cast<VfsModel*>(peer->vfsFileSystemModel()) : nullptr;
}

QModelIndex FilerPrivate::sourceRoot() const
{
    // The folder the view shows, mapped through the proxy back to the peer's model; an invalid
    // index when the view, proxy or peer is missing.
    if (!currentView || !proxy || !peer)
        return QModelIndex();
    return proxy->mapToSource(currentView->rootIndex());
}

void FilerPrivate::setBreadCrumbProperty(const char* name, const QVariant& value)
{
    // Sets a property on the breadcrumb bar's QML root; does nothing when the bar's QML has no
    // root.
    if (topNavigation && topNavigation->rootObject())
        topNavigation->rootObject()->setProperty(name, value);
}

void FilerPrivate::releaseRetained()
{
    // The shown directory's hold goes back to the model that gave it; both are then forgotten, so
    // a second call does nothing.
    if (retainedModel && !retainedPath.isEmpty())
        retainedModel->releaseEntry(retainedPath);
    retainedModel = nullptr;
    retainedPath.clear();
}

bool FilerPrivate::isActive() const
{
    // Without a hub no Filer is active, so shared actions are never acted on.
    return hub && hub->activeFiler() == q;
}

bool FilerPrivate::act(const QString& what)
{
    // Counted before the check: actionsReached counts every Filer a shared action reached, while
    // actedOn holds only what the active one did.
    ++actionsReached;
    if (!isActive())
        return false;
    actedOn << what;
    return true;
}

// ---- construction ----------------------------------------------------------

Filer::Filer() : QWidget(nullptr) {}

// The steps run in order because later ones use earlier ones: the proxy of step 13 is set on the
// views of steps 8 and 10, and setViewMode comes last, once views, proxy and selection model
// exist.
Filer::Filer(QQmlEngine* engine, IDatabase* database, FilerHub* hub, QWidget* parent)
    : QWidget(parent), d(new FilerPrivate(this))
{
    initFilerPages();
    setObjectName(QStringLiteral("Filer"));
    d->hub = hub;
    d->database = database;
    d->engine = engine;
    // The clipboard comes from the hub; a Filer without a hub has none.
    d->clipboard = hub ? hub->clipboard() : nullptr;

    // 1. Layouts and the page stack.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    d->pages = new QStackedWidget(this);
    d->pages->setContentsMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);

    // 2. The hub.
    if (hub)
        connect(hub, &FilerHub::activeFilerChanged, this, &Filer::onActiveFilerChanged);

    // 3, 4. The peer page, first in the stack.
    d->peerViewPage = new QQuickWidget(engine, this);
    d->peerViewPage->setObjectName(QStringLiteral("peerViewPage"));
    d->peerViewPage->setResizeMode(QQuickWidget::SizeRootObjectToView);
    d->peerViewPage->setSource(QUrl(QStringLiteral("qrc:/qml/PeerView.qml")));
    d->peerViewPage->setMinimumSize(320, 480);
    // Null when the QML failed to load; connectRoot and the later peer property write then do
    // nothing.
    d->peerViewRoot = d->peerViewPage->rootObject();
    connectRoot(d->peerViewRoot, SIGNAL(pathClicked(QString)), this, SLOT(gotoPath(QString)));
    connectRoot(d->peerViewRoot, SIGNAL(editPeerAclClicked(QString, QString)), this,
                SLOT(onEditPeerAcl(QString, QString)));
    // Presses on this page pass through eventFilter too, which makes the Filer active.
    d->peerViewPage->installEventFilter(this);
    d->peerViewAction = new QAction(this);
    d->peerViewAction->setCheckable(true);
    addAction(d->peerViewAction);
    connect(d->peerViewAction, &QAction::triggered, this, &Filer::showPeerView);
    // Index 0 of the stack: the first page added is the one shown at first.
    d->pages->addWidget(d->peerViewPage);

    // 5. The files page.
    d->filesPage = new QWidget(this);
    d->filesPage->setObjectName(QStringLiteral("filesPage"));
    d->filesPage->setContentsMargins(0, 0, 0, 0);
    auto* filesLayout = new QVBoxLayout(d->filesPage);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    filesLayout->setSpacing(0);

    // 6. The machine list, second in the stack.
    d->machineListPage = new QQuickWidget(engine, this);
    d->machineListPage->setObjectName(QStringLiteral("machineListPage"));
    d->machineListPage->setResizeMode(QQuickWidget::SizeRootObjectToView);
    d->machineListPage->setSource(QUrl(QStringLiteral("qrc:/qml/MachineList.qml")));
    d->machineListPage->setMinimumSize(180, 480);
    d->machineListPage->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    d->machineListPage->installEventFilter(this);
    d->pages->addWidget(d->machineListPage);
    d->machineListAction = new QAction(this);
    d->machineListAction->setCheckable(true);
    addAction(d->machineListAction);
    connect(d->machineListAction, &QAction::triggered, this, &Filer::showMachineList);
    // The QML may declare the peer as IPeer* or as a plain QObject*; the IPeer* form is tried
    // first, and whichever is declared is connected.
    if (QObject* root = d->machineListPage->rootObject()) {
        if (root->metaObject()->indexOfSignal("peerSelected(IPeer*)") >= 0)
            connect(root, SIGNAL(peerSelected(IPeer*)), this, SLOT(onMachineListPeerClicked(IPeer*)));
        else
            connectRoot(root, SIGNAL(peerSelected(QObject*)), this, SLOT(onMachineListPeerClicked(IPeer*)));
    }

    // 7. The breadcrumb bar.
    d->topNavigation = new TopNavigation(engine, this);
    d->topNavigation->setObjectName(QStringLiteral("topNavigation"));
    if (QObject* root = d->topNavigation->rootObject()) {
        // The bar gets the Filer's own checkable action, so both trigger and read the same checked
        // state.
        root->setProperty("togglePeerViewAction", QVariant::fromValue<QObject*>(d->peerViewAction));
        connectRoot(root, SIGNAL(indexClicked(int)), this, SLOT(onBreadCrumpClicked(int)));
        connectRoot(root, SIGNAL(driveClicked(QString)), this, SLOT(onBreadCrumpDriveClicked(QString)));
        connectRoot(root, SIGNAL(pathEdited(QString)), this, SLOT(onBreadCrumpPathEdited(QString)));
        // The bar's height changes while its scene lays it out; the host is
        // fitted to it after that pass. Resized from within it, the host
        // would lay the scene out again inside the pass (a widget's resize
        // polishes its scene at once) and re-enter the height's binding.
        connectRoot(root, SIGNAL(implicitHeightChanged()), this, SLOT(adjustBreadCrumpHeight()),
                    Qt::QueuedConnection);
        connectRoot(root, SIGNAL(peerClicked()), this, SLOT(showPeerView()));
        connectRoot(root, SIGNAL(backToFilesClicked()), this, SLOT(showFilesView()));
        connectRoot(root, SIGNAL(upClicked()), this, SLOT(onUpClicked()));
        connectRoot(root, SIGNAL(backClicked()), this, SLOT(onBackClicked()));
        connectRoot(root, SIGNAL(forwardClicked()), this, SLOT(onForwardClicked()));
        connectRoot(root, SIGNAL(machineListClicked()), this, SLOT(showMachineList()));
        connectRoot(root, SIGNAL(homeClicked()), this, SLOT(onHomeClicked()));
        connectRoot(root, SIGNAL(columModeClicked()), this, SLOT(viewAsColumns()));
        connectRoot(root, SIGNAL(iconModeClicked()), this, SLOT(viewAsIcons()));
        // Each page signal of the Filer is forwarded to the bar's signal of the same name, only
        // when the bar declares it; "2" is the signal code SIGNAL() would put in front.
        for (const char* name : { "peerViewActivated()", "machineListActivated()", "filesViewActivated()" }) {
            const QByteArray signal = QByteArray("2") + name;
            if (root->metaObject()->indexOfSignal(name) >= 0)
                connect(this, signal.constData(), root, signal.constData());
        }
        // The first page shows without a switch: the bar learns it once its
        // state machine runs (it starts from the event loop), not at the
        // first switch, and shows no folder's path meanwhile.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The page is read when the queued call runs, so a switch made before then is what
                // the bar learns.
                if (d->pages->currentWidget() == d->peerViewPage)
                    emit peerViewActivated();
                else if (d->pages->currentWidget() == d->machineListPage)
                    emit machineListActivated();
                else
                    emit filesViewActivated();
            },
            Qt::QueuedConnection);
    }
    // Ctrl+L opens the bar's path field; the key is the Filer's alone, live
    // wherever the focus is inside it (file rows, bar, pages).
    auto* editPathAction = new QAction(this);
    editPathAction->setObjectName(QStringLiteral("editPathAction"));
    editPathAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // With WidgetWithChildrenShortcut the key fires only in the Filer holding focus, so several
    // Filers in one window do not clash over it.
    editPathAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(editPathAction);
    connect(editPathAction, &QAction::triggered, this, &Filer::editPath);
    connectRoot(d->topNavigation->rootObject(), SIGNAL(pageChanged()), this, SLOT(onBreadCrumpPageChanged()));
    // The host takes the height of the bar's root; adjustBreadCrumpHeight fits it again after
    // layout passes and resizes.
    d->topNavigation->setResizeMode(QQuickWidget::SizeViewToRootObject);
    d->topNavigation->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A press on the bar, as on the pages, makes this Filer active.
    d->topNavigation->installEventFilter(this);
    inner->addWidget(d->topNavigation);
    inner->addWidget(d->pages);

    // 8, 9. The tree view with the size actions.
    d->treeView = new FilerTreeView(this);
    d->treeView->setObjectName(QStringLiteral("FilerTreeView"));
    d->treeView->setAnimated(false);
    d->treeView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(d->treeView, &FilerTreeView::viewActivated, this, &Filer::activated);
    connect(d->treeView, &QAbstractItemView::activated, this, &Filer::onActivated);
    connect(d->treeView, &FilerTreeView::clearDropTarget, this, &Filer::clearDropTargetPath);
    // Both the viewport (mouse, wheel) and the view itself (keys) are filtered; eventFilter tells
    // the two apart.
    d->treeView->viewport()->installEventFilter(this);
    d->treeView->installEventFilter(this);
    filesLayout->addWidget(d->treeView);
    //% "Larger"
    d->largerAction = new QAction(qtTrId("action-larger"), this);
    d->largerAction->setShortcut(QKeySequence::ZoomIn);
    // WidgetShortcut: the zoom keys act only in the view holding focus, so both views get the
    // actions below.
    d->largerAction->setShortcutContext(Qt::WidgetShortcut);
    //% "Smaller"
    d->smallerAction = new QAction(qtTrId("action-smaller"), this);
    d->smallerAction->setShortcut(QKeySequence::ZoomOut);
    d->smallerAction->setShortcutContext(Qt::WidgetShortcut);
    d->treeView->addAction(d->largerAction);
    d->treeView->addAction(d->smallerAction);

    // 10. The icon view.
    d->iconView = new FilerIconView(this);
    connect(d->iconView, &FilerIconView::viewActivated, this, &Filer::activated);
    connect(d->iconView, &QAbstractItemView::activated, this, &Filer::onActivated);
    connect(d->iconView, &FilerIconView::clearDropTarget, this, &Filer::clearDropTargetPath);
    // The same two actions serve both views; only the focused view's shortcut fires.
    d->iconView->addAction(d->largerAction);
    d->iconView->addAction(d->smallerAction);
    d->iconView->viewport()->installEventFilter(this);
    d->iconView->installEventFilter(this);
    filesLayout->addWidget(d->iconView);

    // 11. The status bar; the files page is third in the stack.
    // Its texts (peer names, counts, paths in messages) are shortened to
    // the pane's width, never cut at its edge nor widening it; the short
    // free space beside them stays whole.
    d->statusBar = new FilerStatusBar(d->filesPage);
    d->statusBar->setSizeGripEnabled(false);
    d->statusLabel = new QLabel(d->statusBar);
    d->statusLabel->setTextFormat(Qt::PlainText);
    d->statusLabel->setContentsMargins(0, 0, 24, 0);
    d->statusBar->addPermanentWidget(d->statusLabel);
    // With stretch 1 the selection text takes what the permanent label leaves and is shortened to
    // it, so a long selection never widens the pane.
    d->selectionLabel = new ElidedLabel(d->statusBar);
    d->selectionLabel->setObjectName(QStringLiteral("statusSelectionLabel"));
    d->statusBar->addWidget(d->selectionLabel, 1);
    filesLayout->addWidget(d->statusBar);
    // Index 2 of the stack.
    d->pages->addWidget(d->filesPage);

    // 12. The job starter.
    // Copy jobs live beside the job model, on the network thread.
    d->vfsManager = new VfsManager(PeerModel::instance(), VfsJobModel::instance(), this);
    if (d->hub)
        d->hub->jobs(); // made now, so that the first paste finds it
    // The launcher belongs to the window, which makes it before its Filers;
    // a Filer never makes one of its own (it would outlive the database).
    AppLauncher* launcher = AppLauncher::current();
    // Without a current launcher, this Filer follows neither deferred nor failed launches.
    if (launcher)
        connect(launcher, &AppLauncher::deferAppLaunch, this, &Filer::onDeferAppLaunch);

    // 13. One proxy, one selection model.
    d->proxy = new VfsSortFilterProxyModel(this);
    // One selection model for both views, so switching between icons and columns keeps the
    // selection and the current row.
    d->selectionModel = new QItemSelectionModel(d->proxy, this);
    d->treeView->setModel(d->proxy);
    d->treeView->setSelectionModel(d->selectionModel);
    d->iconView->setModel(d->proxy);
    d->iconView->setSelectionModel(d->selectionModel);
    // Every selection change refreshes which file actions are enabled.
    connect(d->selectionModel, &QItemSelectionModel::selectionChanged, this, &Filer::onSelectionChanged);
    // The status bar's count of the shown folder's items follows its rows.
    connect(d->proxy, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent) { d->folderRowsChanged(parent); });
    connect(d->proxy, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex& parent) { d->folderRowsChanged(parent); });
    // A reset names no parent, so the count is redone for whatever folder the current view shows.
    connect(d->proxy, &QAbstractItemModel::modelReset, this,
            [this] { d->folderRowsChanged(d->currentView ? d->currentView->rootIndex() : QModelIndex()); });
    // A directory entered before its listing came: once its first rows are
    // there, the keys have a current row to start from.
    // Until the user moves, that row stays the first one as rows sort in.
    connect(d->proxy, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent) {
        // Only rows arriving in the shown folder count; rows in other expanded folders leave the
        // current row alone.
        if (!d->currentView || parent != d->currentView->rootIndex())
            return;
        const QModelIndex current = d->selectionModel->currentIndex();
        // Untouched means the current row is still the one placed here last time and nothing is
        // selected. E.g. b and c arrive, b becomes current; a then sorts in above as row 0 and
        // becomes current instead; once the user moves or selects, arriving rows change nothing.
        const bool untouched = current.isValid() && current == QModelIndex(d->autoCurrent)
                               && !d->selectionModel->hasSelection();
        if (current.isValid() && !untouched)
            return;
        const QModelIndex first = d->proxy->index(0, 0, parent);
        if (first.isValid() && first != current) {
            // Clear drops any selection; only the current row moves, and nothing is selected.
            d->selectionModel->setCurrentIndex(first, QItemSelectionModel::Clear | QItemSelectionModel::Current
                                                          | QItemSelectionModel::Rows);
            d->autoCurrent = first;
        }
    });

    // 14.
    layout->addLayout(inner);
    // Every pathChanged, including the one setPeer emits, runs onPathChanged in this Filer.
    connect(this, &Filer::pathChanged, this, &Filer::onPathChanged);

    // 15. The shared actions; the slots act only in the active Filer.
    auto connectAction = [this](QAction* action, void (Filer::*slot)()) {
        // A null shared action is skipped; the other actions are still connected.
        if (action)
            connect(action, &QAction::triggered, this, slot);
    };
    // Cut and copy go to one slot.
    connectAction(SharedActions::cut, &Filer::onCopyActionTriggered);
    connectAction(SharedActions::copy, &Filer::onCopyActionTriggered);
    connectAction(SharedActions::paste, &Filer::onPasteActionTriggered);
    connectAction(SharedActions::trash, &Filer::onTrashActionTriggered);
    connectAction(SharedActions::deleteItems, &Filer::onDeleteActionTriggered);
    connectAction(SharedActions::extract, &Filer::onExtractActionTriggered);
    connectAction(SharedActions::newFolder, &Filer::onNewFolderActionTriggered);
    connectAction(SharedActions::rename, &Filer::onRenameActionTriggered);
    connectAction(SharedActions::clearMarked, &Filer::clearMarkedFiles);
    connectAction(SharedActions::showProperties, &Filer::onShowPropertiesActionTriggered);
    connectAction(SharedActions::showInExplorer, &Filer::onShowInExplorerActionTriggered);
    connectAction(SharedActions::viewIcons, &Filer::viewAsIcons);
    connectAction(SharedActions::viewList, &Filer::viewAsList);
    connectAction(SharedActions::viewColumns, &Filer::viewAsColumns);
    if (SharedActions::showHidden)
        connect(SharedActions::showHidden, &QAction::triggered, this, [this](bool show) {
            // Every Filer follows the one switch.
            filterHidden(show);
        });

    // A launch that failed shows in the active Filer's status bar.
    if (launcher)
        connect(launcher, &AppLauncher::launchFailed, this, &Filer::onLaunchFailed);

    // 16.
    connect(d->largerAction, &QAction::triggered, this, &Filer::increaseItemSize);
    connect(d->smallerAction, &QAction::triggered, this, &Filer::decreaseItemSize);

    // 17.
    setViewMode(ViewColumns);
}

Filer::~Filer()
{
    // d is null only for the default constructor, which builds no pane; the accessors below then
    // answer empty values.
    if (!d)
        return;
    // The use of the shown directory goes back to the model it came from.
    d->releaseRetained();
    // The peer learns that this pane no longer shows it, as setPeer tells a peer it replaces.
    if (d->peer)
        d->peer->setActiveDisplay(false);
}

// ---- plain accessors --------------------------------------------------------

IPeer* Filer::peer() const { return d ? d->peer.data() : nullptr; }
// Each accessor returns an empty or zero value on a Filer made without a pane.
int Filer::viewMode() const { return d ? d->viewMode : ViewNone; }
// Standalone means the Filer is its own top-level window, not a child of another widget.
bool Filer::isStandalone() const { return windowFlags() & Qt::Window; }
QString Filer::uuid() const { return d ? d->uuid : QString(); }
void Filer::setUuid(const QString& uuid)
{
    if (d)
        d->uuid = uuid;
}
QList<FilerHistoryEntry> Filer::history() const
{
    // Copies the history into a new list.
    return d ? QList<FilerHistoryEntry>(d->history.begin(), d->history.end()) : QList<FilerHistoryEntry>();
}
QString Filer::pendingPath() const { return d ? d->pendingPath : QString(); }
QStackedWidget* Filer::pages() const { return d ? d->pages : nullptr; }
QWidget* Filer::filesPage() const { return d ? d->filesPage : nullptr; }
QQuickWidget* Filer::peerViewPage() const { return d ? d->peerViewPage : nullptr; }
QQuickWidget* Filer::machineListPage() const { return d ? d->machineListPage : nullptr; }
QQuickWidget* Filer::topNavigation() const { return d ? d->topNavigation : nullptr; }
QAbstractItemView* Filer::currentView() const { return d ? d->currentView : nullptr; }
FilerTreeView* Filer::treeView() const { return d ? d->treeView : nullptr; }
FilerIconView* Filer::iconView() const { return d ? d->iconView : nullptr; }
VfsSortFilterProxyModel* Filer::proxy() const { return d ? d->proxy : nullptr; }
QItemSelectionModel* Filer::selectionModel() const { return d ? d->selectionModel : nullptr; }
QList<int> Filer::visibleColumns() const
{
    return d ? QList<int>(d->visibleColumns.begin(), d->visibleColumns.end()) : QList<int>();
}
QString Filer::retainedPath() const { return d ? d->retainedPath : QString(); }
int Filer::actionsReached() const { return d ? d->actionsReached : 0; }
QStringList Filer::actedOn() const { return d ? d->actedOn : QStringList(); }

void Filer::showStatusMessage(const QString& text, int timeout)
{
    if (d && d->statusBar)
        d->statusBar->showMessage(text, timeout);
}

// ---- the peer ----------------------------------------------------------------

void Filer::setPeer(IPeer* peer)
{
    // Setting the same peer again does nothing, so the shown folder, selection and pending path
    // stay.
    if (!d || peer == d->peer)
        return;
    if (IPeer* old = d->peer) {
        // Every connection from the old peer, its model and its client to this Filer is cut, so
        // late signals of the old model cannot reach the views that now show another.
        if (QObject* model = old->vfsFileSystemModel())
            disconnect(model, nullptr, this, nullptr);
        if (QObject* client = old->vfsClient())
            disconnect(client, nullptr, this, nullptr);
        disconnect(old, nullptr, this, nullptr);
        old->setActiveDisplay(false);
    }
    // The shown directory's use belongs to the old model; the views leave it.
    d->releaseRetained();
    // A path still waiting to resolve or to be retried belonged to the old peer's tree.
    d->pendingPath.clear();
    d->retriedPath.clear();
    // Cleared before the proxy's source changes, so no selection points into the old model.
    d->selectionModel->clear();
    d->setBreadCrumbProperty("peer", QVariant::fromValue<QObject*>(peer));
    d->setBreadCrumbProperty("filer", QVariant::fromValue<QObject*>(this));
    Logger::log(Logger::NFO2, "filer set peer %p", static_cast<void*>(peer));

    d->peer = peer;
    emit peerChanged();
    // With no peer the views lose their source, and nothing new is connected.
    if (!peer) {
        d->proxy->setSourceModel(nullptr);
        return;
    }
    peer->setActiveDisplay(true);

    VfsModel* model = d->model();
    if (model) {
        // Queued: a path resolved during a model call is handled only after that call returns.
        connect(model, &VfsModel::pathResolved, this, &Filer::onPathResolved, Qt::QueuedConnection);
        connect(model, &VfsModel::renameRequest, this, &Filer::onRenameEditDone);
        connect(model, &QAbstractItemModel::dataChanged, this, &Filer::onVfsModelDataChanged);
        // The shown folder may be removed from under the view; shownFolderLeaving sees it while
        // its rows still exist.
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex& parent, int first, int last) { d->shownFolderLeaving(parent, first, last); });
    }
    // New-folder and rename answers reach this Filer through its request
    // list, which follows the client each request went to.
    connect(peer, &IPeer::linkStateChanged, this, &Filer::onPeerLinkStateChanged);

    if (d->peerViewRoot)
        d->peerViewRoot->setProperty("peer", QVariant::fromValue<QObject*>(peer));
    peer->connectVfs();

    // The source is set before sorting and hiding columns, which then apply to the new model.
    d->proxy->setSourceModel(model);
    d->proxy->sort(0, Qt::AscendingOrder);
    d->treeView->setUniformRowHeights(true);
    // Columns absent from visibleColumns are hidden: e.g. with visibleColumns {0, 2} and four
    // columns, columns 1 and 3 are hidden.
    for (int column = 0; column < VfsModel::ColumnCount; ++column) {
        const bool visible = std::find(d->visibleColumns.begin(), d->visibleColumns.end(), column)
                             != d->visibleColumns.end();
        d->treeView->setColumnHiddenPolished(column, !visible);
    }
    // pathChanged goes out once the new model is in place, then fetchMore asks for the top level's
    // listing.
    emit pathChanged();
    if (model)
        model->fetchMore(QModelIndex());
    // The title becomes the peer's name only on the peer page; the other pages set their own.
    if (d->pages->currentWidget() == d->peerViewPage)
        setWindowTitle(peer->displayName().isEmpty() ? peer->name() : peer->displayName());
}

void Filer::onPeerLinkStateChanged()
{
    // Link changes refresh the file actions only while the files page shows.
    if (d->peer && d->pages->currentWidget() == d->filesPage)
        updateFileActions();
}

void Filer::onVfsModelDataChanged(const QModelIndex&, const QModelIndex&, const QVector<int>& roles)
{
    // Only changes that carry ChildSizeRole refresh the actions; other data changes are ignored.
    if (roles.contains(VfsModel::ChildSizeRole))
        updateFileActions();
}

void Filer::onSelectionChanged(const QItemSelection&, const QItemSelection&)
{
    updateFileActions();
}

// ---- pages -------------------------------------------------------------------

void Filer::showFilesView()
{
    Logger::log(Logger::NFO2, "show files view");
    // The page signals go out only on a real switch; the file actions are refreshed either way.
    if (d->pages->currentWidget() != d->filesPage) {
        d->peerViewAction->setChecked(false);
        d->machineListAction->setChecked(false);
        d->pages->setCurrentWidget(d->filesPage);
        emit listerVisibilityChanged();
        emit filesViewActivated();
    }
    updateFileActions();
}

void Filer::showPeerView()
{
    if (d->pages->currentWidget() == d->peerViewPage)
        return;
    Logger::log(Logger::NFO2, "show peer view checked %d", int(d->peerViewAction->isChecked()));
    d->peerViewAction->setChecked(true);
    d->machineListAction->setChecked(false);
    d->pages->setCurrentWidget(d->peerViewPage);
    emit listerVisibilityChanged();
    emit peerViewActivated();
    if (d->peer) {
        setWindowTitle(d->peer->displayName().isEmpty() ? d->peer->name() : d->peer->displayName());
        // Each switch to the peer page records the peer and the current path in the history.
        pushHistory(FilerHistoryEntry{ d->peer->uuid(), path() });
    }
    updateFileActions();
}

void Filer::showMachineList()
{
    Logger::log(Logger::NFO2, "show machine list checked %d", int(d->machineListAction->isChecked()));
    if (d->pages->currentWidget() == d->machineListPage)
        return;
    d->machineListAction->setChecked(true);
    d->peerViewAction->setChecked(false);
    d->pages->setCurrentWidget(d->machineListPage);
    emit listerVisibilityChanged();
    emit machineListActivated();
    //% "Network"
    setWindowTitle(qtTrId("place-network"));
    // The machine list is recorded as the peer with the marker path %machinelist, not a folder.
    if (d->peer)
        pushHistory(FilerHistoryEntry{ d->peer->uuid(), QStringLiteral("%machinelist") });
    updateFileActions();
}

void Filer::onPeerButtonClicked()
{
    showPeerView();
}

void Filer::onMachineListPeerClicked(IPeer* peer)
{
    setPeer(peer);
    // The chosen peer is shown on its peer page; if that page already shows, setPeer alone updates
    // it.
    if (d->pages->currentWidget() != d->peerViewPage)
        showPeerView();
}

// ---- events --------------------------------------------------------------------

bool Filer::event(QEvent* e)
{
    // Without a pane (d null) events are handled as for a plain widget.
    if (d) {
        switch (e->type()) {
        case QEvent::Resize:
            // Each resize refits the bar's height to the new width.
            adjustBreadCrumpHeight();
            break;
        case QEvent::WindowActivate:
            Logger::log(Logger::NFO2, "filer window activate: %s (standalone: %u)", qUtf8Printable(path()),
                        unsigned(isStandalone()));
            // Only a standalone Filer claims activation from its window; a Filer inside another
            // window becomes active through presses on its parts.
            if (isStandalone())
                emit activated();
            break;
        case QEvent::WindowDeactivate:
            Logger::log(Logger::NFO2, "filer window deactivate: %s", qUtf8Printable(path()));
            break;
        default:
            break;
        }
    }
    return QWidget::event(e);
}

bool Filer::eventFilter(QObject* watched, QEvent* e)
{
    // Without a pane nothing is filtered; on the views themselves only a key press that
    // refuseClipboardKey refuses is stopped, and every other event passes.
    if (!d)
        return false;
    // The views themselves: only their keys are looked at.
    if (watched == d->treeView || watched == d->iconView)
        return e->type() == QEvent::KeyPress && d->refuseClipboardKey(static_cast<QKeyEvent*>(e));
    // Viewport events of the hidden view do not count as on the view.
    const bool onView = d->currentView && watched == d->currentView->viewport();
    switch (e->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(e);
        Logger::log(Logger::NFO2, "mouse press: %d", int(mouse->button()));
        // Any press on a watched widget makes this Filer active and keeps where it began, for the
        // stroke test on release.
        if (!d->isActive())
            emit activated();
        d->pressPos = mouse->localPos().toPoint();
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(e);
        if (mouse->button() == Qt::RightButton) {
            const QPoint delta = mouse->localPos().toPoint() - d->pressPos;
            const int dx = delta.x();
            const int dy = delta.y();
            Logger::log(Logger::NFO2, "manhatten length: %d, %d %d", delta.manhattanLength(), dx, dy);
            // A right release less than 16 pixels (both axes summed) from its press is a click and
            // opens the context menu over the view: e.g. 10 right and 5 down sum to 15, a click.
            if (qAbs(dx) + qAbs(dy) < 16) {
                if (onView)
                    onCustomContextMenuRequested(mouse->pos());
            } else {
                d->pressPos = QPoint();
                // Farther is a stroke. More than 29 across: only leftwards beyond 50 and within 30
                // vertically goes back (-60, 10 goes back; +60 does nothing). Otherwise down
                // beyond 50 triggers the node view and up beyond 50 goes up.
                if (qAbs(dx) > 29) {
                    if (dx < -50 && qAbs(dy) < 30)
                        onBackClicked();
                } else if (dy > 50) {
                    if (SharedActions::showNodeView)
                        SharedActions::showNodeView->trigger();
                } else if (dy < -50) {
                    onUpClicked();
                }
            }
        } else if (mouse->button() == Qt::MiddleButton && onView) {
            // A middle release on the view asks for a new tab on the same peer at the current
            // item's path; with no current item or no peer nothing is asked.
            const QString item = currentItemPath();
            if (!item.isEmpty() && d->peer)
                emit newTabRequest(d->peer->uuid(), item);
        }
        break;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(e);
        // Ctrl+wheel over the view is handed to viewWheelEvent, whose answer decides whether the
        // view still gets it.
        if (onView && (wheel->modifiers() & Qt::ControlModifier))
            return viewWheelEvent(wheel);
        break;
    }
    default:
        break;
    }
    // Events not taken above all reach the watched widget.
    return false;
}

void Filer::keyReleaseEvent(QKeyEvent* e)
{
    if (d && d->currentView && d->currentView->hasFocus()) {
        // The keypad flag is masked so the arrow keys on the number pad count the same.
        const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        // Handled on release and only while the current view has focus: Backspace or Alt+Up goes
        // up, Alt+Left goes back, and Space previews the selection once, not again while held.
        if ((e->key() == Qt::Key_Backspace && mods == Qt::NoModifier)
            || (e->key() == Qt::Key_Up && mods == Qt::AltModifier))
            onUpClicked();
        else if (e->key() == Qt::Key_Left && mods == Qt::AltModifier)
            onBackClicked();
        else if (e->key() == Qt::Key_Space && mods == Qt::NoModifier && !e->isAutoRepeat())
            requestPreviewOfSelection();
    }
    QWidget::keyReleaseEvent(e);
}

void Filer::closeEvent(QCloseEvent* e)
{
    // Only a standalone Filer announces that it closes.
    if (isStandalone())
        emit aboutToClose();
    QWidget::closeEvent(e);
}
