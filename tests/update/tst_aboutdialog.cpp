/*
 * Checks the about box: the renderer name it shows for each graphics API number, its version texts
 * and their selectable plain-text labels, the hidden-service address read from a connection
 * manager living on another thread, the web site link taken from the settings and which links it
 * opens, and that the dialog deletes itself however it is dismissed. initTestCase loads an English
 * translation and routes http, https, javascript and file URLs to openUrl, so opening a link only
 * records it in m_opened; cleanupTestCase removes those handlers again.
 */
#include "core/rendererapinames.h"
#include "manager/connectionmanager.h"
#include "support/idtranslator.h"
#include "core/appsettings.h"
#include "update/aboutdialog.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {
// onionAddress compares the label with this whole string, so only a complete copy of it passes.
const QString kOnion = QStringLiteral("vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion");

// The network side as far as the about box sees it: a manager on an io
// thread of its own whose hidden service reports an address there.
class OnionManager : public ConnectionManager
{
public:
    // No parent; onionAddress expects ConnectionManager::instance() to return this object once it
    // exists and null again after it is deleted.
    OnionManager() : ConnectionManager(nullptr) {}
    // Exposes publishOnionAddress so lambdas queued onto the io thread can call it.
    void publish(const QString& address) { publishOnionAddress(address); }
};

// An invalid QVariant removes the key, which is how webSite gets its unset row and restores the
// setting after every row.
void setSetting(const QString& key, const QVariant& value)
{
    AppSettings appSettings;
    if (value.isValid())
        appSettings.settings()->setValue(key, value);
    else
        appSettings.settings()->remove(key);
}
} // namespace

class TestAboutDialog : public QObject
{
    Q_OBJECT
public slots:
    // Registered by initTestCase for four schemes, so a QDesktopServices::openUrl on such a URL
    // lands here rather than in a browser, and webSite can count what the dialog tried to open.
    void openUrl(const QUrl& url) { m_opened.append(url); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void renderer_data();
    void renderer();
    void versionsAndSelectableTexts();
    void onionAddress();
    void webSite_data();
    void webSite();
    void licensesAndClose();

private:
    IdTranslator m_english;
    QList<QUrl> m_opened;
};

void TestAboutDialog::initTestCase()
{
    // With the English translation installed, the texts compared below match whatever the system
    // language is.
    QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
    QCoreApplication::installTranslator(&m_english);
    for (const char* scheme : {"http", "https", "javascript", "file"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openUrl");
}

void TestAboutDialog::cleanupTestCase()
{
    for (const char* scheme : {"http", "https", "javascript", "file"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void TestAboutDialog::renderer_data()
{
    QTest::addColumn<int>("api");
    QTest::addColumn<QString>("text");
    // A negative value, INT_MIN and values of 10 or more give the bare "unknown"; the rows from 0
    // to 9 show a name followed by the number in brackets.
    QTest::newRow("-1") << -1 << "unknown";
    QTest::newRow("min int") << std::numeric_limits<int>::min() << "unknown";
    QTest::newRow("0") << 0 << "Unknown (0)";
    QTest::newRow("1") << 1 << "Software (1)";
    QTest::newRow("9") << 9 << "NullRhi (9)";
    QTest::newRow("10") << 10 << "unknown";
    QTest::newRow("1000") << 1000 << "unknown";
}

void TestAboutDialog::renderer()
{
    QFETCH(int, api);
    QFETCH(QString, text);
    AboutDialog dialog(api);
    QCOMPARE(dialog.graphicsApiLabel()->text(), text);
}

void TestAboutDialog::versionsAndSelectableTexts()
{
    AboutDialog dialog(1);
    QCOMPARE(dialog.appVersionLabel()->text(), QStringLiteral("0.5.22"));
    QCOMPARE(dialog.qtVersionLabel()->text(), QString::fromLatin1(qVersion()));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("About velm"));
    // The about box must not block the window it belongs to.
    QVERIFY(!dialog.isModal());
    for (QLabel* label : {dialog.appVersionLabel(), dialog.onionAddressLabel(), dialog.qtVersionLabel(),
                          dialog.graphicsApiLabel()}) {
        // Each label lets the text be selected with the mouse and shows it as plain text, so
        // markup in a value is not interpreted.
        QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
}

// The address lives on the io thread and changes there; the dialog on the
// main thread reads a copy the manager hands out under its lock.
void TestAboutDialog::onionAddress()
{
    {
        AboutDialog none(0); // no manager at all
        // With no ConnectionManager instance at all the label shows the placeholder "0.0.0".
        QCOMPARE(none.onionAddressLabel()->text(), QStringLiteral("0.0.0"));
    }
    QThread io;
    auto* manager = new OnionManager;
    // Moved before the thread starts, so the manager's queued calls run on the io thread.
    manager->moveToThread(&io);
    io.start();
    QCOMPARE(ConnectionManager::instance(), manager);
    {
        AboutDialog dialog(0);
        // A manager that has published nothing yet also gives the placeholder.
        QCOMPARE(dialog.onionAddressLabel()->text(), QStringLiteral("0.0.0"));
    }
    // BlockingQueuedConnection runs publish on the io thread and waits for it to finish, so the
    // next dialog must see the address.
    QMetaObject::invokeMethod(manager, [manager] { manager->publish(kOnion); }, Qt::BlockingQueuedConnection);
    {
        AboutDialog dialog(0);
        QCOMPARE(dialog.onionAddressLabel()->text(), kOnion);
    }

    // The io thread switches the address on and off while dialogs are made:
    // each one shows either a whole address or none.
    std::atomic<bool> stop{false};
    // Queued without blocking: this loop keeps the io thread busy flipping between the address and
    // an empty string until stop is set, while the main thread builds 200 dialogs.
    QMetaObject::invokeMethod(manager, [manager, &stop] {
        for (int i = 0; !stop; ++i)
            manager->publish(i % 2 ? kOnion : QString());
    });
    for (int i = 0; i < 200; ++i) {
        AboutDialog dialog(0);
        const QString shown = dialog.onionAddressLabel()->text();
        // An empty address shows as the placeholder, so any text other than these two means a
        // partly changed copy reached the dialog.
        QVERIFY2(shown == kOnion || shown == QLatin1String("0.0.0"), qPrintable(shown));
    }
    // stop has to be set first: the io thread runs the queued delete only after the loop above
    // returns.
    stop = true;
    QMetaObject::invokeMethod(manager, [manager] { delete manager; }, Qt::BlockingQueuedConnection);
    io.quit();
    QVERIFY(io.wait(60000));
    // Deleting the manager clears the instance pointer.
    QVERIFY(!ConnectionManager::instance());
}

void TestAboutDialog::webSite_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<bool>("shown");
    QTest::newRow("unset") << QString() << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("https") << "https://example.org/velm" << true;
    QTest::newRow("markup in the address") << "https://example.org/\"><b>x</b>" << true;
    // An address with a scheme other than http or https hides the label, like an unset or empty
    // one.
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
}

void TestAboutDialog::webSite()
{
    QFETCH(QString, site);
    QFETCH(bool, shown);
    setSetting(QStringLiteral("about/website"), site.isNull() ? QVariant() : QVariant(site));
    m_opened.clear();
    AboutDialog dialog(0);
    // isVisible reports true only once the dialog itself is shown, so show() is needed before the
    // label is checked.
    dialog.show();
    QCOMPARE(dialog.webSiteLabel()->isVisible(), shown);
    if (shown) {
        const QString text = dialog.webSiteLabel()->text();
        QVERIFY(!text.contains(QStringLiteral("<b>")));
        // Emitted as a click on the link would; the configured site must reach openUrl exactly
        // once, equal to QUrl(site).
        emit dialog.webSiteLabel()->linkActivated(QUrl(site).toString(QUrl::FullyEncoded));
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first(), QUrl(site));
        // A link other than the one shown is not opened: the count stays at 1.
        emit dialog.webSiteLabel()->linkActivated(QStringLiteral("file:///etc/passwd"));
        QCOMPARE(m_opened.size(), 1);
    }
    setSetting(QStringLiteral("about/website"), QVariant());
}

void TestAboutDialog::licensesAndClose()
{
    QWidget window;
    // The QPointer turns null when the dialog is deleted; the deletion may come later from the
    // event loop, so QTRY_VERIFY waits for it.
    QPointer<AboutDialog> dialog = new AboutDialog(1, &window);
    QSignalSpy licenses(dialog.data(), &AboutDialog::openLicensesFolder);
    dialog->show();
    dialog->licensesButton()->click();
    QCOMPARE(licenses.count(), 1);
    // The licenses button must carry an icon.
    QVERIFY(!dialog->licensesButton()->icon().isNull());
    dialog->closeButton()->click();
    QTRY_VERIFY(dialog.isNull());

    // The window's close button deletes it too.
    dialog = new AboutDialog(1, &window);
    dialog->show();
    // close() returns true when the close event was accepted.
    QVERIFY(dialog->close());
    QTRY_VERIFY(dialog.isNull());

    // And so does Escape, which hides a dialog without a close event: each
    // box shown and dismissed so would stay with the main window for good.
    dialog = new AboutDialog(1, &window);
    dialog->show();
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    // After Escape the dialog may already be gone or only hidden; either passes here, and its
    // deletion is then waited for.
    QVERIFY(!dialog || !dialog->isVisible());
    QTRY_VERIFY(dialog.isNull());
}

QTEST_MAIN(TestAboutDialog)
#include "tst_aboutdialog.moc"
