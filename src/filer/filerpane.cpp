/*
 * Hosts a set of Filer browsers: a QTabWidget whose Filer tabs sit before a trailing "+"
 * placeholder tab, plus standalone Filer windows opened beside the pane. The first pane built
 * creates the application-wide New Tab, Close Tab and open-in actions that later panes also
 * connect to; the slots check the FilerHub's active pane so only one pane answers a key. Every
 * Filer is tracked in m_filers until its destroyed signal reaches filerDeleted, and makeCurrent
 * reports the current one to the hub. Per-Filer state is written to settings groups named from a
 * hash of the Filer's uuid, and restoreFilerSettings rebuilds this pane's tabs and windows from
 * them.
 */
#include "filer/filerpane.h"

#include "core/appsettings.h"
#include "core/logger.h"
#include "filer/filer.h"
#include "filer/fileractiontable.h"
#include "filer/filerhub.h"
#include "filer/sharedactions.h"
#include "peer/ipeer.h"
#include "peer/peermodel.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Application-wide keys from a row of the action table, once per process.
QAction* paneAction(QPointer<QAction>& slot, const char* id, QObject* parent)
{
    // The slot is tested for null rather than set once, so if the parent that owned the action is
    // deleted and the pointer reads null, the next pane to ask builds a fresh action parented to
    // itself.
    if (!slot) {
        slot = FilerActionTable::createAction(QLatin1String(id), parent);
        // Application scope lets the key fire from any window, including standalone Filer windows
        // that are not children of the pane.
        slot->setShortcutContext(Qt::ApplicationShortcut);
    }
    return slot;
}
} // namespace

FilerPane::FilerPane(QQmlEngine* engine, IDatabase* database, FilerHub* hub, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_database(database), m_hub(hub), m_tabs(new QTabWidget(this))
{
    // 1.
    setObjectName(QStringLiteral("FilerPane"));
    // -1 means no press on the tab bar is in progress; eventFilter sets it on a press and clears
    // it on release or on the first move.
    m_pressedTab = -1;

    // 2. The first pane makes the keys every pane shares.
    if (!SharedActions::newTab) {
        //% "New Tab"
        SharedActions::newTab = new QAction(qtTrId("action-new-tab"), this);
        SharedActions::newTab->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
        SharedActions::newTab->setShortcutContext(Qt::ApplicationShortcut);
        //% "Close Tab"
        SharedActions::closeTab = new QAction(qtTrId("action-close-tab"), this);
        SharedActions::closeTab->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
        SharedActions::closeTab->setShortcutContext(Qt::ApplicationShortcut);
        QAction* right = paneAction(SharedActions::openRight, "filer.open-right", this);
        connect(right, &QAction::triggered, this, &FilerPane::openInOtherPane);
        addAction(right);
        // The first pane is index 0 and gets only open-right; any later pane is index 1 and gets
        // only open-left, so each of those actions reaches a single pane. m_buttons is passed to
        // every tab Filer this pane creates.
        m_paneIndex = 0;
        m_buttons = 0;
    } else {
        m_paneIndex = 1;
        m_buttons = 2;
        QAction* left = paneAction(SharedActions::openLeft, "filer.open-left", this);
        connect(left, &QAction::triggered, this, &FilerPane::openInOtherPane);
        addAction(left);
    }

    // 3.
    QAction* leftTab = paneAction(SharedActions::openLeftTab, "filer.open-left-tab", this);
    QAction* rightTab = paneAction(SharedActions::openRightTab, "filer.open-right-tab", this);
    // Every pane connects to the same shared tab actions; openInNewTab returns early unless this
    // pane is the hub's active one.
    connect(leftTab, &QAction::triggered, this, [this] { openInNewTab(false); });
    connect(rightTab, &QAction::triggered, this, [this] { openInNewTab(true); });
    addAction(leftTab);
    addAction(rightTab);

    // 4.
    addAction(SharedActions::newTab);
    // Each pane's newFilerTab and closeFilerTab run on the one shared trigger, and their
    // active-pane checks leave only one of them acting.
    connect(SharedActions::newTab, &QAction::triggered, this, &FilerPane::newFilerTab);
    addAction(SharedActions::closeTab);
    connect(SharedActions::closeTab, &QAction::triggered, this, &FilerPane::closeFilerTab);
    // New Window is connected only if that action already exists when this pane is built.
    if (SharedActions::newWindow)
        connect(SharedActions::newWindow, &QAction::triggered, this, &FilerPane::newFilerWindow);

    // 5.
    m_tabs->setTabBarAutoHide(true);
    m_tabs->setMovable(true);
    m_tabs->setUsesScrollButtons(false);
    m_tabs->setElideMode(Qt::ElideLeft);
    m_tabs->setContentsMargins(0, 0, 0, 0);
    m_tabs->tabBar()->setDrawBase(false);
    m_tabs->tabBar()->setAutoFillBackground(false);
    // The bar filter tracks mouse presses, moves and releases; the tab-widget filter catches
    // Ctrl+Tab.
    m_tabs->tabBar()->installEventFilter(this);
    m_tabs->installEventFilter(this);

    // 6, 7.
    addPlusTab();
    connect(m_tabs, &QTabWidget::tabBarClicked, this, &FilerPane::onTabBarClicked);
    connect(m_tabs, &QTabWidget::currentChanged, this, &FilerPane::onCurrentChanged);
    connect(m_tabs, &QTabWidget::tabCloseRequested, this, &FilerPane::onTabCloseRequested);

    // 8.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
}

FilerPane::~FilerPane()
{
    // The current tab index is stored per pane under FilerPane_<index>, which restoreFilerSettings
    // reads back.
    AppSettings appSettings;
    QSettings* settings = appSettings.settings();
    settings->setValue(QStringLiteral("FilerPane_%1/tabindex").arg(m_paneIndex), m_tabs->currentIndex());
    for (Filer* filer : m_filers) {
        saveFilerSettings(filer, settings);
        // Both directions are cut before anything is deleted, so deleting windows below cannot
        // reach filerDeleted, which would erase from m_filers while it is being iterated.
        disconnect(filer, nullptr, this, nullptr);
        disconnect(this, nullptr, filer, nullptr);
    }
    settings->sync();
    // The windows go with the pane; the tabs go with the tab widget.
    for (Filer* filer : m_filers) {
        // Standalone windows have no parent and are deleted here; tab Filers are children of the
        // tab widget and go with it.
        if (filer->isStandalone())
            delete filer;
    }
    m_filers.clear();
}

// A 31-multiplier hash over the UTF-16 units, wrapping at 32 bits. For "ab": 31*97+98 = 3105,
// giving "Filer_3105". Being deterministic, save and remove always reach the same group for one
// uuid.
QString FilerPane::settingsGroup(const QString& uuid)
{
    quint32 h = 0;
    for (const QChar c : uuid)
        h = 31 * h + c.unicode();
    return QStringLiteral("Filer_%1").arg(h);
}

void FilerPane::saveFilerSettings(Filer* filer, QSettings* settings) const
{
    if (!filer || !settings)
        return;
    settings->beginGroup(settingsGroup(filer->uuid()));
    settings->setValue(QStringLiteral("uuid"), filer->uuid());
    // A Filer without a peer saves an empty peer uuid, and restoreFilerSettings drops such a
    // record.
    settings->setValue(QStringLiteral("peeruuid"), filer->peer() ? filer->peer()->uuid() : QString());
    settings->setValue(QStringLiteral("path"), filer->path());
    settings->setValue(QStringLiteral("viewmode"), filer->viewMode());
    settings->setValue(QStringLiteral("paneindex"), m_paneIndex);
    const bool tab = !filer->isStandalone();
    settings->setValue(QStringLiteral("tab"), tab);
    // Windows store -1, so after the restore sort they are rebuilt before any tab; tabs keep their
    // saved left-to-right order.
    settings->setValue(QStringLiteral("tabindex"), tab ? m_tabs->indexOf(filer) : -1);
    settings->endGroup();
}

void FilerPane::removeFilerSettings(Filer* filer) const
{
    if (!filer)
        return;
    AppSettings appSettings;
    appSettings.settings()->remove(settingsGroup(filer->uuid()));
    appSettings.settings()->sync();
}

void FilerPane::restoreFilerSettings()
{
    struct Record
    {
        QString uuid, peerUuid, path;
        int viewMode, tabIndex;
        bool tab;
    };
    std::vector<Record> records;
    int current = 0;
    {
        AppSettings appSettings;
        QSettings* settings = appSettings.settings();
        for (const QString& group : settings->childGroups()) {
            // The prefix also matches the FilerPane_<index> groups; those hold no uuid or path and
            // are dropped by the empty checks below.
            if (!group.startsWith(QLatin1String("Filer")))
                continue;
            settings->beginGroup(group);
            Record r{ settings->value(QStringLiteral("uuid")).toString(),
                      settings->value(QStringLiteral("peeruuid")).toString(),
                      settings->value(QStringLiteral("path")).toString(),
                      settings->value(QStringLiteral("viewmode"), 0).toInt(),
                      settings->value(QStringLiteral("tabindex"), 0).toInt(),
                      settings->value(QStringLiteral("tab"), false).toBool() };
            const int pane = settings->value(QStringLiteral("paneindex"), 0).toInt();
            settings->endGroup();
            // Records saved by the other pane index are skipped, so two panes share one settings
            // file without taking each other's Filers.
            if (pane == m_paneIndex && !r.uuid.isEmpty() && !r.peerUuid.isEmpty() && !r.path.isEmpty())
                records.push_back(r);
        }
        current = settings->value(QStringLiteral("FilerPane_%1/tabindex").arg(m_paneIndex), 0).toInt();
    }
    // stable_sort keeps the childGroups order among records with the same tab index.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.tabIndex < b.tabIndex; });
    PeerModel* peers = PeerModel::instance();
    for (const Record& r : records) {
        IPeer* peer = peers ? peers->getPeerForUuid(r.peerUuid) : nullptr;
        // A saved Filer whose peer the PeerModel no longer knows is not recreated.
        if (!peer)
            continue;
        // createFiler may first copy the active Filer's peer and path; the saved peer, view mode
        // and path set next replace them.
        Filer* filer = createFiler(r.tab ? 1 : 0, r.uuid);
        filer->setPeer(peer);
        filer->setViewMode(r.viewMode);
        filer->gotoPath(r.path);
    }
    // A blank tab is added only when nothing was restored; if only windows came back, the tab
    // widget keeps just "+".
    if (m_filers.empty())
        createFiler(1, QUuid::createUuid().toString());
    // count-1 leaves out "+": with three Filer tabs count is 4, so only saved indexes 0 to 2 are
    // applied.
    if (current >= 0 && current < m_tabs->count() - 1)
        m_tabs->setCurrentIndex(current);
}

QRect FilerPane::filerWindowGeometry(const QRect& pane, const QSize& minimum)
{
    // Example: a pane at (100,50) of 800x600 gives 760x320 at (920,190), to the right of the pane.
    // The size is raised to the minimum and to at least 1x1 when the pane is too small for the
    // subtraction.
    const QSize size = QSize(pane.width() - 40, pane.height() - 280).expandedTo(minimum).expandedTo(QSize(1, 1));
    return QRect(QPoint(pane.x() + pane.width() + 20, pane.y() + 140), size);
}

Filer* FilerPane::createFiler(int mode, const QString& uuid)
{
    // 1.
    auto* filer = new Filer(m_engine, m_database, m_hub, mode == 1 ? this : nullptr);
    filer->setAttribute(Qt::WA_AcceptTouchEvents, false);
    filer->setUuid(uuid);

    // 2.
    for (QAction* action : { SharedActions::preview.data(), SharedActions::newWindow.data(),
                             SharedActions::newFolder.data(), SharedActions::trash.data(),
                             SharedActions::deleteItems.data(), SharedActions::cut.data(),
                             SharedActions::copy.data(), SharedActions::paste.data(), SharedActions::rename.data(),
                             SharedActions::viewIcons.data(), SharedActions::viewList.data(),
                             SharedActions::viewColumns.data(), SharedActions::showHidden.data(),
                             SharedActions::showProperties.data(), SharedActions::showInExplorer.data() }) {
        // Shared actions that have not been created yet are skipped.
        if (action)
            filer->addAction(action);
    }

    // 3.
    connect(filer, &Filer::activated, this, [this, filer] {
        // Unlike makeCurrent, activation also makes this pane the hub's active pane, so the
        // pane-gated shortcuts follow the Filer the user touched.
        m_current = filer;
        m_hub->setActiveFilerPane(this);
        m_hub->setActiveFiler(this, filer);
        setFocusProxy(filer);
    });
    connect(filer, &Filer::peerChanged, this, &FilerPane::peerChanged);
    connect(filer, &Filer::peerClicked, this, &FilerPane::peerClicked);
    connect(filer, &Filer::listerVisibilityChanged, this, &FilerPane::listerVisibilityChanged);
    // A Filer in a tab behind another one still tells its selection (its
    // listing changed); what the pane stands for is its current Filer's.
    connect(filer, &Filer::selectionChanged, this, [this, filer](const QString& peerUuid, const QStringList& paths) {
        if (filer == currentFiler())
            emit selectionChanged(peerUuid, paths);
    });
    connect(filer, &Filer::previewRequest, this, &FilerPane::previewRequest);
    // The pane's filter signals fan out to every Filer it created, tab or window.
    connect(this, &FilerPane::filterHidden, filer, &Filer::filterHidden);
    connect(this, &FilerPane::filterMaxAge, filer, &Filer::filterMaxAge);
    // The first string of the request is dropped; onNewTabRequest uses only the path.
    connect(filer, &Filer::newTabRequest, this,
            [this, filer](const QString&, const QString& path) { onNewTabRequest(filer, path); });

    Filer* active = m_hub->activeFiler();
    // A new Filer starts on the peer and path of the hub's active Filer, when there is one with a
    // peer.
    IPeer* activePeer = active && active != filer ? active->peer() : nullptr;
    const QString activePath = activePeer ? active->path() : QString();

    if (mode == 1) {
        // 4. A tab, just before "+".
        const int count = m_tabs->count();
        // Inserting at count-1 puts the tab just before "+": with one tab and "+" count is 2, so
        // the new tab goes to 1 and "+" moves to 2. count 0 or 1 gives 0.
        const int at = count <= 1 ? 0 : count - 1;
        // The blocker lasts to the end of this branch, covering both insertTab and
        // setCurrentIndex, so onCurrentChanged does not run for a half-built Filer; makeCurrent
        // below does that work instead.
        const QSignalBlocker block(m_tabs);
        // The label shows until the Filer's first windowTitleChanged replaces it; count still
        // includes "+", so with only "+" present the label is "&2 A".
        m_tabs->insertTab(at, filer, QStringLiteral("&%1 A").arg(count + 1));
        filer->setButtons(m_buttons);
        connect(filer, &Filer::directoryChanged, this, [this, filer] {
            const int index = m_tabs->indexOf(filer);
            const QString path = filer->path();
            if (index >= 0)
                m_tabs->setTabToolTip(index, path.startsWith(QLatin1Char('%')) ? QString() : path);
        });
        connect(filer, &QWidget::windowTitleChanged, this, [this, filer](const QString& title) {
            const int index = m_tabs->indexOf(filer);
            if (index >= 0)
                m_tabs->setTabText(index, QStringLiteral("  %1  ").arg(title));
        });
        if (activePeer) {
            filer->setPeer(activePeer);
            filer->gotoPath(activePath);
        }
        m_tabs->setCurrentIndex(m_tabs->indexOf(filer));
    } else {
        // 5. A window of its own beside the pane.
        connect(filer, &Filer::aboutToClose, this, [this, filer] { removeFilerSettings(filer); });
        // The pane's rectangle in global coordinates, since a top-level window's geometry is
        // global.
        const QRect pane(mapToGlobal(QPoint(0, 0)), size());
        QRect geometry = filerWindowGeometry(pane, filer->minimumSizeHint().expandedTo(filer->minimumSize()));
        QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            // On screen, wherever the pane is.
            const QRect available = screen->availableGeometry();
            // The size is capped at the available area but never below the Filer's minimum size.
            geometry.setSize(geometry.size().boundedTo(available.size()).expandedTo(filer->minimumSize()));
            geometry.moveRight(std::min(geometry.right(), available.right()));
            geometry.moveBottom(std::min(geometry.bottom(), available.bottom()));
            // Left and top are clamped last, so they win when the window is wider or taller than
            // the screen. Example: a 760-wide window at left 2320 on a screen ending at 1919 moves
            // to left 1160.
            geometry.moveLeft(std::max(geometry.left(), available.left()));
            geometry.moveTop(std::max(geometry.top(), available.top()));
        }
        filer->setWindowIcon(QIcon(QStringLiteral(":/icons/app-icon.svg")));
        if (activePeer) {
            filer->setPeer(activePeer);
            filer->gotoPath(activePath);
        }
        // The window title becomes "<name> ~ <peer shown name>", with an empty peer part when
        // there is no peer.
        connect(filer, &Filer::directoryChanged, filer, [filer](const QString& name) {
            IPeer* peer = filer->peer();
            filer->setWindowTitle(QStringLiteral("%1 ~ %2").arg(name, peer ? peer->shownName() : QString()));
        });
        filer->setWindowFlags(Qt::Window);
        // Closing the window deletes it, which reaches filerDeleted through the destroyed
        // connection below.
        filer->setAttribute(Qt::WA_DeleteOnClose);
        filer->setGeometry(geometry);
        filer->show();
    }

    // 6.
    connect(filer, &QObject::destroyed, this, &FilerPane::filerDeleted);
    m_filers.push_back(filer);
    // Windows are made current too, so a new window becomes the hub's active Filer.
    makeCurrent(filer);
    if (mode == 1) {
        emit tabsChanged();
        updateTabButtons();
    }
    return filer;
}

void FilerPane::addPlusTab()
{
    // The placeholder is an empty widget; m_plus is kept to find its index, which can move while
    // tabs are dragged.
    m_plus = new QWidget(m_tabs);
    m_plus->setObjectName(QStringLiteral("plusTab"));
    const int index = m_tabs->addTab(m_plus, QStringLiteral("+"));
    //% "New Tab"
    m_tabs->setTabToolTip(index, qtTrId("action-new-tab"));
    updateTabButtons();
}

void FilerPane::updateTabButtons()
{
    const int count = m_tabs->count();
    // The bar hides itself below two tabs; "+" does not count.
    if (m_tabs->tabBarAutoHide() && count < 3)
        m_tabs->tabBar()->hide();
    // Close buttons appear only with at least two Filer tabs, so the last Filer tab cannot be
    // closed from its button.
    m_tabs->setTabsClosable(count >= 3);
    if (count < 3)
        return;
    const int plus = m_tabs->indexOf(m_plus);
    for (QTabBar::ButtonPosition side : { QTabBar::RightSide, QTabBar::LeftSide }) {
        if (QWidget* button = m_tabs->tabBar()->tabButton(plus, side)) {
            // Hiding alone can leave the button's space; shrinking it to 0x0 keeps "+" narrow.
            button->hide();
            button->resize(0, 0);
        }
    }
}

Filer* FilerPane::currentFiler() const { return static_cast<Filer*>(m_current.data()); }
int FilerPane::paneIndex() const { return m_paneIndex; }
QTabWidget* FilerPane::tabWidget() const { return m_tabs; }
QList<Filer*> FilerPane::filers() const { return QList<Filer*>(m_filers.begin(), m_filers.end()); }
int FilerPane::filerCount() const { return int(m_filers.size()); }
QAction* FilerPane::newTabAction() const { return SharedActions::newTab; }
// More than two tabs means at least two Filer tabs, since "+" is always counted.
bool FilerPane::hasMultipleTabs() const { return m_tabs->count() > 2; }

IPeer* FilerPane::peer() const
{
    Filer* active = m_hub ? m_hub->activeFiler() : nullptr;
    // This is the peer of the hub's active Filer, which need not belong to this pane.
    return active ? active->peer() : nullptr;
}

void FilerPane::showTabBar()
{
    m_tabs->setTabBarAutoHide(false);
    // Turning auto-hide off alone does not undo an earlier explicit hide, so the bar is shown too.
    m_tabs->tabBar()->show();
}

void FilerPane::autoHideTabBar()
{
    m_tabs->setTabBarAutoHide(true);
    // Shown first so a bar hidden earlier comes back, then hidden again if there is only one Filer
    // tab.
    m_tabs->tabBar()->show();
    if (m_tabs->count() < 3)
        m_tabs->tabBar()->hide();
}

void FilerPane::newFilerTab()
{
    if (m_hub->activeFilerPane() != this)
        return;
    Filer* filer = createFiler(1, QUuid::createUuid().toString());
    filer->setFocus(Qt::OtherFocusReason);
}

void FilerPane::newFilerWindow()
{
    if (m_hub->activeFilerPane() != this)
        return;
    Filer* filer = createFiler(0, QUuid::createUuid().toString());
    filer->setFocus(Qt::OtherFocusReason);
}

void FilerPane::closeFilerTab()
{
    // With fewer than three tabs the only Filer tab stays open.
    if (m_hub->activeFilerPane() != this || m_tabs->count() < 3)
        return;
    closeTab(m_tabs->currentIndex());
}

void FilerPane::closeTab(int index)
{
    // A non-Filer index, such as "+", is ignored.
    auto* filer = qobject_cast<Filer*>(m_tabs->widget(index));
    if (!filer)
        return;
    removeFilerSettings(filer);
    m_tabs->removeTab(index);
    // Deferred deletion; its destroyed signal later runs filerDeleted, which drops it from
    // m_filers. removeTab itself may change the current tab and so run onCurrentChanged.
    filer->deleteLater();
    updateTabButtons();
}

void FilerPane::setPeer(IPeer* peer)
{
    Filer* current = currentFiler();
    if (!current || current->peer() == peer)
        return;
    current->setPeer(peer);
    // Nothing happens when the current Filer already has this peer; otherwise it also switches to
    // its peer view.
    current->showPeerView();
}

void FilerPane::filerDeleted(QObject* object)
{
    if (m_hub)
        disconnect(m_hub, nullptr, object, nullptr);
    // Erasing by pointer works although the object is no longer a Filer.
    m_filers.erase(std::remove(m_filers.begin(), m_filers.end(), object), m_filers.end());
    if (focusProxy() == object)
        setFocusProxy(nullptr);
    // m_current may already read null here. When the lost Filer was current, the tab widget's
    // current Filer takes over, if there is one.
    if (m_current.isNull() || m_current.data() == object) {
        m_current = nullptr;
        if (auto* filer = qobject_cast<Filer*>(m_tabs->currentWidget()))
            makeCurrent(filer);
    }
    emit tabsChanged();
}

void FilerPane::makeCurrent(Filer* filer)
{
    m_current = filer;
    setFocusProxy(filer);
    m_hub->setActiveFiler(this, filer);
}

void FilerPane::onTabBarClicked(int index)
{
    // The bar reports presses of every button; only the left one opens a tab.
    if (index == m_tabs->count() - 1 && m_pressedButton == Qt::LeftButton) {
        // The active pane is set now and again in the deferred call, so newFilerTab's active-pane
        // check passes when it runs.
        m_hub->setActiveFilerPane(this);
        // After the bar has finished the press, which picks its current tab
        // by the place of the click among the tabs as they were.
        QTimer::singleShot(0, this, [this] {
            m_hub->setActiveFilerPane(this);
            newFilerTab();
        });
    }
}

void FilerPane::onCurrentChanged(int index)
{
    m_hub->setActiveFilerPane(this);
    // When "+" becomes current, the last Filer tab at count-2 takes its place; with only "+" left
    // nothing is changed.
    if (auto* filer = qobject_cast<Filer*>(m_tabs->widget(index))) {
        makeCurrent(filer);
    } else if (m_tabs->count() >= 2) {
        // "+" is never current: the last Filer tab instead.
        m_tabs->setCurrentIndex(m_tabs->count() - 2);
    }
}

void FilerPane::onTabCloseRequested(int index)
{
    // Two tabs means one Filer tab plus "+", which is kept open.
    if (m_tabs->count() == 2)
        return;
    closeTab(index);
}

void FilerPane::openInOtherPane()
{
    Filer* current = currentFiler();
    if (!current)
        return;
    IPeer* peer = current->peer();
    // Unlike openInNewTab this is not gated by the active pane; each pane connects only its own
    // open-left or open-right action. Without a peer the uuid is empty.
    emit openInAltFiler(peer ? peer->uuid() : QString(), current->currentItemPath());
}

void FilerPane::openInNewTab(bool right)
{
    Filer* current = currentFiler();
    if (m_hub->activeFilerPane() != this || !current)
        return;
    const QString path = current->currentItemPath();
    // With no current item there is nothing to open.
    if (path.isEmpty())
        return;
    IPeer* peer = current->peer();
    const QString uuid = peer ? peer->uuid() : QString();
    if (right)
        emit openNewTabRight(uuid, path);
    else
        emit openNewTabLeft(uuid, path);
}

void FilerPane::onNewTabRequest(Filer*, const QString& path)
{
    // On the active pane a new tab is made and becomes current, so the path opens there; on
    // another pane the current Filer navigates in place.
    if (m_hub->activeFilerPane() == this)
        newFilerTab();
    if (Filer* current = currentFiler())
        current->gotoPath(path);
}

bool FilerPane::eventFilter(QObject* watched, QEvent* event)
{
    QTabBar* bar = m_tabs->tabBar();
    if (watched == bar) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // The filter runs before the bar handles the press, so onTabBarClicked reads this
            // button.
            m_pressedTab = bar->tabAt(static_cast<QMouseEvent*>(event)->pos());
            m_pressedButton = static_cast<QMouseEvent*>(event)->button();
            break;
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            m_pressedTab = -1;
            // Middle-release closes the Filer tab under the cursor, provided more than one Filer
            // tab exists.
            if (mouse->button() == Qt::MiddleButton && m_tabs->count() > 2) {
                const int index = bar->tabAt(mouse->pos());
                if (index >= 0 && qobject_cast<Filer*>(m_tabs->widget(index)))
                    closeTab(index);
            }
            const int plus = m_tabs->indexOf(m_plus);
            m_tabs->setTabEnabled(plus, true);
            // A drag can leave "+" short of the end; the deferred move puts it back last.
            if (plus >= 0 && plus != m_tabs->count() - 1) {
                // Deferred: the bar finishes its own release first.
                QTimer::singleShot(0, this, [this] {
                    const int at = m_tabs->indexOf(m_plus);
                    if (at >= 0 && at != m_tabs->count() - 1)
                        m_tabs->tabBar()->moveTab(at, m_tabs->count() - 1);
                });
            }
            break;
        }
        case QEvent::MouseMove:
            if (m_pressedTab >= 0) {
                // On the first move after a press on any tab, "+" is disabled until release;
                // clearing m_pressedTab makes this happen once per press.
                m_tabs->setTabEnabled(m_tabs->indexOf(m_plus), false);
                m_pressedTab = -1;
            }
            break;
        default:
            break;
        }
    } else if (watched == m_tabs && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ControlModifier)) {
            Logger::log(Logger::NFO2, "TAB cycle");
            // On the last Filer tab, Ctrl+Tab wraps to the first and is consumed, so "+" is never
            // reached; on any other tab the key goes on to the tab widget.
            if (m_tabs->currentIndex() == m_tabs->count() - 2) {
                m_tabs->setCurrentIndex(0);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
