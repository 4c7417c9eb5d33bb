#include "com/transport/udpsocket.h"

#include "core/logger.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the kernel cuts from one buffer at most (older kernels take 64).
constexpr int kMaxSegments = 64;
// The payload of one UDP datagram at most.
constexpr std::size_t kMaxRunBytes = 65507;

#ifdef UDP_SEGMENT
constexpr bool kHasSegmentation = true;
#else
constexpr bool kHasSegmentation = false;
#endif

sockaddr_in socketAddress(const UdpSocket::Address& a)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    sa.sin_addr.s_addr = htonl(a.ip);
    return sa;
}

} // namespace

class UdpSocketPrivate
{
public:
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    QString error;
    bool segmentation = kHasSegmentation;
    // Datagrams this long or longer are not joined: the kernel cuts a joined
    // buffer only into pieces that fit the path as they are, and refuses the
    // whole buffer otherwise (EMSGSIZE), where it would have split the same
    // datagrams sent one by one into fragments.
    std::size_t joinBelow = kMaxRunBytes + 1;

    // Reading: one slot per datagram, every slot large enough for any.
    std::unique_ptr<unsigned char[]> arena;
    std::vector<mmsghdr> readHeaders;
    std::vector<iovec> readVectors;
    std::vector<sockaddr_in> readFrom;
    std::vector<char> readControl; // CMSG_SPACE(sizeof(int)) per slot
    std::vector<UdpSocket::Datagram> received;

    // Sending: the queued datagrams back to back, and where each ends.
    UdpSocket::Address queuedTo;
    std::vector<unsigned char> queueBytes;
    std::vector<std::size_t> queueEnds;
    // Sends what is still queued in the next pass of the event loop. A timer
    // of no interval, not a posted call: posting to this thread's own loop
    // would wake it through a system call for every batch sent.
    QTimer* flushTimer = nullptr;
    std::vector<mmsghdr> sendHeaders;
    std::vector<iovec> sendVectors;
    std::vector<int> sendFirst;  // the first queued datagram of each message
    std::vector<char> sendControl;
    quint64 sentDatagrams = 0;
    quint64 sendCalls = 0;
    quint64 dropped = 0;

    void setError(const char* what)
    {
        error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    }
    void prepareReading();
    // Builds the messages of the queued datagrams from index first on;
    // returns their number.
    int buildMessages(int first, sockaddr_in* to);
    void sendQueued();
};

bool UdpSocket::Address::from(const QHostAddress& host, quint16 port, Address& out)
{
    bool ok = false;
    const quint32 ip = host.toIPv4Address(&ok);
    if (!ok)
        return false;
    out.ip = ip;
    out.port = port;
    return true;
}

UdpSocket::UdpSocket(QObject* parent)
    : QObject(parent)
    , d(new UdpSocketPrivate)
{
    d->flushTimer = new QTimer(this);
    d->flushTimer->setSingleShot(true);
    d->flushTimer->setInterval(0);
    connect(d->flushTimer, &QTimer::timeout, this, &UdpSocket::flush);
}

UdpSocket::~UdpSocket()
{
    close();
}

bool UdpSocket::bind(quint16 port)
{
    close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        d->setError("socket");
        return false;
    }
    const sockaddr_in sa = socketAddress({INADDR_ANY, port});
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        d->setError("bind");
        ::close(fd);
        return false;
    }
#ifdef UDP_GRO
    // Datagrams the kernel joined on the way in come as one buffer with
    // their size; receive() cuts them apart again.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_UDP, UDP_GRO, &on, sizeof on);
#endif
    d->fd = fd;
    d->error.clear();
    d->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, &UdpSocket::readyRead);
    return true;
}

bool UdpSocket::isBound() const
{
    return d->fd >= 0;
}

void UdpSocket::close()
{
    d->queueBytes.clear();
    d->queueEnds.clear();
    if (d->fd < 0)
        return;
    delete d->notifier;
    d->notifier = nullptr;
    ::close(d->fd);
    d->fd = -1;
}

quint16 UdpSocket::localPort() const
{
    if (d->fd < 0)
        return 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(d->fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

QString UdpSocket::errorString() const
{
    return d->error;
}

int UdpSocket::setBufferSizes(int bytes)
{
    if (d->fd < 0)
        return 0;
    for (int option : {SO_RCVBUF, SO_SNDBUF}) {
        int now = 0;
        socklen_t len = sizeof now;
        // The kernel reports twice what it was asked for (its bookkeeping).
        if (::getsockopt(d->fd, SOL_SOCKET, option, &now, &len) == 0 && now / 2 >= bytes)
            continue;
        ::setsockopt(d->fd, SOL_SOCKET, option, &bytes, sizeof bytes);
    }
    int granted = 0;
    socklen_t len = sizeof granted;
    ::getsockopt(d->fd, SOL_SOCKET, SO_RCVBUF, &granted, &len);
    return granted;
}

bool UdpSocket::sendTo(const Address& to, const void* data, std::size_t length)
{
    flush();
    if (d->fd < 0)
        return false;
    const sockaddr_in sa = socketAddress(to);
    ssize_t sent;
    do {
        sent = ::sendto(d->fd, data, length, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (sent < 0 && errno == EINTR);
    ++d->sendCalls;
    if (sent != ssize_t(length)) {
        d->setError("sendto");
        return false;
    }
    ++d->sentDatagrams;
    return true;
}

void UdpSocket::queue(const Address& to, const void* data, std::size_t length)
{
    if (d->fd < 0 || length == 0 || length > MaxDatagram)
        return;
    if (!d->queueEnds.empty() && to != d->queuedTo)
        flush();
    d->queuedTo = to;
    const auto* bytes = static_cast<const unsigned char*>(data);
    d->queueBytes.insert(d->queueBytes.end(), bytes, bytes + length);
    d->queueEnds.push_back(d->queueBytes.size());
    if (int(d->queueEnds.size()) >= QueueLimit) {
        flush();
        return;
    }
    // Nothing waits past the pass that queued it, whoever forgets to flush.
    if (!d->flushTimer->isActive())
        d->flushTimer->start();
}

int UdpSocket::queued() const
{
    return int(d->queueEnds.size());
}

void UdpSocket::flush()
{
    d->flushTimer->stop();
    if (d->queueEnds.empty())
        return;
    if (d->fd >= 0)
        d->sendQueued();
    d->queueBytes.clear();
    d->queueEnds.clear();
}

int UdpSocketPrivate::buildMessages(int first, sockaddr_in* to)
{
    const int count = int(queueEnds.size());
    sendHeaders.clear();
    sendVectors.clear();
    sendFirst.clear();
    sendControl.assign(std::size_t(count) * CMSG_SPACE(sizeof(quint16)), 0);
    auto start = [&](int i) { return i == 0 ? std::size_t(0) : queueEnds[std::size_t(i - 1)]; };
    auto size = [&](int i) { return queueEnds[std::size_t(i)] - start(i); };
    sendVectors.reserve(std::size_t(count));
    int i = first;
    while (i < count) {
        // A run: datagrams of one size, the last one perhaps shorter.
        int end = i + 1;
        std::size_t runBytes = size(i);
        if (segmentation && size(i) < joinBelow) {
            const std::size_t segment = size(i);
            while (end < count && end - i < kMaxSegments && size(end - 1) == segment
                   && size(end) <= segment && runBytes + size(end) <= kMaxRunBytes) {
                runBytes += size(end);
                ++end;
            }
        }
        sendVectors.push_back({queueBytes.data() + start(i), runBytes});
        sendFirst.push_back(i);
        mmsghdr h{};
        h.msg_hdr.msg_name = to;
        h.msg_hdr.msg_namelen = sizeof *to;
        h.msg_hdr.msg_iovlen = 1;
#ifdef UDP_SEGMENT
        if (end - i > 1) {
            char* control = sendControl.data() + sendHeaders.size() * CMSG_SPACE(sizeof(quint16));
            h.msg_hdr.msg_control = control;
            h.msg_hdr.msg_controllen = CMSG_SPACE(sizeof(quint16));
            cmsghdr* cm = reinterpret_cast<cmsghdr*>(control);
            cm->cmsg_level = SOL_UDP;
            cm->cmsg_type = UDP_SEGMENT;
            cm->cmsg_len = CMSG_LEN(sizeof(quint16));
            const quint16 segment = quint16(size(i));
            std::memcpy(CMSG_DATA(cm), &segment, sizeof segment);
        }
#endif
        sendHeaders.push_back(h);
        i = end;
    }
    // The vectors are complete: point each message at its own.
    for (std::size_t m = 0; m < sendHeaders.size(); ++m)
        sendHeaders[m].msg_hdr.msg_iov = &sendVectors[m];
    sendFirst.push_back(count);
    return int(sendHeaders.size());
}

void UdpSocketPrivate::sendQueued()
{
    sockaddr_in to = socketAddress(queuedTo);
    int messages = buildMessages(0, &to);
    int done = 0;
    while (done < messages) {
        const int n = ::sendmmsg(fd, sendHeaders.data() + done, unsigned(messages - done), 0);
        ++sendCalls;
        if (n > 0) {
            sentDatagrams += quint64(sendFirst[std::size_t(done + n)] - sendFirst[std::size_t(done)]);
            done += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        const int failed = errno;
        const int firstDatagram = sendFirst[std::size_t(done)];
        const int runLength = sendFirst[std::size_t(done + 1)] - firstDatagram;
        if (failed == EMSGSIZE && runLength > 1) {
            // Joined datagrams longer than the path takes in one piece: they
            // and longer ones go one by one from now on, and the kernel
            // splits them into fragments.
            const std::size_t segment = queueEnds[std::size_t(firstDatagram)]
                                        - (firstDatagram == 0 ? 0 : queueEnds[std::size_t(firstDatagram - 1)]);
            Logger::log(Logger::UDP1, "datagrams of %zu bytes refused joined; they go one by one", segment);
            joinBelow = segment;
            messages = buildMessages(firstDatagram, &to);
            done = 0;
            continue;
        }
        if (segmentation && (failed == EIO || failed == EINVAL || failed == ENOPROTOOPT || failed == EOPNOTSUPP)) {
            // This path cannot take joined datagrams: send them one by one,
            // now and from now on.
            Logger::log(Logger::UDP1, "segmentation offload refused (%s); datagrams go one by one",
                        std::strerror(failed));
            segmentation = false;
            messages = buildMessages(firstDatagram, &to);
            done = 0;
            continue;
        }
        // A full buffer or an unreachable address: what is left is lost, as
        // it might have been on the way; the session sends it again.
        const int lost = int(queueEnds.size()) - firstDatagram;
        if (dropped == 0 || (dropped + quint64(lost)) / 1000 != dropped / 1000)
            Logger::log(Logger::UDP1, "failed to send %d datagrams: %s", lost, std::strerror(failed));
        dropped += quint64(lost);
        return;
    }
}

const std::vector<UdpSocket::Datagram>& UdpSocket::receive()
{
    d->received.clear();
    if (d->fd < 0)
        return d->received;
    d->prepareReading();
    int n;
    do {
        n = ::recvmmsg(d->fd, d->readHeaders.data(), unsigned(ReadSlots), MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
        mmsghdr& h = d->readHeaders[std::size_t(i)];
        const std::size_t length = h.msg_len;
        const bool truncated = (h.msg_hdr.msg_flags & MSG_TRUNC) != 0;
        const sockaddr_in& sa = d->readFrom[std::size_t(i)];
        const Address from{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
        const unsigned char* data = d->arena.get() + std::size_t(i) * MaxDatagram;
        std::size_t segment = length;
#ifdef UDP_GRO
        for (cmsghdr* cm = CMSG_FIRSTHDR(&h.msg_hdr); cm; cm = CMSG_NXTHDR(&h.msg_hdr, cm)) {
            if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO && cm->cmsg_len >= CMSG_LEN(sizeof(int))) {
                int size = 0;
                std::memcpy(&size, CMSG_DATA(cm), sizeof size);
                if (size > 0)
                    segment = std::size_t(size);
            }
        }
#endif
        if (truncated || length == 0)
            continue;
        for (std::size_t at = 0; at < length; at += segment)
            d->received.push_back({from, data + at, std::min(segment, length - at)});
    }
    return d->received;
}

void UdpSocketPrivate::prepareReading()
{
    constexpr std::size_t kControl = CMSG_SPACE(sizeof(int));
    if (!arena) {
        // Only the pages a datagram touches are ever mapped.
        arena.reset(new unsigned char[std::size_t(UdpSocket::ReadSlots) * UdpSocket::MaxDatagram]);
        readHeaders.resize(UdpSocket::ReadSlots);
        readVectors.resize(UdpSocket::ReadSlots);
        readFrom.resize(UdpSocket::ReadSlots);
        readControl.resize(UdpSocket::ReadSlots * kControl);
        received.reserve(UdpSocket::ReadSlots);
    }
    for (int i = 0; i < UdpSocket::ReadSlots; ++i) {
        readVectors[std::size_t(i)] = {arena.get() + std::size_t(i) * UdpSocket::MaxDatagram, UdpSocket::MaxDatagram};
        mmsghdr& h = readHeaders[std::size_t(i)];
        h = mmsghdr{};
        h.msg_hdr.msg_name = &readFrom[std::size_t(i)];
        h.msg_hdr.msg_namelen = sizeof(sockaddr_in);
        h.msg_hdr.msg_iov = &readVectors[std::size_t(i)];
        h.msg_hdr.msg_iovlen = 1;
        h.msg_hdr.msg_control = readControl.data() + std::size_t(i) * kControl;
        h.msg_hdr.msg_controllen = kControl;
    }
}

void UdpSocket::setSegmentationOffload(bool on)
{
    d->segmentation = on && kHasSegmentation;
}

bool UdpSocket::segmentationOffload() const
{
    return d->segmentation;
}

quint64 UdpSocket::sentDatagrams() const
{
    return d->sentDatagrams;
}

quint64 UdpSocket::sendCalls() const
{
    return d->sendCalls;
}
