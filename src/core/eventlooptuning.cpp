#include "core/eventlooptuning.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>

namespace {

constexpr char kVariable[] = "QT_NO_THREADED_GLIB";

QMutex g_starting; // one start at a time sets and restores the variable

} // namespace

void EventLoopTuning::startWithOwnDispatcher(QThread* thread, QThread::Priority priority)
{
    QMutexLocker lock(&g_starting);
    const bool userSet = qEnvironmentVariableIsSet(kVariable);
    if (!userSet)
        qputenv(kVariable, "1");
    // The thread makes its dispatcher before it says it started.
    QSemaphore started;
    const QMetaObject::Connection connection = QObject::connect(
        thread, &QThread::started, thread, [&started] { started.release(); }, Qt::DirectConnection);
    thread->start(priority);
    started.acquire();
    QObject::disconnect(connection);
    if (!userSet)
        qunsetenv(kVariable);
}
