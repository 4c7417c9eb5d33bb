#pragma once

#include <QThread>

// Which event dispatcher a thread that does the program's network and file
// work runs its event loop with.
//
// Where Qt is built with GLib, every thread's event loop is GLib's by
// default, and GLib wakes a loop with a write to its wake-up descriptor for
// every event posted to the thread, even from the thread itself. The io
// thread posts to itself several times for each request it answers or
// sends (a client's replies reach their jobs as queued signals), so that
// over a third of its system calls during a copy of many small files were
// these wake-ups, each costly in a virtual machine. Qt's own dispatcher
// wakes a loop once until it runs again. The main thread keeps GLib's: the
// desktop's libraries (GIO) deliver their signals through it.
class EventLoopTuning
{
public:
    // Starts thread with Qt's own dispatcher and returns once its loop has
    // one. The variable that asks Qt for it (QT_NO_THREADED_GLIB) is set only
    // while the thread starts, so that programs started later do not inherit
    // it; a value the user set is kept.
    static void startWithOwnDispatcher(QThread* thread,
                                       QThread::Priority priority = QThread::InheritPriority);
};
