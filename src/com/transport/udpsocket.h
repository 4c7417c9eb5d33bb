#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>
#include <vector>

class UdpSocketPrivate;

// A non-blocking IPv4 UDP socket that moves datagrams in batches. Datagrams
// queued for one address leave together in one system call (sendmmsg); where
// the kernel offers it, a run of datagrams of one size leaves as one buffer
// that the kernel cuts itself (UDP segmentation offload). Reading takes every
// datagram waiting with as few calls as it can (recvmmsg), and splits what
// the kernel joined on the way in (UDP receive offload).
//
// Lives on one thread; readyRead() is emitted whenever datagrams wait.
class UdpSocket : public QObject
{
    Q_OBJECT
public:
    // An IPv4 address and a port, in host byte order.
    struct Address
    {
        quint32 ip = 0;
        quint16 port = 0;

        bool operator==(const Address& o) const { return ip == o.ip && port == o.port; }
        bool operator!=(const Address& o) const { return !(*this == o); }
        QHostAddress host() const { return QHostAddress(ip); }
        // False when the address has no IPv4 form (an IPv4-mapped IPv6
        // address has one).
        static bool from(const QHostAddress& host, quint16 port, Address& out);
    };

    // One datagram read; its bytes stay valid until the next receive(),
    // close() or the socket's end.
    struct Datagram
    {
        Address from;
        const unsigned char* data = nullptr;
        std::size_t length = 0;
    };

    // Every UDP datagram fits.
    static constexpr std::size_t MaxDatagram = 65536;
    // Datagrams read by one system call at most.
    static constexpr int ReadSlots = 32;
    // Datagrams queued before they leave without waiting for flush().
    static constexpr int QueueLimit = 128;

    explicit UdpSocket(QObject* parent = nullptr);
    ~UdpSocket() override;

    // Binds to every IPv4 address of this machine at port (0: any free one),
    // not shared with other sockets. False, with errorString(), on failure.
    bool bind(quint16 port);
    bool isBound() const;
    // Closes the socket; queued datagrams are dropped.
    void close();
    // 0 while not bound.
    quint16 localPort() const;
    QString errorString() const;

    // Asks for kernel buffers of this size each way (the system's limit may
    // cut it); returns the receive buffer's size as granted.
    int setBufferSizes(int bytes);

    // Sends one datagram now, after anything queued. False when the kernel
    // refused it.
    bool sendTo(const Address& to, const void* data, std::size_t length);
    // Queues one datagram for to. What is queued leaves with flush(), when
    // the queue is full, before a datagram for another address, and at the
    // latest in the next pass of the event loop.
    void queue(const Address& to, const void* data, std::size_t length);
    void flush();
    int queued() const;

    // Reads one batch of what waits: an empty list when nothing does.
    const std::vector<Datagram>& receive();

    // Whether runs of equal datagrams are handed to the kernel whole. On by
    // default where the kernel has it; turned off for good by the first
    // send the kernel refuses for it. Datagrams too long to be cut for the
    // path as they are (it refuses those runs as too long) go one by one
    // from then on, and the kernel sends them in fragments.
    void setSegmentationOffload(bool on);
    bool segmentationOffload() const;

    // Datagrams given to the kernel, and the system calls that took them.
    quint64 sentDatagrams() const;
    quint64 sendCalls() const;

signals:
    void readyRead();

private:
    std::unique_ptr<UdpSocketPrivate> d;
};
