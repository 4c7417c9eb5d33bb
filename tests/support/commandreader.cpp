/*
 * Reads stdin lines on a thread of its own and posts each trimmed, non-empty line as a queued call
 * to handle() on the receiver's thread. The thread is created unstarted. start() launches it, and
 * the destructor blocks until a quit line or the end of input has ended it.
 */
#include "support/commandreader.h"

#include <QMetaObject>
#include <QThread>

#include <iostream>
#include <string>

CommandReader::CommandReader(QObject* receiver, std::function<void(const QString&)> handle)
{
    m_thread.reset(QThread::create([receiver, handle] {
        std::string line;
        bool quit = false;
        while (!quit && std::getline(std::cin, line)) {
            const QString text = QString::fromStdString(line).trimmed();
            if (text.isEmpty())
                continue;
            // The flag is set before the post, so the quit line itself is still handed on before
            // the loop stops.
            quit = text == QLatin1String("quit") || text == QLatin1String("quitnow");
            QMetaObject::invokeMethod(receiver, [handle, text] { handle(text); }, Qt::QueuedConnection);
        }
        // At end of input a "quit" is posted, so the receiver shuts down the same way as on a
        // typed quit.
        if (!quit)
            QMetaObject::invokeMethod(receiver, [handle] { handle(QStringLiteral("quit")); },
                                      Qt::QueuedConnection);
    }));
}

CommandReader::~CommandReader()
{
    wait();
}

void CommandReader::start()
{
    m_thread->start();
}

void CommandReader::wait()
{
    m_thread->wait();
}
