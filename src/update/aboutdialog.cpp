/*
 * Builds the about box in code. AboutDialogForm::setupUi() creates every widget and layout under
 * the dialog and keeps pointers to the ones filled later. The AboutDialog constructor then sets
 * the version, web-site link, onion address, Qt version and renderer text. Widgets belong to the
 * dialog through Qt's parent ownership, the form struct only holds pointers, and the dialog
 * deletes itself on close. The accessors expose the form's widgets, and the licences button emits
 * openLicensesFolder() for another object to act on.
 */
#include "update/aboutdialog.h"

#include "core/rendererapinames.h"
#include "manager/connectionmanager.h"
#include "update/updatesource.h"
#include "update/updater.h"

#include <QDesktopServices>
#include <QFileIconProvider>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

// The widgets of the about box.
struct AboutDialogForm
{
    // Raw pointers to widgets parented to the dialog, which owns them; they stay null until
    // setupUi runs.
    QLabel* appIcon = nullptr;
    QLabel* appVersion = nullptr;
    QLabel* webSite = nullptr;
    QLabel* torVersion = nullptr;
    QLabel* qtVersion = nullptr;
    QLabel* graphicsApi = nullptr;
    QPushButton* showLicensesButton = nullptr;
    QLabel* notice = nullptr;
    QPushButton* closeButton = nullptr;

    void setupUi(QDialog* dialog);
};

namespace {
// Sets the Qt object name and returns the same object, so creating and naming fit in one
// expression.
template<typename T>
T* named(T* object, const char* name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

// Plain text that a user can select and copy.
QLabel* textLabel(QWidget* parent, const char* name, const QString& text = QString())
{
    auto* label = named(new QLabel(text, parent), name);
    // Plain-text format keeps any markup in the text from being interpreted, and the flags let
    // mouse and keyboard select it for copying.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QSpacerItem* horizontalSpacer()
{
    // Expanding spacers on both sides of a row centre what lies between them; a layout takes
    // ownership of each after addItem.
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

QSpacerItem* verticalSpacer()
{
    return new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
}
} // namespace

void AboutDialogForm::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("AboutDialog"));
    dialog->setWindowModality(Qt::NonModal);
    dialog->setModal(false);
    dialog->resize(387, 410);
    dialog->setWindowIcon(QIcon(QStringLiteral(":/icons/app-icon.svg")));

    // Each row is a horizontal layout stacked in the dialog's vertical layout, top to bottom:
    // icon, name and version, web site, the address grid, the licences button, the notice and the
    // close button.
    auto* verticalLayout = named(new QVBoxLayout(dialog), "verticalLayout");
    auto* horizontalLayout_4 = named(new QHBoxLayout, "horizontalLayout_4");
    appIcon = named(new QLabel(dialog), "appIcon");
    appIcon->setMaximumSize(64, 64);
    appIcon->setMinimumSize(64, 64);
    appIcon->setPixmap(QPixmap(QStringLiteral(":/icons/app-icon.svg")));
    appIcon->setScaledContents(true);
    appIcon->setAlignment(Qt::AlignCenter);
    horizontalLayout_4->addWidget(appIcon);
    verticalLayout->addLayout(horizontalLayout_4);

    auto* horizontalLayout_3 = named(new QHBoxLayout, "horizontalLayout_3");
    horizontalLayout_3->setSpacing(7);
    // A zero bottom margin pulls the name row close to the web-site line below; -1 keeps the
    // style's default on the other sides.
    horizontalLayout_3->setContentsMargins(-1, -1, -1, 0);
    horizontalLayout_3->addItem(horizontalSpacer());
    auto* label_2 = textLabel(dialog, "label_2", QStringLiteral("velm"));
    label_2->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    QFont bold = label_2->font();
    bold.setWeight(QFont::Bold);
    label_2->setFont(bold);
    label_2->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label_2->setMargin(0);
    horizontalLayout_3->addWidget(label_2);
    //% "public beta"
    auto* label_4 = textLabel(dialog, "label_4", qtTrId("about-public-beta"));
    label_4->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    label_4->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label_4->setMargin(0);
    horizontalLayout_3->addWidget(label_4);
    //% "version"
    horizontalLayout_3->addWidget(textLabel(dialog, "label_3", qtTrId("about-version")));
    appVersion = textLabel(dialog, "appVersion", QStringLiteral("0.0.0"));
    horizontalLayout_3->addWidget(appVersion);
    horizontalLayout_3->addItem(horizontalSpacer());
    verticalLayout->addLayout(horizontalLayout_3);

    webSite = named(new QLabel(dialog), "label_10");
    webSite->setTextFormat(Qt::RichText);
    webSite->setAlignment(Qt::AlignCenter);
    webSite->setIndent(0);
    // The label opens no links itself; the constructor's linkActivated handler decides, after
    // checking the address.
    webSite->setOpenExternalLinks(false);
    webSite->setTextInteractionFlags(Qt::TextBrowserInteraction);
    verticalLayout->addWidget(webSite);

    auto* horizontalLayout = named(new QHBoxLayout, "horizontalLayout");
    horizontalLayout->setContentsMargins(-1, 12, -1, -1);
    // Centred under the name, like the lines above it.
    horizontalLayout->addItem(horizontalSpacer());
    auto* gridLayout = named(new QGridLayout, "gridLayout");
    // Row 0 holds the onion address, row 1 the Qt version and row 2 the renderer, with captions in
    // column 0 and values in column 1.
    gridLayout->setContentsMargins(0, 16, -1, -1);
    //% "Onion address:"
    gridLayout->addWidget(textLabel(dialog, "label_5", qtTrId("about-onion-address")), 0, 0);
    torVersion = textLabel(dialog, "torVersion", QStringLiteral("0.0.0"));
    gridLayout->addWidget(torVersion, 0, 1);
    qtVersion = textLabel(dialog, "qtVersion", QStringLiteral("0.0.0"));
    gridLayout->addWidget(qtVersion, 1, 1);
    //% "Qt version:"
    gridLayout->addWidget(textLabel(dialog, "label_7", qtTrId("about-qt-version")), 1, 0);
    //% "Renderer:"
    gridLayout->addWidget(textLabel(dialog, "label", qtTrId("about-renderer")), 2, 0);
    //% "unknown"
    graphicsApi = textLabel(dialog, "graphicsApi", qtTrId("about-renderer-unknown"));
    gridLayout->addWidget(graphicsApi, 2, 1);
    horizontalLayout->addLayout(gridLayout);
    horizontalLayout->addItem(horizontalSpacer());
    verticalLayout->addLayout(horizontalLayout);
    verticalLayout->addItem(verticalSpacer());

    auto* horizontalLayout_5 = named(new QHBoxLayout, "horizontalLayout_5");
    //% "Open Source Licenses"
    showLicensesButton = named(new QPushButton(qtTrId("about-licenses"), dialog), "showLicensesButton");
    showLicensesButton->setMinimumHeight(32);
    // Flat, with a 32-pixel minimum height; the constructor gives it a folder icon.
    showLicensesButton->setFlat(true);
    horizontalLayout_5->addWidget(showLicensesButton);
    horizontalLayout_5->addItem(horizontalSpacer());
    verticalLayout->addLayout(horizontalLayout_5);
    verticalLayout->addItem(verticalSpacer());

    //% "velm connects your own machines, and nothing else."
    notice = textLabel(dialog, "notice", qtTrId("about-notice"));
    // Word wrap lets the notice take the dialog's width instead of widening it.
    notice->setWordWrap(true);
    verticalLayout->addWidget(notice);

    auto* horizontalLayout_2 = named(new QHBoxLayout, "horizontalLayout_2");
    horizontalLayout_2->addItem(horizontalSpacer());
    // Created without text; the constructor sets the translated Close label.
    closeButton = named(new QPushButton(dialog), "closeButton");
    closeButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    closeButton->setMinimumSize(0, 0);
    horizontalLayout_2->addWidget(closeButton);
    verticalLayout->addLayout(horizontalLayout_2);
}

AboutDialog::AboutDialog(int graphicsApi, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(new AboutDialogForm)
{
    // setupUi runs first, since everything below writes into the widgets it creates.
    ui->setupUi(this);
    setModal(false);
    // Closed or dismissed with Escape (which hides it without a close
    // event), it goes.
    setAttribute(Qt::WA_DeleteOnClose);
    //% "About velm"
    setWindowTitle(qtTrId("action-about-velm"));
    ui->appVersion->setText(QLatin1String(Updater::CurrentVersion));

    const QUrl site(UpdateSource::webSite());
    // The link is shown only for an address UpdateSource::isBrowserAddress accepts; any other
    // setting hides the label.
    if (UpdateSource::isBrowserAddress(site)) {
        const QString shown = site.toDisplayString().toHtmlEscaped();
        // Both the encoded href and the display text are HTML-escaped before going into the rich
        // text, so quotes or angle brackets in the address are written as entities.
        ui->webSite->setText(QStringLiteral("<a href=\"%1\" style=\"color:#2a6ac8;\">%2</a>")
                                 .arg(QString::fromLatin1(site.toEncoded()).toHtmlEscaped(), shown));
        connect(ui->webSite, &QLabel::linkActivated, this, [](const QString& link) {
            const QUrl url(link);
            // The activated link is checked again, and only an accepted address is handed to
            // QDesktopServices.
            if (UpdateSource::isBrowserAddress(url))
                QDesktopServices::openUrl(url);
        });
    } else {
        ui->webSite->hide();
    }

    // The manager lives on the io thread and changes the address there; it
    // hands out a copy taken under its lock.
    if (ConnectionManager* manager = ConnectionManager::instance()) {
        const QString onion = manager->onionAddress();
        // An empty address, or no manager instance, leaves the label's initial 0.0.0.
        if (!onion.isEmpty())
            ui->torVersion->setText(onion);
    }
    ui->qtVersion->setText(QString::fromLatin1(qVersion()));
    const QString renderer = rendererText(graphicsApi);
    // Out-of-range values give empty text, so the label keeps the translated unknown.
    if (!renderer.isEmpty())
        ui->graphicsApi->setText(renderer);

    //% "Close"
    ui->closeButton->setText(qtTrId("btn-close"));
    // Clicking Close calls close(), and with WA_DeleteOnClose the dialog is then deleted.
    connect(ui->closeButton, &QPushButton::clicked, this, &QWidget::close);
    ui->showLicensesButton->setIcon(QFileIconProvider().icon(QFileIconProvider::Folder));
    // Connected to the signal itself, so a click re-emits openLicensesFolder for whoever listens;
    // the dialog opens nothing on its own.
    connect(ui->showLicensesButton, &QPushButton::clicked, this, &AboutDialog::openLicensesFolder);
}

AboutDialog::~AboutDialog() = default;

QString AboutDialog::rendererText(int graphicsApi)
{
    // Bounds check against rendererApiNames' size; for graphicsApi 2 the text is that entry's name
    // followed by "(2)".
    if (graphicsApi < 0 || graphicsApi >= rendererApiNames.size())
        return QString();
    return QStringLiteral("%1 (%2)").arg(rendererApiNames.at(graphicsApi)).arg(graphicsApi);
}

// The accessors return the form's widgets, which the dialog still owns.
QLabel* AboutDialog::appVersionLabel() const { return ui->appVersion; }
QLabel* AboutDialog::onionAddressLabel() const { return ui->torVersion; }
QLabel* AboutDialog::qtVersionLabel() const { return ui->qtVersion; }
QLabel* AboutDialog::graphicsApiLabel() const { return ui->graphicsApi; }
QLabel* AboutDialog::webSiteLabel() const { return ui->webSite; }
QPushButton* AboutDialog::licensesButton() const { return ui->showLicensesButton; }
QPushButton* AboutDialog::closeButton() const { return ui->closeButton; }
