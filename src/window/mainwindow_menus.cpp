// The window's menu bar (Remote, Edit, Files view, Help), the invitation
// dialogs and the commands that open a peer in the active pane.

#include "window/mainwindow.h"
#include "window/mainwindow_menus_p.h"

#include "core/appsettings.h"
#include "core/idatabase.h"
#include "core/invitationdto.h"
#include "core/logger.h"
#include "core/uuid.h"
#include "filer/filer.h"
#include "filer/filerhub.h"
#include "filer/filerpane.h"
#include "filer/sharedactions.h"
#include "jobs/shownplace.h"
#include "jobs/vfscopydto.h"
#include "manager/connectionmanager.h"
#include "models/vfsmodel.h"
#include "peer/invitationcode.h"
#include "peer/invitationmodel.h"
#include "peer/invitationrecord.h"
#include "peer/ipeer.h"
#include "peer/peerfactory.h"
#include "peer/peermodel.h"
#include "peer/peervelm.h"
#include "quick/themeimageprovider.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QUrl>
#include <QUuid>

namespace {
// An invitation lives three days from its creation.
constexpr qint64 kInvitationLifeSecs = 259200;
// The settings key for the documentation address. createMenus reads it once to decide whether the
// entry is shown, and openOnlineDocumentation reads it again on each click.
const char kDocumentationKey[] = "help/documentationUrl";

// Builds the root object of a QML file with the shared engine. On failure it logs the component's
// errors and returns null, and every caller checks for that. On success the object gets C++
// ownership, so the QML collector never deletes it and destroyMenus or a later replacement has to.
QObject* createDialog(QQmlEngine* engine, const char* file)
{
    QQmlComponent component(engine, QUrl(QLatin1String(file)));
    QObject* object = component.create();
    if (!object)
        Logger::log(Logger::ERR1, "failed to create %s: %s", file, qUtf8Printable(component.errorString()));
    else
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

// Gives every entry of a menu that has none a mnemonic: the first letter of
// its text that no other entry of the menu uses yet.
void assignMnemonics(QMenu* menu)
{
    // Lower-cased mnemonic characters already taken in this menu. A letter and its capital count
    // as one.
    QSet<QChar> used;
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        const QString text = action->text();
        // For "&Edit" the ampersand is at 0, so 'e' is recorded. A trailing ampersand with nothing
        // after it reserves nothing.
        const int amp = text.indexOf(QLatin1Char('&'));
        if (amp >= 0 && amp + 1 < text.size())
            used.insert(text.at(amp + 1).toLower());
    }
    // Second pass. An entry that has an ampersand anywhere, including an escaped "&&", is left as
    // it is.
    for (QAction* action : actions) {
        QString text = action->text();
        if (action->isSeparator() || text.isEmpty() || text.contains(QLatin1Char('&')))
            continue;
        // With "Copy", "Cut" and "Paste" and nothing reserved, the entries become "&Copy", "C&ut"
        // and "&Paste". The order of the menu decides which entry gets the first letter.
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i).toLower();
            // Only letters and digits qualify. If every character of an entry is already taken,
            // the entry keeps no mnemonic.
            if (text.at(i).isLetterOrNumber() && !used.contains(c)) {
                used.insert(c);
                text.insert(i, QLatin1Char('&'));
                action->setText(text);
                break;
            }
        }
    }
}
} // namespace

// Replaces any previous menu state with a fresh one. The order of the addMenu calls gives the
// bar's order: Remote, Edit, Files view, Help.
void MainWindow::createMenus()
{
    dm.reset(new MainWindowMenusPrivate);
    createRemoteMenu();

    //% "&Edit"
    dm->editMenu = menuBar()->addMenu(qtTrId("action-edit"));
    dm->editMenu->setObjectName(QStringLiteral("editMenu"));
    // Shared actions that do not exist are skipped, so a missing one leaves no gap or empty entry.
    for (QAction* action : { SharedActions::newFolder.data(), SharedActions::cut.data(), SharedActions::copy.data(),
                             SharedActions::paste.data(), SharedActions::rename.data(), SharedActions::trash.data(),
                             SharedActions::deleteItems.data(), SharedActions::extract.data() }) {
        if (action)
            dm->editMenu->addAction(action);
    }
    // Runs after every entry is added, because mnemonics already written into the texts must be
    // gathered before free letters are handed out.
    assignMnemonics(dm->editMenu);

    //% "&Files view"
    dm->viewMenu = menuBar()->addMenu(qtTrId("action-view"));
    dm->viewMenu->setObjectName(QStringLiteral("viewMenu"));
    // The same null-skipping as for the Edit menu, but filling the Files view menu.
    auto addAll = [this](std::initializer_list<QAction*> actions) {
        for (QAction* action : actions) {
            if (action)
                dm->viewMenu->addAction(action);
        }
    };
    addAll({ SharedActions::preview.data(), SharedActions::viewList.data(), SharedActions::viewColumns.data(),
             SharedActions::viewIcons.data(), SharedActions::showHidden.data() });
    // The separators split view modes, pane placement, and tabs and windows into groups.
    dm->viewMenu->addSeparator();
    addAll({ SharedActions::toggleRight.data(), SharedActions::openRight.data(), SharedActions::openLeft.data() });
    dm->viewMenu->addSeparator();
    addAll({ SharedActions::newTab.data(), SharedActions::openLeftTab.data(), SharedActions::openRightTab.data(),
             SharedActions::newWindow.data() });
    // Added before the mnemonics are assigned, so the share entry takes part in the letter choice.
    addViewShareEntries(dm->viewMenu);
    assignMnemonics(dm->viewMenu);

    // Only what works: the documentation when its address is set, the
    // about box, and the update check when an update site is set.
    //% "&Help"
    dm->helpMenu = menuBar()->addMenu(qtTrId("action-help"));
    dm->helpMenu->setObjectName(QStringLiteral("helpMenu"));
    //% "Online &documentation"
    dm->onlineDocsAction = dm->helpMenu->addAction(qtTrId("action-online-docs"));
    dm->onlineDocsAction->setObjectName(QStringLiteral("onlineDocsAction"));
    connect(dm->onlineDocsAction, &QAction::triggered, this, &MainWindow::openOnlineDocumentation);
    {
        AppSettings appSettings;
        // The entry is shown only when the setting holds a valid, non-empty address. A change to
        // the setting later does not show or hide it again.
        const QUrl url(appSettings.settings()->value(QLatin1String(kDocumentationKey)).toString());
        dm->onlineDocsAction->setVisible(url.isValid() && !url.isEmpty());
    }
    // Runs before assignMnemonics, so the about and update entries also get free letters.
    addHelpEntries(dm->helpMenu);
    assignMnemonics(dm->helpMenu);
}

// Builds the Remote menu. The two invitation actions follow the network switch through
// updateRemoteMenu, and Active Invitations follows the number of rows in the invitation model.
void MainWindow::createRemoteMenu()
{
    //% "&Remote"
    dm->remoteMenu = menuBar()->addMenu(qtTrId("action-remote"));
    dm->remoteMenu->setObjectName(QStringLiteral("remoteMenu"));

    //% "&Create invitation..."
    dm->createInvitationAction = dm->remoteMenu->addAction(qtTrId("action-create-invitation"));
    dm->createInvitationAction->setObjectName(QStringLiteral("createInvitationAction"));
    connect(dm->createInvitationAction, &QAction::triggered, this, &MainWindow::showCreateInvitationDialog);

    //% "&Add by invitation..."
    dm->addInvitationAction = dm->remoteMenu->addAction(qtTrId("action-add-invitation"));
    dm->addInvitationAction->setObjectName(QStringLiteral("addInvitationAction"));
    connect(dm->addInvitationAction, &QAction::triggered, this, &MainWindow::showProcessInviteDialog);

    //% "Active &Invitations..."
    dm->activeInvitationsAction = dm->remoteMenu->addAction(qtTrId("action-active-invitations"));
    dm->activeInvitationsAction->setObjectName(QStringLiteral("activeInvitationsAction"));
    connect(dm->activeInvitationsAction, &QAction::triggered, this, &MainWindow::showActiveInvitationsDialog);

    //% "&Network"
    dm->networkAction = dm->remoteMenu->addAction(qtTrId("action-network"));
    dm->networkAction->setObjectName(QStringLiteral("networkAction"));
    // Sends the active Filer to the machine list pseudo-place. Without an active Filer it does
    // nothing.
    connect(dm->networkAction, &QAction::triggered, this, [this] {
        if (Filer* filer = filerHub()->activeFiler())
            filer->gotoPath(QStringLiteral("%machinelist"));
    });

    // Without an invitation model none of the connections are made, and Active Invitations stays
    // disabled.
    InvitationModel* invitations = InvitationModel::instance();
    if (invitations) {
        connect(invitations, &QAbstractItemModel::rowsInserted, this, [this, invitations] {
            dm->activeInvitationsAction->setEnabled(invitations->rowCount() >= 1);
        });
        // When the last invitation goes, an open list dialog is hidden through its QML "hide"
        // method rather than left showing an empty list.
        connect(invitations, &QAbstractItemModel::rowsRemoved, this, [this, invitations] {
            const int count = invitations->rowCount();
            dm->activeInvitationsAction->setEnabled(count > 0);
            if (count == 0 && dm->activeInvitationsDialog)
                QMetaObject::invokeMethod(dm->activeInvitationsDialog, "hide");
        });
        connect(invitations, &QAbstractItemModel::modelReset, this, [this, invitations] {
            dm->activeInvitationsAction->setEnabled(invitations->rowCount() > 0);
        });
    }
    // The signals only report later changes, so the starting state is set here from the current
    // row count.
    dm->activeInvitationsAction->setEnabled(invitations && invitations->rowCount() > 0);
    // Sets the two invitation actions from networkEnabled() now that they exist.
    updateRemoteMenu();
}

// Deletes the menu objects and dialogs made without a Qt parent. The two dialog pointers held
// directly are then set to null, so their accessors report none afterwards.
void MainWindow::destroyMenus()
{
    // Nothing to delete when createMenus never ran.
    if (!dm)
        return;
    delete dm->peerMenu;
    delete dm->copyToDialog;
    delete dm->processInviteDialog;
    delete dm->createInviteDialog;
    dm->createInviteDialog = nullptr;
    delete dm->activeInvitationsDialog;
    dm->activeInvitationsDialog = nullptr;
}

// The two lasting dialogs are made on first use (a theme without the keys
// they read then only bothers someone who opens them) and kept to the end.
QObject* MainWindow::ensureCreateInviteDialog()
{
    // Made once and kept. If creation fails, null is returned and the next call tries again.
    if (!dm->createInviteDialog) {
        dm->createInviteDialog = createDialog(engine(), "qrc:/qml/dialogs/CreateInviteDialog.qml");
        if (dm->createInviteDialog) {
            // The signals are declared in QML, so string-based connections are used. A mismatched
            // signature only fails at run time, with a warning.
            connect(dm->createInviteDialog, SIGNAL(copyToClipboard(QString)), this,
                    SLOT(onInviteCopyToClipboard(QString)));
            connect(dm->createInviteDialog, SIGNAL(createInvitation(QString, QString, QString, QString)), this,
                    SLOT(onInvitationCreate(QString, QString, QString, QString)));
        }
    }
    return dm->createInviteDialog;
}

QObject* MainWindow::ensureActiveInvitationsDialog()
{
    // Same pattern as the create dialog. The list dialog's deleteInvitation signal goes straight
    // to the slot that removes the record from the database.
    if (!dm->activeInvitationsDialog) {
        dm->activeInvitationsDialog = createDialog(engine(), "qrc:/qml/dialogs/ActiveInvitationsDialog.qml");
        if (dm->activeInvitationsDialog)
            connect(dm->activeInvitationsDialog, SIGNAL(deleteInvitation(QString)), this,
                    SLOT(deleteInvitation(QString)));
    }
    return dm->activeInvitationsDialog;
}

// "show" followed by "raise" also brings an already open dialog to the front.
void MainWindow::showActiveInvitationsDialog()
{
    if (QObject* dialog = ensureActiveInvitationsDialog()) {
        QMetaObject::invokeMethod(dialog, "show");
        QMetaObject::invokeMethod(dialog, "raise");
    }
}

// The accessors check dm, so they can be called before createMenus and return null then.
QObject* MainWindow::createInviteDialog() const { return dm ? dm->createInviteDialog : nullptr; }
QObject* MainWindow::activeInvitationsDialog() const { return dm ? dm->activeInvitationsDialog : nullptr; }
QObject* MainWindow::processInviteDialog() const { return dm ? dm->processInviteDialog.data() : nullptr; }
QMenu* MainWindow::peerMenu() const { return dm ? dm->peerMenu.data() : nullptr; }

// Can be called before the menus exist, for example from a change of the network switch. It then
// returns without effect.
void MainWindow::updateRemoteMenu()
{
    if (!dm || !dm->createInvitationAction)
        return;
    // Only creating and adding invitations need the network. Active Invitations stays tied to the
    // model's row count.
    dm->createInvitationAction->setEnabled(networkEnabled());
    dm->addInvitationAction->setEnabled(networkEnabled());
}

// Each call bumps createRequest, and only the latest request fills the dialog. After two quick
// clicks give requests 1 and 2, the reply for 1 finds createRequest at 2 and is dropped.
void MainWindow::showCreateInvitationDialog()
{
    if (!ensureCreateInviteDialog())
        return;
    const quint64 request = ++dm->createRequest;
    // A fresh identifier and code are made for every opening. They are stored only when the dialog
    // later emits createInvitation, which onInvitationCreate handles.
    const QString uuid = QUuid::createUuid().toString();
    const QString password = InvitationCode::generate();
    // An empty code means no random source was available, so no dialog is opened.
    if (password.isEmpty()) {
        Logger::log(Logger::ERR1, "no random generator for an invitation code");
        return;
    }
    // A guarded pointer, so a reply that arrives after the window is gone does nothing.
    QPointer<MainWindow> self(this);
    auto finish = [self, request, uuid, password](const std::vector<TransportDto>& transports) {
        if (self && self->dm && request == self->dm->createRequest)
            self->finishCreateInvitation(uuid, password, transports);
    };
    ConnectionManager* manager = connectionManager();
    // With no manager, or with one on this thread, the transports are read directly. Without a
    // manager the list is empty.
    if (!manager || manager->thread() == thread()) {
        finish(manager ? manager->localTransports() : std::vector<TransportDto>());
        return;
    }
    // The transports belong to the io thread: asked for there, the dialog
    // opens once they are back.
    QMetaObject::invokeMethod(manager, [manager, finish] {
        const std::vector<TransportDto> transports = manager->localTransports();
        QMetaObject::invokeMethod(qApp, [finish, transports] { finish(transports); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

// The own peer supplies the device type and name, with 0 and an empty name when it is not in the
// model. These go with the code, creation time and transports into the invitation address.
void MainWindow::finishCreateInvitation(const QString& uuid, const QString& password,
                                        const std::vector<TransportDto>& transports)
{
    PeerModel* model = PeerModel::instance();
    IPeer* own = model ? model->getPeerForUuid(ownPeerUuid()) : nullptr;
    const quint32 deviceType = own ? quint32(own->deviceType()) : 0;
    const QString name = own ? own->name() : QString();
    // This time only goes into the address. The stored record gets its own time later, in
    // onInvitationCreate.
    const qint64 created = QDateTime::currentSecsSinceEpoch();
    const QString url = PeerFactory::createInvitation(database(), deviceType, uuid, name, password,
                                                      quint64(created), transports)
                            .toString();
    if (url.isEmpty())
        Logger::log(Logger::ERR1, "could not create an invitation");
    // The property names must match the QML dialog. QQmlProperty::write reports a missing property
    // only through its return value, which is not checked here. An empty url is still shown after
    // the error is logged.
    QQmlProperty::write(dm->createInviteDialog, QStringLiteral("url"), url);
    QQmlProperty::write(dm->createInviteDialog, QStringLiteral("uuid"), uuid);
    QQmlProperty::write(dm->createInviteDialog, QStringLiteral("password"), password);
    QQmlProperty::write(dm->createInviteDialog, QStringLiteral("invitationName"), name);
    QMetaObject::invokeMethod(dm->createInviteDialog, "show");
    QMetaObject::invokeMethod(dm->createInviteDialog, "raise");
}

// A fresh dialog on each opening, so no earlier text or validity is carried over. The old one is
// removed with deleteLater, so it is not deleted while one of its own signals may still be
// running.
void MainWindow::showProcessInviteDialog()
{
    if (dm->processInviteDialog)
        dm->processInviteDialog->deleteLater();
    QObject* dialog = createDialog(engine(), "qrc:/qml/dialogs/ProcessInviteDialog.qml");
    // Stored even when null, so processInviteDialog() reports none after a failed creation.
    dm->processInviteDialog = dialog;
    if (!dialog)
        return;
    connect(dialog, SIGNAL(textChanged(QString, QString)), this, SLOT(addInviteTextChanged(QString, QString)));
    connect(dialog, SIGNAL(addRemote(QString, QString)), this, SLOT(addRemoteByInvitationUrl(QString, QString)));
    QMetaObject::invokeMethod(dialog, "show");
    QMetaObject::invokeMethod(dialog, "raise");
}

// Empty addresses are ignored. The text goes to the main clipboard, not the selection.
void MainWindow::onInviteCopyToClipboard(const QString& url)
{
    if (url.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(url, QClipboard::Clipboard);
    Logger::log(Logger::NFO1, "copy invitation url: %s", qUtf8Printable(url));
}

// Stores the invitation and then shows the list of active ones. The record is stamped now and
// expires kInvitationLifeSecs later: a timestamp of 1000000 gives 1259200.
void MainWindow::onInvitationCreate(const QString& uuid, const QString& name, const QString& url,
                                    const QString& password)
{
    Logger::log(Logger::NFO1, "create invitation: %s, %s, %s, %s", qUtf8Printable(uuid), qUtf8Printable(name),
                qUtf8Printable(url), qUtf8Printable(password));
    // Returns silently for an empty uuid, a code of the wrong length, or no database. The list
    // dialog is then not shown.
    if (uuid.isEmpty() || !InvitationCode::hasCodeLength(password) || !database())
        return;
    InvitationDto dto;
    dto.uuid = uuid;
    dto.name = name;
    dto.password = password;
    dto.timestamp = QDateTime::currentSecsSinceEpoch();
    dto.expires = dto.timestamp + kInvitationLifeSecs;
    if (!database()->putInvitation(dto)) {
        Logger::log(Logger::ERR1, "failed to store invitation %s", qUtf8Printable(uuid));
        return;
    }
    showActiveInvitationsDialog();
}

// Validity for the add dialog. Text with a code of the right length is valid only if it decodes
// with that code. An empty text with a code of the right length is valid on its own, and anything
// else is invalid.
void MainWindow::addInviteTextChanged(const QString& text, const QString& password)
{
    bool valid = false;
    if (!text.isEmpty() && InvitationCode::hasCodeLength(password)) {
        InvitationRecord record;
        valid = PeerFactory::decodeInvitation(text, password, &record);
    } else {
        // Examples: empty text with a short code is false; empty text with a full-length code is
        // true; non-empty text with a short code is false without any decoding.
        valid = text.isEmpty() && InvitationCode::hasCodeLength(password);
    }
    Logger::log(Logger::NFO1, "add invite text changed : %s, password: %s, valid: %u", qUtf8Printable(text),
                qUtf8Printable(password), unsigned(valid));
    // The dialog may already be replaced or gone, so the property is written only while it exists.
    if (dm->processInviteDialog)
        QQmlProperty::write(dm->processInviteDialog, QStringLiteral("valid"), valid);
}

// The active Filer moves to the machine list before any check, so even a rejected code leaves it
// there. Text is accepted as a full invitation; an empty text stores the code alone.
void MainWindow::addRemoteByInvitationUrl(const QString& text, const QString& password)
{
    if (Filer* filer = filerHub()->activeFiler())
        filer->gotoPath(QStringLiteral("%machinelist"));
    if (!InvitationCode::hasCodeLength(password) || !database())
        return;
    if (!text.isEmpty())
        PeerFactory::acceptInvitation(database(), text, password);
    else
        PeerFactory::addInvitationPassword(database(), password);
}

// Returns false without a database. Otherwise it returns whatever the database reports for the
// delete.
bool MainWindow::deleteInvitation(const QString& uuid)
{
    return database() && database()->deleteInvitation(uuid);
}

// Reads the setting again at click time, so an address removed since the menu was built opens
// nothing.
void MainWindow::openOnlineDocumentation()
{
    AppSettings appSettings;
    const QUrl url(appSettings.settings()->value(QLatin1String(kDocumentationKey)).toString());
    if (url.isValid() && !url.isEmpty())
        QDesktopServices::openUrl(url);
}

// The sending action's data carries the log channel number. The change is applied at once and
// saved with the other logger settings, and sync writes it out right away.
void MainWindow::logActionTriggered(bool checked)
{
    // sender() is null for a direct call, and an action without numeric data is ignored, so
    // nothing is changed in either case.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action || !action->data().isValid())
        return;
    bool ok = false;
    const uint channel = action->data().toUInt(&ok);
    if (!ok)
        return;
    if (checked)
        Logger::enable(int(channel));
    else
        Logger::disable(int(channel));
    AppSettings appSettings;
    Logger::save(appSettings.settings());
    appSettings.settings()->sync();
}

// Lists every peer in the model with its icon. With one row or none there is nothing to choose, so
// no menu opens.
void MainWindow::openPeerMenu()
{
    PeerModel* model = PeerModel::instance();
    if (!model || model->rowCount() <= 1)
        return;
    delete dm->peerMenu;
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("peerMenu"));
    // The menu deletes itself once closed. The popup does not block.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    ThemeImageProvider* icons = ThemeImageProvider::instance();
    for (int row = 0; row < model->rowCount(); ++row) {
        IPeer* peer = model->getPeerForRow(row);
        if (!peer)
            continue;
        QIcon icon;
        if (icons) {
            QSize size;
            // Theme icons are requested at 32 by 32 as "icon/<name>.svg". Without the image
            // provider the entries have no icon.
            icon = QIcon(icons->requestPixmap(QStringLiteral("icon/") + peer->icon() + QStringLiteral(".svg"), &size,
                                              QSize(32, 32)));
        }
        // Names come from peers: an ampersand is a letter, not a mnemonic.
        QString text = peer->name();
        text.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction* entry = menu->addAction(icon, text);
        entry->setData(peer->uuid());
        // Peers whose link is not up are listed but greyed out.
        entry->setEnabled(peer->linkState() == IPeer::LinkUp);
        const QString uuid = peer->uuid();
        // The uuid is captured, not the peer pointer, so the peer is looked up again in the model
        // when the entry is chosen.
        connect(entry, &QAction::triggered, this, [this, uuid] { onPeerSelected2(uuid); });
    }
    dm->peerMenu = menu;
    menu->popup(QCursor::pos());
}

// The peer goes to the active pane, and then the active Filer announces the choice and shows its
// peer view. A null peer does nothing.
void MainWindow::onPeerSelected(IPeer* peer)
{
    if (!peer)
        return;
    FilerPane* pane = filerHub()->activeFilerPane();
    if (pane)
        pane->setPeer(peer);
    if (Filer* filer = filerHub()->activeFiler()) {
        emit filer->peerSelected();
        filer->showPeerView();
    }
}

void MainWindow::onPeerSelected2(const QString& peerUuid)
{
    // When a file pane's signal calls this, that pane becomes active first so the peer opens
    // there. From the peer menu the sender is an action, and the active pane stays as it was.
    if (auto* pane = qobject_cast<FilerPane*>(sender()))
        filerHub()->setActiveFilerPane(pane);
    PeerModel* model = PeerModel::instance();
    if (IPeer* peer = model ? model->getPeerForUuid(peerUuid) : nullptr)
        onPeerSelected(peer);
}

// Unlike onPeerSelected, this sets the peer on the active Filer itself rather than on the pane,
// then moves focus to it.
void MainWindow::onPeerPathSelected(IPeer* peer, const QString& path)
{
    if (!peer)
        return;
    Filer* filer = filerHub()->activeFiler();
    if (!filer)
        return;
    filer->setPeer(peer);
    filer->resolvePath(path); // goes there once the path is known
    filer->setFocus();
}

// An unknown uuid, or no peer model, does nothing.
void MainWindow::onPeerPathSelected2(const QString& peerUuid, const QString& path)
{
    PeerModel* model = PeerModel::instance();
    if (IPeer* peer = model ? model->getPeerForUuid(peerUuid) : nullptr)
        onPeerPathSelected(peer, path);
}

// ---- Copy to and Move to -------------------------------------------------------

namespace {

// The places a Filer shows that are no directory of a peer.
bool isPseudoPath(const QString& path)
{
    // "%home" and "%home/x" match here. The check after the loop makes every path that begins with
    // '%' count, "%sharesX" included.
    for (const char* pseudo : { "%peerview", "%machinelist", "%home", "%shares" }) {
        if (path == QLatin1String(pseudo) || path.startsWith(QLatin1String(pseudo) + QLatin1Char('/')))
            return true;
    }
    return path.startsWith(QLatin1Char('%'));
}

// A folder of a share of a peer: "%shares/{ref}" and what follows.
bool isInShare(const QString& path)
{
    // Either separator is accepted. "%shares/{r}/docs" is in a share; "%shares" alone is not.
    return path.startsWith(QLatin1String("%shares/{")) || path.startsWith(QLatin1String("%shares\\{"));
}

// A path by its full name on its machine: "/…", or a drive's "C:…" or "\\…".
bool isWholePath(const QString& text)
{
    // Examples: "/srv", "\\host\x", "C:" and "C:\x" are whole paths; "docs/x" and "1:x" are not,
    // since a drive must start with a letter.
    return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'))
           || (text.size() >= 2 && text.at(1) == QLatin1Char(':') && text.at(0).isLetter());
}

bool isOwnPeer(const IPeer* peer)
{
    // Both sides go through normalizedUuid, so spellings it maps to the same value count as this
    // machine. A null peer is never this machine.
    return peer && normalizedUuid(peer->uuid()) == normalizedUuid(ownPeerUuid());
}

QString peerShownName(const IPeer* peer)
{
    const QString name = peer ? peer->shownName() : QString();
    return name.isEmpty() ? qtTrId("peer-unnamed") : name;
}

// Where Copy to puts the items for what was typed, on the peer of the
// target pane: a folder by its whole path as it was, or a share's folder as
// the window shows it, the share by its name. Empty with *refusal when the
// text names no such folder, and empty without when the peer's shares are
// still to be listed.
QString copyToDestination(const IPeer* peer, const QString& text, QString* refusal)
{
    // Example: for another peer with a share listed as "Photos", "Photos/2020" comes back as that
    // share's folder path. Before the peer's shares are listed the result is empty with no
    // refusal, and the caller waits for the listing.
    if (text.isEmpty()) {
        //% "Give a folder to copy into"
        *refusal = qtTrId("copyto-no-destination");
        return QString();
    }
    // Whole paths are returned unchecked, even for another machine. Whether the folder exists
    // shows only when the paste runs.
    if (isWholePath(text))
        return text;
    //% "%1 is no folder to copy into"
    const QString notAFolder = qtTrId("copyto-not-a-folder").arg(text);
    // A typed "%shares/{…}" is refused here. Only the shown share names are resolved, and the
    // offered text is mapped back by the caller.
    if (isPseudoPath(text) || !peer) {
        *refusal = notAFolder;
        return QString();
    }
    QString path;
    QString name;
    // Each outcome returns except NoShare, which falls through to the refusal chosen below by
    // whose machine it is.
    switch (ShownPlace::sharePath(peer, text, &path, &name)) {
    case ShownPlace::ShareFound:
        return path;
    case ShownPlace::NotListed:
        return QString();
    case ShownPlace::SeveralShares:
        //% "%2 shares more than one folder named “%1”: open the one you mean in the other pane"
        *refusal = qtTrId("copyto-several-shares").arg(name, peerShownName(peer));
        return QString();
    case ShownPlace::NoShare:
        break;
    }
    // This machine's folders go by their whole paths; another's by its shares.
    if (isOwnPeer(peer)) {
        *refusal = notAFolder;
    } else {
        //% "“%1” is in no folder that %2 shares with this machine"
        *refusal = qtTrId("copyto-not-shared").arg(text, peerShownName(peer));
    }
    return QString();
}

} // namespace

void MainWindow::onCopyToActionTriggered()
{
    startCopyTo(false);
}

void MainWindow::onMoveToActionTriggered()
{
    startCopyTo(true);
}

// Puts the active pane's selection into the clipboard and asks where it goes;
// the answer arrives through the dialog's signal, never a nested loop.
void MainWindow::startCopyTo(bool move)
{
    // Needs both panes, with the right stack showing the second pane rather than the node view,
    // and an enabled cut or copy action.
    const QList<FilerPane*> panes = filerPanes();
    QAction* action = move ? SharedActions::cut.data() : SharedActions::copy.data();
    if (panes.size() < 2 || rightStack()->currentWidget() != panes.last() || !action || !action->isEnabled())
        return;
    FilerPane* source = filerHub()->activeFilerPane();
    if (!source)
        return;
    // The target is whichever of the two panes is not the active one.
    FilerPane* target = source == panes.first() ? panes.last() : panes.first();
    Filer* sourceFiler = source->currentFiler();
    Filer* targetFiler = target->currentFiler();
    if (!sourceFiler || !targetFiler || !sourceFiler->selectionModel()
        || !sourceFiler->selectionModel()->hasSelection())
        return;
    // Triggering the shared cut or copy fills the hub's clipboard record with the selection.
    // finishCopyTo later pastes from that record.
    action->trigger();
    VfsCopyDto* record = filerHub()->clipboard();
    if (!record || record->entries.empty())
        return;

    // One dialog at a time: a previous one still open is deleted.
    delete dm->copyToDialog;
    // Made without a parent and without a help button. It deletes itself on close, whether it was
    // confirmed or cancelled.
    auto* dialog = new QInputDialog(nullptr, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog->setObjectName(QStringLiteral("copyToDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setProperty("move", move);
    // Keeps the label at least 350 pixels wide so longer paths fit.
    dialog->setStyleSheet(QStringLiteral("QLabel {min-width: 350px;}"));
    if (move) {
        //% "Move to other file pane"
        dialog->setWindowTitle(qtTrId("title-move-to"));
        //% "Move to"
        dialog->setLabelText(qtTrId("label-moveto-destination"));
        //% "Move"
        dialog->setOkButtonText(qtTrId("btn-move"));
    } else {
        //% "Copy to other file pane"
        dialog->setWindowTitle(qtTrId("title-copy-to"));
        //% "Copy to"
        dialog->setLabelText(qtTrId("label-copyto-destination"));
        dialog->setOkButtonText(qtTrId("btn-copy"));
    }
    // The other pane's folder as the window shows it: a share's by the
    // share's name, as its crumbs read.
    const QString targetPath = targetFiler->path();
    // Pseudo-places are not offered as a folder, so the field starts empty.
    QString offered = isPseudoPath(targetPath) ? QString() : targetPath;
    IPeer* targetPeer = targetFiler->peer();
    const auto* targetModel = targetPeer ? qobject_cast<const VfsModel*>(targetPeer->vfsFileSystemModel()) : nullptr;
    if (targetModel && isInShare(targetPath)) {
        // Only a share the model knows by its name.
        const QString share = targetPath.section(targetModel->pathSeparator(), 0, 1);
        if (targetModel->indexForPath(share).isValid())
            offered = ShownPlace::path(targetPeer, targetPath);
    }
    // The offered text and the real path it came from. finishCopyTo maps an unchanged offer
    // straight back to this path.
    dm->copyToOffered = offered;
    dm->copyToOfferedPath = offered.isEmpty() ? QString() : targetPath;
    dialog->setTextValue(offered);
    dialog->setCancelButtonText(qtTrId("btn-cancel"));
    // Strips the icons from OK and Cancel.
    if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
        for (QAbstractButton* button : box->buttons())
            button->setIcon(QIcon());
    }
    dialog->adjustSize();
    // Centred over the main window.
    dialog->move(geometry().center() - dialog->rect().center());
    // It blocks other windows but not this function. textValueSelected fires only on confirmation.
    dialog->setWindowModality(Qt::ApplicationModal);

    // Guarded pointers, so a pane that closes while the dialog is open arrives as null and the
    // copy stops.
    QPointer<FilerPane> sourcePane(source);
    QPointer<FilerPane> targetPane(target);
    connect(dialog, &QInputDialog::textValueSelected, this, [this, sourcePane, targetPane](const QString& text) {
        finishCopyTo(sourcePane, targetPane, text);
    });
    dm->copyToDialog = dialog;
    dialog->show();
}

// Resolves the typed text, pastes the clipboard record into the target pane, and then hands focus
// back to the source pane.
void MainWindow::finishCopyTo(FilerPane* source, FilerPane* target, const QString& text, bool waited)
{
    Filer* sourceFiler = source ? source->currentFiler() : nullptr;
    Filer* targetFiler = target ? target->currentFiler() : nullptr;
    VfsCopyDto* record = filerHub()->clipboard();
    if (!source || !target || !targetFiler || !record || record->entries.empty())
        return;
    IPeer* peer = targetFiler->peer();
    QString refusal;
    // The text offered stands for the folder it was made from.
    QString destination = !text.isEmpty() && text == dm->copyToOffered ? dm->copyToOfferedPath
                                                                        : copyToDestination(peer, text, &refusal);
    // No destination and no refusal means the target peer's shares are not listed yet.
    if (destination.isEmpty() && refusal.isEmpty()) {
        // The other machine's shares are not known yet: they are listed,
        // and the text is looked at again once they are.
        auto* model = peer ? qobject_cast<VfsModel*>(peer->vfsFileSystemModel()) : nullptr;
        const QModelIndex shares = model ? model->indexForPath(QStringLiteral("%shares")) : QModelIndex();
        // Only a listing still running is waited for. Otherwise, or on the second try (waited is
        // true), the text is refused as unlisted.
        if (!waited && shares.isValid() && model->canFetchMore(shares))
            model->fetchMore(shares);
        if (!waited && shares.isValid() && model->isBusy(shares)) {
            // Whichever comes first: the listing's end or the time limit.
            auto* wait = new QObject(this);
            QPointer<FilerPane> sourcePane(source);
            QPointer<FilerPane> targetPane(target);
            auto again = [this, wait, sourcePane, targetPane, text] {
                if (wait->property("done").toBool())
                    return;
                wait->setProperty("done", true);
                wait->deleteLater();
                finishCopyTo(sourcePane, targetPane, text, true);
            };
            // The path of the shares index is captured when connecting and compared with each
            // finished listing. The queued connection runs the retry after the model's own
            // handling is over.
            connect(model, &VfsModel::listingEnded, wait,
                    [again, shares = model->pathForIndex(shares)](const QString& path) {
                        if (path == shares)
                            again();
                    },
                    Qt::QueuedConnection);
            // After ResolveLimitMs the text is tried once more with waited set, and is refused if
            // the shares are still unknown.
            QTimer::singleShot(int(VfsModel::ResolveLimitMs), wait, again);
            return;
        }
        //% "The folders that %1 shares cannot be listed now"
        refusal = qtTrId("copyto-shares-unlisted").arg(peerShownName(peer));
    }
    if (destination.isEmpty()) {
        // The refusal is logged and also shown in the source Filer's status line.
        Logger::log(Logger::VFS1, "copy to refused: \"%s\" names no folder", qUtf8Printable(text));
        if (sourceFiler)
            sourceFiler->showStatusMessage(refusal, 8000);
        return;
    }
    // The destination rides on the clipboard record. The target pane and Filer are made active so
    // the shared paste acts on the target side.
    record->dstPath = destination;
    filerHub()->setActiveFilerPane(target);
    filerHub()->setActiveFiler(target, targetFiler);
    if (SharedActions::paste)
        SharedActions::paste->trigger();
    // The typed directory serves this paste only, also when it went nowhere.
    record->dstPath.clear();
    // The source pane and Filer become active again and take focus, so the user stays where the
    // command started.
    filerHub()->setActiveFilerPane(source);
    if (sourceFiler) {
        filerHub()->setActiveFiler(source, sourceFiler);
        sourceFiler->setFocus(Qt::OtherFocusReason);
    }
}
