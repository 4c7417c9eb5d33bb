#include "com/transport/udpsocket.h"

#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Sizes = std::vector<int>;

// A datagram that tells by its bytes which one it is and how long it was
// sent: any cut in the wrong place, join or mix-up shows.
QByteArray datagram(int index, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((index * 31 + i * 7 + size) & 0xFF);
    if (size >= 8) {
        const quint32 tag[2] = {quint32(index), quint32(size)};
        std::memcpy(bytes.data(), tag, sizeof tag);
    }
    return bytes;
}

Sizes repeated(int count, int size)
{
    return Sizes(std::size_t(count), size);
}

Sizes joined(std::initializer_list<Sizes> parts)
{
    Sizes all;
    for (const Sizes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

UdpSocket::Address loopback(quint16 port)
{
    return {0x7F000001u, port};
}

// Reads what a socket receives until count datagrams are in (or the
// deadline passes), in the order they came.
std::vector<QByteArray> receiveAll(UdpSocket& socket, std::size_t count)
{
    std::vector<QByteArray> got;
    QDeadlineTimer deadline(30000);
    while (got.size() < count && !deadline.hasExpired()) {
        const auto& batch = socket.receive();
        if (batch.empty()) {
            QTest::qWait(5);
            continue;
        }
        for (const UdpSocket::Datagram& d : batch)
            got.emplace_back(reinterpret_cast<const char*>(d.data), int(d.length));
    }
    return got;
}

// Brings up the loopback of the calling thread's network namespace with
// the given mtu. Empty, or what failed.
QString loopbackUp(int mtu)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ifr.ifr_mtu = mtu;
    QString failed;
    if (::ioctl(fd, SIOCSIFMTU, &ifr) != 0)
        failed = QStringLiteral("mtu");
    else if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
        failed = QStringLiteral("flags");
    else {
        ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
            failed = QStringLiteral("up");
    }
    if (!failed.isEmpty())
        failed += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return failed;
}

std::vector<QByteArray> sorted(std::vector<QByteArray> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

Q_DECLARE_METATYPE(Sizes)

class TestUdpSocket : public QObject
{
    Q_OBJECT
private slots:
    void batchesArriveWhole_data();
    void batchesArriveWhole();
    void plainDatagramsOfEverySize();
    void queuedDatagramsLeaveByThemselves();
    void anotherAddressDoesNotMixBatches();
    void closedWhileAnnouncing();
    void longDatagramsOnANarrowPath();
};

// Batches of every shape leave in fewer system calls than datagrams and
// arrive datagram by datagram as they were sent, whether the kernel cuts
// runs itself or not, and whether the receiver lets it join them again or
// not.
void TestUdpSocket::batchesArriveWhole_data()
{
    QTest::addColumn<Sizes>("sizes");
    QTest::addColumn<bool>("offload");
    QTest::addColumn<bool>("plainReceiver");

    const struct
    {
        const char* name;
        Sizes sizes;
    } shapes[] = {
        {"one", {1430}},
        {"a run of equal ones", repeated(80, 1430)},
        {"runs that end shorter", joined({repeated(45, 1430), {700}, repeated(20, 1430), {12}})},
        {"sizes mixed", joined({{1430, 54, 1430, 1430, 200, 54, 54}, repeated(10, 1430), {1429, 1430}})},
        {"a run longer than one buffer takes", repeated(75, 1200)},
        {"large ones among small ones", {16320, 16320, 1400, 16320, 100, 9000, 9000}},
    };
    for (const auto& shape : shapes) {
        for (bool offload : {true, false}) {
            for (bool plain : {false, true}) {
                QTest::addRow("%s, %s, %s", shape.name, offload ? "offload" : "one by one",
                              plain ? "plain receiver" : "joining receiver")
                    << shape.sizes << offload << plain;
            }
        }
    }
}

void TestUdpSocket::batchesArriveWhole()
{
    QFETCH(Sizes, sizes);
    QFETCH(bool, offload);
    QFETCH(bool, plainReceiver);

    UdpSocket receiver;
    QUdpSocket plain;
    quint16 port = 0;
    if (plainReceiver) {
        QVERIFY(plain.bind(QHostAddress(QHostAddress::LocalHost), 0));
        plain.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 << 20);
        port = plain.localPort();
    } else {
        QVERIFY(receiver.bind(0));
        receiver.setBufferSizes(4 << 20);
        port = receiver.localPort();
    }
    UdpSocket sender;
    QVERIFY(sender.bind(0));
    sender.setSegmentationOffload(offload);

    std::vector<QByteArray> sent;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        sent.push_back(datagram(int(i), sizes[i]));
        sender.queue(loopback(port), sent.back().constData(), std::size_t(sent.back().size()));
    }
    sender.flush();
    QCOMPARE(sender.queued(), 0);
    QCOMPARE(sender.sentDatagrams(), quint64(sizes.size()));
    if (sizes.size() > 1)
        QVERIFY2(sender.sendCalls() < sender.sentDatagrams(), "a batch takes fewer calls than datagrams");

    std::vector<QByteArray> got;
    if (plainReceiver) {
        QDeadlineTimer deadline(30000);
        while (got.size() < sent.size() && !deadline.hasExpired()) {
            if (!plain.hasPendingDatagrams()) {
                QTest::qWait(5);
                continue;
            }
            QByteArray bytes(int(plain.pendingDatagramSize()), Qt::Uninitialized);
            bytes.resize(int(plain.readDatagram(bytes.data(), bytes.size())));
            got.push_back(bytes);
        }
    } else {
        got = receiveAll(receiver, sent.size());
    }
    // Datagrams are not promised to keep their order; each must arrive
    // whole, once.
    QCOMPARE(sorted(got), sorted(sent));
}

// Datagrams of a socket that batches nothing, up to the largest UDP
// carries, are read whole, each with where it came from.
void TestUdpSocket::plainDatagramsOfEverySize()
{
    UdpSocket receiver;
    QVERIFY(receiver.bind(0));
    receiver.setBufferSizes(4 << 20);
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
    std::vector<QByteArray> sent;
    int index = 0;
    for (int size : {1, 4, 24, 1430, 1472, 1473, 16384, 65507}) {
        sent.push_back(datagram(index++, size));
        QCOMPARE(sender.writeDatagram(sent.back(), QHostAddress::LocalHost, receiver.localPort()),
                 qint64(sent.back().size()));
    }
    std::vector<QByteArray> got;
    QDeadlineTimer deadline(30000);
    while (got.size() < sent.size() && !deadline.hasExpired()) {
        const auto& batch = receiver.receive();
        if (batch.empty())
            QTest::qWait(5);
        for (const UdpSocket::Datagram& d : batch) {
            QCOMPARE(d.from, loopback(sender.localPort()));
            got.emplace_back(reinterpret_cast<const char*>(d.data), int(d.length));
        }
    }
    QCOMPARE(sorted(got), sorted(sent));
}

// A queue nobody flushes still leaves within the next pass of the event
// loop, and readyRead() tells the receiver.
void TestUdpSocket::queuedDatagramsLeaveByThemselves()
{
    UdpSocket receiver;
    QVERIFY(receiver.bind(0));
    std::vector<QByteArray> got;
    connect(&receiver, &UdpSocket::readyRead, this, [&] {
        for (const UdpSocket::Datagram& d : receiver.receive())
            got.emplace_back(reinterpret_cast<const char*>(d.data), int(d.length));
    });
    UdpSocket sender;
    QVERIFY(sender.bind(0));
    const QByteArray a = datagram(1, 300), b = datagram(2, 300);
    sender.queue(loopback(receiver.localPort()), a.constData(), std::size_t(a.size()));
    sender.queue(loopback(receiver.localPort()), b.constData(), std::size_t(b.size()));
    QCOMPARE(sender.queued(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(int(got.size()), 2, 30000);
    QCOMPARE(sender.queued(), 0);
    QCOMPARE(sorted(got), sorted({a, b}));
}

// A datagram for another address sends what was queued for the first one
// first: each receiver gets exactly its own.
void TestUdpSocket::anotherAddressDoesNotMixBatches()
{
    UdpSocket x, y;
    QVERIFY(x.bind(0));
    QVERIFY(y.bind(0));
    UdpSocket sender;
    QVERIFY(sender.bind(0));
    const QByteArray x1 = datagram(1, 1430), x2 = datagram(2, 1430), y1 = datagram(3, 1430);
    sender.queue(loopback(x.localPort()), x1.constData(), std::size_t(x1.size()));
    sender.queue(loopback(y.localPort()), y1.constData(), std::size_t(y1.size()));
    sender.queue(loopback(x.localPort()), x2.constData(), std::size_t(x2.size()));
    sender.flush();
    QCOMPARE(sorted(receiveAll(x, 2)), sorted({x1, x2}));
    QCOMPARE(receiveAll(y, 1), std::vector<QByteArray>{y1});
}

// A receiver may close the socket, and bind it again, while readyRead() is
// being announced: nothing is used after it is gone, and the socket works on.
void TestUdpSocket::closedWhileAnnouncing()
{
    UdpSocket receiver;
    QVERIFY(receiver.bind(0));
    const quint16 port = receiver.localPort();
    int announced = 0;
    std::vector<QByteArray> got;
    connect(&receiver, &UdpSocket::readyRead, this, [&] {
        ++announced;
        for (const UdpSocket::Datagram& d : receiver.receive())
            got.emplace_back(reinterpret_cast<const char*>(d.data), int(d.length));
        receiver.close();
        QVERIFY(receiver.bind(port));
    });
    UdpSocket sender;
    QVERIFY(sender.bind(0));
    const QByteArray first = datagram(1, 100), second = datagram(2, 100);
    QVERIFY(sender.sendTo(loopback(port), first.constData(), std::size_t(first.size())));
    QTRY_COMPARE_WITH_TIMEOUT(announced, 1, 30000);
    QVERIFY(sender.sendTo(loopback(port), second.constData(), std::size_t(second.size())));
    QTRY_COMPARE_WITH_TIMEOUT(int(got.size()), 2, 30000);
    QCOMPARE(got, (std::vector<QByteArray>{first, second}));
}

// Datagrams longer than the path takes in one piece, in runs: the kernel
// refuses such a run joined, though it carries each of them alone, in
// fragments. Every datagram arrives, those queued after the run too, and
// runs that fit stay joined. The path is a loopback of 1500 bytes, in a
// network namespace of the test thread's own.
void TestUdpSocket::longDatagramsOnANarrowPath()
{
    QString skip;
    std::vector<QByteArray> sent;
    std::vector<QByteArray> got;
    quint64 sentDatagrams = 0;
    bool offloadAfter = false;
    QThread* thread = QThread::create([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            skip = QStringLiteral("no network namespace of its own: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        const QString down = loopbackUp(1500);
        if (!down.isEmpty()) {
            skip = QStringLiteral("loopback not set up: ") + down;
            return;
        }
        UdpSocket receiver;
        UdpSocket sender;
        if (!receiver.bind(0) || !sender.bind(0)) {
            skip = QStringLiteral("no socket: ") + receiver.errorString() + sender.errorString();
            return;
        }
        receiver.setBufferSizes(4 << 20);
        sender.setSegmentationOffload(true);
        const Sizes sizes =
            joined({repeated(8, 1400), repeated(3, 4000), {1400}, repeated(5, 1000), repeated(2, 9000), repeated(8, 1400)});
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            sent.push_back(datagram(int(i), sizes[i]));
            sender.queue(loopback(receiver.localPort()), sent.back().constData(), std::size_t(sent.back().size()));
        }
        sender.flush();
        sentDatagrams = sender.sentDatagrams();
        offloadAfter = sender.segmentationOffload();
        got = receiveAll(receiver, sent.size());
    });
    thread->start();
    QVERIFY(thread->wait(120000));
    delete thread;
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QCOMPARE(sentDatagrams, quint64(sent.size()));
    QCOMPARE(sorted(got), sorted(sent));
    QVERIFY(offloadAfter);
}

QTEST_GUILESS_MAIN(TestUdpSocket)
#include "tst_udpsocket.moc"
