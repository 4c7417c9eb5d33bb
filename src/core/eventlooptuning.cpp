#include "core/eventlooptuning.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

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
    thread->start(priority);
    // The thread makes its dispatcher first thing, before it says it started
    // and runs what is connected to that (which is not waited for here); the
    // variable is needed only until then. Qt tells no one when that is, so
    // it is looked for: a matter of microseconds.
    while (!thread->eventDispatcher() && thread->isRunning())
        QThread::usleep(50);
    if (!userSet)
        qunsetenv(kVariable);
}
