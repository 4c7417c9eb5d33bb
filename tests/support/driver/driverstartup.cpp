/*
 * Prepares a driver process as the program does. The constructor sets up logging, allocator tuning
 * and SIGPIPE handling. start() loads texts, names the application and opens the settings, and
 * needs the application object to exist. endAtQuit() hooks teardown to aboutToQuit. exec() starts
 * the io thread and command reader, runs the event loop and joins the reader.
 */
#include "support/driver/driverstartup.h"

#include "core/allocatortuning.h"
#include "core/appsettings.h"
#include "core/eventlooptuning.h"
#include "core/logger.h"
#include "support/commandreader.h"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>
#include <QThreadPool>

#include <csignal>

DriverStartup::DriverStartup()
{
    Logger::initChannels("velm");
    Logger::enable(Logger::ERR1);
    // As the program does: copies are measured through the drivers.
    AllocatorTuning::apply();
    // Ignoring SIGPIPE makes a write to a closed pipe or socket fail with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

DriverStartup::~DriverStartup() = default;

void DriverStartup::start(const QString& translationSource)
{
    // VELM_TRANSLATION_SOURCE names other texts (a copy a driver run as
    // another user can read, or the German ones to look at).
    const QString chosen = qEnvironmentVariable("VELM_TRANSLATION_SOURCE");
    // A non-empty environment value wins over the argument. The translator is installed only if
    // loading succeeded.
    if (m_texts.loadTs(chosen.isEmpty() ? translationSource : chosen))
        QCoreApplication::installTranslator(&m_texts);
    QCoreApplication::setApplicationName(QStringLiteral("velm"));
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwick"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("velm.invalid"));

    m_settings = std::make_unique<AppSettings>();
    Logger::load(m_settings->settings());
    // An empty group is written only when the key is absent, so a group from the test's
    // configuration is kept. sync() writes it to disk at once.
    if (!m_settings->settings()->contains(QStringLiteral("lan/multicastGroup"))) {
        m_settings->settings()->setValue(QStringLiteral("lan/multicastGroup"), QString());
        m_settings->settings()->sync();
    }
}

AppSettings* DriverStartup::settings() const
{
    return m_settings.get();
}

void DriverStartup::endAtQuit(QThread* ioThread, QObject* manager)
{
    QCoreApplication* app = QCoreApplication::instance();
    // DirectConnection runs this in the emitting thread during aboutToQuit. The manager's deletion
    // is posted before the io thread is told to quit, wait() blocks until that thread has ended,
    // and then the global pool is drained.
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [ioThread, manager] {
        manager->deleteLater();
        ioThread->quit();
        ioThread->wait();
        QThreadPool::globalInstance()->waitForDone();
    }, Qt::DirectConnection);
}

int DriverStartup::exec(QThread* ioThread, QObject* receiver, std::function<void(const QString&)> handle)
{
    CommandReader reader(receiver, std::move(handle));
    EventLoopTuning::startWithOwnDispatcher(ioThread);
    reader.start();
    const int rc = QCoreApplication::exec();
    // The reader is joined after the loop returns. It ends only after a quit line or the end of
    // input.
    reader.wait();
    return rc;
}
