#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <memory>

namespace bench {

// A stand-in web site on 127.0.0.1 for the update benchmarks. Serves one
// answer per path (a fixed head and body, or streamed zeros after the body
// without a length) and closes each connection after its answer; an
// unknown path gets 404.
class HttpServer : public QObject
{
public:
    struct Answer
    {
        QByteArray head;
        QByteArray body;
        qint64 streamed = 0; // bytes of zeros after the body, sent without a length
    };

    HttpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void serve(const QByteArray& path, const Answer& answer) { m_answers[path] = answer; }
    // A plain 200 answer of body, with its length.
    void serve(const QByteArray& path, const QByteArray& body)
    {
        serve(path, Answer{"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n",
                           body, 0});
    }

private:
    void accept(QTcpSocket* socket)
    {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            if (request->contains("\r\n\r\n"))
                return;
            *request += socket->readAll();
            if (!request->contains("\r\n\r\n"))
                return;
            const QByteArray path = request->split(' ').value(1).split('?').value(0);
            const Answer answer =
                m_answers.value(path, Answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n", {}, 0});
            socket->write(answer.head + "Connection: close\r\n\r\n" + answer.body);
            auto left = std::make_shared<qint64>(answer.streamed);
            auto more = [socket, left] {
                const QByteArray zeros(1 << 20, '\0');
                while (*left > 0 && socket->bytesToWrite() < 4 * zeros.size()) {
                    const qint64 n = std::min<qint64>(*left, zeros.size());
                    socket->write(zeros.constData(), n);
                    *left -= n;
                }
                if (*left == 0 && socket->bytesToWrite() == 0)
                    socket->disconnectFromHost();
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, more);
            more();
        });
    }

    QTcpServer m_server;
    QHash<QByteArray, Answer> m_answers;
};

} // namespace bench
