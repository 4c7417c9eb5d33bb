/*
 * Carries messages reliably and in order over a datagram output that may lose, repeat or reorder
 * packets. ikcp_send cuts a message into fragments on snd_queue. ikcp_update calls ikcp_flush on a
 * timer, which moves fragments into snd_buf within the window, packs acknowledgements, window
 * probes and due data into the mtu-sized buffer, and hands it to the output callback. ikcp_input
 * parses incoming datagrams, drops acknowledged segments from snd_buf, and files data into
 * rcv_buf, whose in-order run moves to rcv_queue. ikcp_recv takes one whole message from
 * rcv_queue. Nothing is sent until ikcp_update has run once.
 */
#include "com/kcp/ikcp.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Read at every allocation and release; while null, the standard malloc and free are used.
// ikcp_allocator sets them.
void* (*s_malloc)(size_t) = nullptr;
void (*s_free)(void*) = nullptr;

void* kmalloc(size_t size)
{
    return s_malloc ? s_malloc(size) : std::malloc(size);
}

void kfree(void* ptr)
{
    // Accepting null lets ikcp_release free acklist and buffer without checking whether they were
    // ever allocated.
    if (!ptr)
        return;
    if (s_free)
        s_free(ptr);
    else
        std::free(ptr);
}

// Sequence numbers and times wrap around; they are compared on their signed
// 32-bit difference.
inline IINT32 timediff(IUINT32 later, IUINT32 earlier)
{
    // Example: later 5 and earlier 0xFFFFFFFE give 7, so 5 counts as after the wrapped value. This
    // holds while the two values lie within 2^31 of each other.
    return static_cast<IINT32>(later - earlier);
}

inline IUINT32 umin(IUINT32 a, IUINT32 b)
{
    return a < b ? a : b;
}

inline IUINT32 umax(IUINT32 a, IUINT32 b)
{
    return a > b ? a : b;
}

// --- byte order ------------------------------------------------------------

inline unsigned char* encode8(unsigned char* p, IUINT32 v)
{
    *p = static_cast<unsigned char>(v);
    return p + 1;
}

// Fields go out least significant byte first, and decode16/decode32 read them back the same way:
// encode16 of 0x1234 writes 0x34, then 0x12.
inline unsigned char* encode16(unsigned char* p, IUINT32 v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    return p + 2;
}

inline unsigned char* encode32(unsigned char* p, IUINT32 v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
    return p + 4;
}

inline IUINT32 decode16(const unsigned char* p)
{
    return IUINT32(p[0]) | (IUINT32(p[1]) << 8);
}

inline IUINT32 decode32(const unsigned char* p)
{
    return IUINT32(p[0]) | (IUINT32(p[1]) << 8) | (IUINT32(p[2]) << 16) | (IUINT32(p[3]) << 24);
}

// --- queues ----------------------------------------------------------------

inline void qinit(IQUEUEHEAD* head)
{
    // A head that links to itself is an empty circular list, which qempty tests. qunlink leaves a
    // node in this state, so unlinking it again changes nothing.
    head->next = head;
    head->prev = head;
}

inline bool qempty(const IQUEUEHEAD* head)
{
    return head->next == head;
}

// Links node right after pos.
inline void qinsertAfter(IQUEUEHEAD* node, IQUEUEHEAD* pos)
{
    node->prev = pos;
    node->next = pos->next;
    pos->next->prev = node;
    pos->next = node;
}

inline void qappend(IQUEUEHEAD* node, IQUEUEHEAD* head)
{
    // Inserting after head->prev, the current last node, keeps each list in the order segments
    // were added.
    qinsertAfter(node, head->prev);
}

inline void qunlink(IQUEUEHEAD* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node;
    node->prev = node;
}

inline IKCPSEG* qseg(IQUEUEHEAD* node)
{
    // This cast turns a list node back into its segment, so the node must sit at the segment's own
    // address.
    return reinterpret_cast<IKCPSEG*>(node);
}

inline const IKCPSEG* qseg(const IQUEUEHEAD* node)
{
    return reinterpret_cast<const IKCPSEG*>(node);
}

// --- segments --------------------------------------------------------------

IKCPSEG* segNew(IUINT32 size)
{
    // One allocation holds both the segment and its payload. data points just past the struct, so
    // segDelete frees both at once. A size of 0 leaves data pointing at zero bytes.
    void* mem = kmalloc(sizeof(IKCPSEG) + size);
    if (!mem)
        return nullptr;
    IKCPSEG* seg = new (mem) IKCPSEG();
    qinit(&seg->node);
    seg->data = reinterpret_cast<char*>(seg + 1);
    return seg;
}

void segDelete(IKCPSEG* seg)
{
    // The placement new in segNew is matched by an explicit destructor call before the raw memory
    // goes to kfree.
    seg->~IKCPSEG();
    kfree(seg);
}

void freeQueue(IQUEUEHEAD* head)
{
    // Always removes the first node, so the list ends empty. Counters such as nsnd_buf are left
    // for the caller to adjust.
    while (!qempty(head)) {
        IKCPSEG* seg = qseg(head->next);
        qunlink(&seg->node);
        segDelete(seg);
    }
}

unsigned char* encodeSeg(unsigned char* p, const IKCPSEG* seg)
{
    // Writes the header in the order ikcp_input reads it: conv at 0, cmd 4, frg 5, wnd 6, ts 8, sn
    // 12, una 16, len 20, 24 bytes in all. The caller copies the payload after it.
    p = encode32(p, seg->conv);
    p = encode8(p, seg->cmd);
    p = encode8(p, seg->frg);
    p = encode16(p, seg->wnd);
    p = encode32(p, seg->ts);
    p = encode32(p, seg->sn);
    p = encode32(p, seg->una);
    p = encode32(p, seg->len);
    return p;
}

int callOutput(ikcpcb* kcp, const unsigned char* data, long size, int xmit)
{
    // An empty buffer, or a session without a callback, sends nothing and returns 0. xmit tells
    // the callback how often the last data segment in the datagram has gone out.
    if (size <= 0 || !kcp->output)
        return 0;
    return kcp->output(reinterpret_cast<const char*>(data), int(size), xmit, kcp, kcp->user);
}

IUINT32 unusedWindow(const ikcpcb* kcp)
{
    // The window offered to the peer is the free room in rcv_queue, capped to the 16-bit wnd
    // field. With rcv_wnd 128 and 100 queued it offers 28. A full queue offers 0, which makes the
    // peer start probing.
    if (kcp->nrcv_que >= kcp->rcv_wnd)
        return 0;
    return umin(kcp->rcv_wnd - kcp->nrcv_que, 0xFFFF);
}

// --- input helpers ---------------------------------------------------------

void updateAck(ikcpcb* kcp, IINT32 rtt)
{
    // 64-bit arithmetic: a peer may echo any time stamp, so rtt can be up to
    // 2^31 - 1 and the smoothing sums would overflow in 32 bits.
    long long srtt = kcp->rx_srtt;
    long long rttval = kcp->rx_rttval;
    // An srtt of 0 means no sample yet. A first rtt of 100 gives srtt 100 and rttval 50. A next
    // rtt of 180 gives delta 80, rttval (150+80)/4 = 57, srtt (700+180)/8 = 110, and rto 110 +
    // max(interval, 228).
    if (srtt == 0) {
        srtt = rtt;
        rttval = rtt / 2;
    } else {
        long long delta = (long long)rtt - srtt;
        if (delta < 0)
            delta = -delta;
        rttval = (3 * rttval + delta) / 4;
        srtt = (7 * srtt + rtt) / 8;
        if (srtt < 1)
            srtt = 1;
    }
    const long long interval = kcp->interval;
    const long long rto = srtt + (interval > 4 * rttval ? interval : 4 * rttval);
    long long bounded = rto;
    // The rto is capped at IKCP_RTO_MAX, then raised to rx_minrto. The floor is applied last, so
    // it wins if the two bounds cross.
    if (bounded > IKCP_RTO_MAX)
        bounded = IKCP_RTO_MAX;
    if (bounded < kcp->rx_minrto)
        bounded = kcp->rx_minrto;
    kcp->rx_srtt = static_cast<IINT32>(srtt);
    kcp->rx_rttval = static_cast<IINT32>(rttval);
    kcp->rx_rto = static_cast<IINT32>(bounded);
}

void shrinkBuf(ikcpcb* kcp)
{
    // snd_buf is kept in ascending sn, so its head is the oldest unacknowledged segment. With
    // nothing out, snd_una equals snd_nxt.
    if (!qempty(&kcp->snd_buf))
        kcp->snd_una = qseg(kcp->snd_buf.next)->sn;
    else
        kcp->snd_una = kcp->snd_nxt;
}

// Whether segment sn is out and was last sent at ts.
bool sentAt(const ikcpcb* kcp, IUINT32 sn, IUINT32 ts)
{
    // Only an ack echoing the ts of a segment's latest transmission counts. The walk stops once it
    // passes sn, because snd_buf ascends.
    if (timediff(sn, kcp->snd_una) < 0 || timediff(sn, kcp->snd_nxt) >= 0)
        return false;
    for (const IQUEUEHEAD* p = kcp->snd_buf.next; p != &kcp->snd_buf; p = p->next) {
        const IKCPSEG* seg = qseg(p);
        if (seg->sn == sn)
            return seg->ts == ts;
        if (timediff(sn, seg->sn) < 0)
            break;
    }
    return false;
}

void parseAck(ikcpcb* kcp, IUINT32 sn)
{
    // Removes just the one segment. An sn outside [snd_una, snd_nxt) is ignored, such as a late
    // ack for a segment una already released.
    if (timediff(sn, kcp->snd_una) < 0 || timediff(sn, kcp->snd_nxt) >= 0)
        return;
    for (IQUEUEHEAD* p = kcp->snd_buf.next; p != &kcp->snd_buf; p = p->next) {
        IKCPSEG* seg = qseg(p);
        if (seg->sn == sn) {
            qunlink(p);
            segDelete(seg);
            kcp->nsnd_buf--;
            break;
        }
        if (timediff(sn, seg->sn) < 0)
            break;
    }
}

void parseUna(ikcpcb* kcp, IUINT32 una)
{
    while (!qempty(&kcp->snd_buf)) {
        IKCPSEG* seg = qseg(kcp->snd_buf.next);
        // una is the peer's next expected sn, so every segment below it has arrived. With una 10,
        // segments 7, 8 and 9 go and 10 stays.
        if (timediff(una, seg->sn) <= 0)
            break;
        qunlink(&seg->node);
        segDelete(seg);
        kcp->nsnd_buf--;
    }
}

void parseFastack(ikcpcb* kcp, IUINT32 sn)
{
    if (timediff(sn, kcp->snd_una) < 0 || timediff(sn, kcp->snd_nxt) >= 0)
        return;
    // Each segment older than the highest sn acknowledged in one input counts one skip. With
    // fastresend 2, acks for 12 and then 13, in separate inputs, bring segment 11 to 2. rescan
    // then makes the next flush walk all of snd_buf, so the segment is seen.
    for (IQUEUEHEAD* p = kcp->snd_buf.next; p != &kcp->snd_buf; p = p->next) {
        IKCPSEG* seg = qseg(p);
        if (timediff(sn, seg->sn) < 0)
            break;
        if (sn != seg->sn) {
            seg->fastack++;
            if (kcp->fastresend > 0 && seg->fastack >= IUINT32(kcp->fastresend)
                && (kcp->fastlimit <= 0 || int(seg->xmit) <= kcp->fastlimit))
                kcp->rescan = 1;
        }
    }
}

void ackPush(ikcpcb* kcp, IUINT32 sn, IUINT32 ts)
{
    // Entries are (sn, ts) pairs, two words each. Capacity doubles from 8 until it covers the
    // need, so a ninth entry grows it to 16. Once ackblock has reached IKCP_ACKLIST_MAX, further
    // acks are dropped until a flush empties the list.
    const IUINT32 needed = kcp->ackcount + 1;
    if (needed > kcp->ackblock) {
        if (kcp->ackblock >= IKCP_ACKLIST_MAX)
            return; // the peer learns about these segments from una
        IUINT32 block = 8;
        while (block < needed)
            block <<= 1;
        IUINT32* list = static_cast<IUINT32*>(kmalloc(size_t(block) * 2 * sizeof(IUINT32)));
        if (!list)
            return;
        if (kcp->acklist) {
            std::memcpy(list, kcp->acklist, size_t(kcp->ackcount) * 2 * sizeof(IUINT32));
            kfree(kcp->acklist);
        }
        kcp->acklist = list;
        kcp->ackblock = block;
    }
    kcp->acklist[kcp->ackcount * 2] = sn;
    kcp->acklist[kcp->ackcount * 2 + 1] = ts;
    kcp->ackcount++;
}

// Moves the in-order run at the head of rcv_buf to rcv_queue.
void moveReceived(ikcpcb* kcp)
{
    while (!qempty(&kcp->rcv_buf)) {
        IKCPSEG* seg = qseg(kcp->rcv_buf.next);
        // Stops at a gap, or when rcv_queue already holds rcv_wnd segments. ikcp_recv calls this
        // again after draining, so held segments move on.
        if (seg->sn != kcp->rcv_nxt || kcp->nrcv_que >= kcp->rcv_wnd)
            break;
        qunlink(&seg->node);
        kcp->nrcv_buf--;
        qappend(&seg->node, &kcp->rcv_queue);
        kcp->nrcv_que++;
        kcp->rcv_nxt++;
    }
}

// Stores a copy of a data segment in rcv_buf, ordered by sn, unless it lies
// outside the window or is a duplicate.
void parseData(ikcpcb* kcp, IUINT32 sn, IUINT32 frg, IUINT32 wnd, IUINT32 ts, IUINT32 una,
               const unsigned char* data, IUINT32 len)
{
    // Keeps sn in [rcv_nxt, rcv_nxt + rcv_wnd): with rcv_nxt 100 and rcv_wnd 32, that is 100 to
    // 131.
    if (timediff(sn, kcp->rcv_nxt + kcp->rcv_wnd) >= 0 || timediff(sn, kcp->rcv_nxt) < 0)
        return;

    // Searches back from the newest, since arrivals are mostly in order. pos ends at the last
    // segment with a smaller sn, or at the head, and the new segment is linked right after it.
    IQUEUEHEAD* pos = kcp->rcv_buf.prev;
    for (; pos != &kcp->rcv_buf; pos = pos->prev) {
        const IKCPSEG* seg = qseg(pos);
        if (seg->sn == sn)
            return; // duplicate
        if (timediff(sn, seg->sn) > 0)
            break;
    }

    IKCPSEG* seg = segNew(len);
    if (!seg)
        return; // the peer resends it
    seg->conv = kcp->conv;
    seg->cmd = IKCP_CMD_PUSH;
    seg->frg = frg;
    seg->wnd = wnd;
    seg->ts = ts;
    seg->sn = sn;
    seg->una = una;
    seg->len = len;
    if (len > 0)
        std::memcpy(seg->data, data, len);
    qinsertAfter(&seg->node, pos);
    kcp->nrcv_buf++;

    moveReceived(kcp);
}

} // namespace

ikcpcb* ikcp_create(IUINT32 conv, void* user)
{
    void* mem = kmalloc(sizeof(IKCPCB));
    if (!mem)
        return nullptr;
    ikcpcb* kcp = new (mem) IKCPCB();
    kcp->conv = conv;
    kcp->user = user;
    kcp->snd_wnd = IKCP_WND_SND;
    kcp->rcv_wnd = IKCP_WND_RCV;
    kcp->rmt_wnd = IKCP_WND_RCV;
    kcp->mtu = IKCP_MTU_DEF;
    kcp->mss = kcp->mtu - IKCP_OVERHEAD;
    kcp->buffer = static_cast<char*>(kmalloc(size_t(kcp->mtu + IKCP_OVERHEAD) * 3));
    kcp->bufmtu = kcp->mtu;
    if (!kcp->buffer) {
        kcp->~IKCPCB();
        kfree(kcp);
        return nullptr;
    }
    qinit(&kcp->snd_queue);
    qinit(&kcp->rcv_queue);
    qinit(&kcp->snd_buf);
    qinit(&kcp->rcv_buf);
    kcp->rx_rto = IKCP_RTO_DEF;
    kcp->rx_minrto = IKCP_RTO_MIN;
    kcp->interval = IKCP_INTERVAL;
    kcp->ts_flush = IKCP_INTERVAL;
    kcp->ssthresh = IKCP_THRESH_INIT;
    kcp->fastlimit = IKCP_FASTACK_LIMIT;
    kcp->dead_link = IKCP_DEADLINK;
    kcp->rescan = 1;
    return kcp;
}

void ikcp_release(ikcpcb* kcp)
{
    if (!kcp)
        return;
    freeQueue(&kcp->snd_buf);
    freeQueue(&kcp->rcv_buf);
    freeQueue(&kcp->snd_queue);
    freeQueue(&kcp->rcv_queue);
    kfree(kcp->buffer);
    kfree(kcp->acklist);
    kcp->~IKCPCB();
    kfree(kcp);
}

void ikcp_setoutput(ikcpcb* kcp, ikcp_output_fn output)
{
    kcp->output = output;
}

int ikcp_peeksize(const ikcpcb* kcp)
{
    // frg counts the fragments still to follow. The first fragment of a three-fragment message has
    // frg 2, so -1 is returned until 3 segments are queued.
    if (qempty(&kcp->rcv_queue))
        return -1;
    const IKCPSEG* first = qseg(kcp->rcv_queue.next);
    if (first->frg == 0)
        return int(first->len);
    if (kcp->nrcv_que < first->frg + 1)
        return -1;
    int length = 0;
    // Sums up to and including the fragment whose frg is 0. With mss 1000, for example, that is
    // 1000 + 1000 + 500 = 2500.
    for (const IQUEUEHEAD* p = kcp->rcv_queue.next; p != &kcp->rcv_queue; p = p->next) {
        const IKCPSEG* seg = qseg(p);
        length += int(seg->len);
        if (seg->frg == 0)
            break;
    }
    return length;
}

int ikcp_recv(ikcpcb* kcp, char* buffer, int len)
{
    if (qempty(&kcp->rcv_queue))
        return -1;
    const int peeksize = ikcp_peeksize(kcp);
    if (peeksize < 0)
        return -2;
    if (len < peeksize)
        return -3;

    // Checked before draining: a full queue told the peer its window was 0, so it must learn that
    // the window reopened.
    const bool recover = kcp->nrcv_que >= kcp->rcv_wnd;

    int total = 0;
    while (!qempty(&kcp->rcv_queue)) {
        IKCPSEG* seg = qseg(kcp->rcv_queue.next);
        // A null buffer discards the message, but its length is still returned.
        if (buffer && seg->len > 0)
            std::memcpy(buffer + total, seg->data, seg->len);
        total += int(seg->len);
        const IUINT32 frg = seg->frg;
        qunlink(&seg->node);
        segDelete(seg);
        kcp->nrcv_que--;
        if (frg == 0)
            break;
    }

    moveReceived(kcp);

    // The window was closed and is open again: tell the peer soon.
    if (recover && kcp->nrcv_que < kcp->rcv_wnd)
        kcp->probe |= IKCP_ASK_TELL;

    return total;
}

int ikcp_send(ikcpcb* kcp, const char* buffer, int len)
{
    if (len < 0 || (len > 0 && !buffer))
        return -1;

    const IUINT32 mss = kcp->mss;
    // With mss 1000, len 2500 gives 3 fragments of 1000, 1000 and 500, with frg 2, 1 and 0. A len
    // of 0 still makes one empty segment.
    const IUINT32 count = IUINT32(len) <= mss ? 1 : (IUINT32(len) + mss - 1) / mss;
    // frg travels in one byte, so at most 256 fragments whatever the window.
    if (count >= kcp->rcv_wnd || count > 256)
        return -2;

    // Fragments are built on a local list first. A failed allocation frees them and leaves
    // snd_queue untouched, so only whole messages are queued.
    IQUEUEHEAD fresh;
    qinit(&fresh);
    IUINT32 offset = 0;
    for (IUINT32 i = 0; i < count; ++i) {
        const IUINT32 size = umin(IUINT32(len) - offset, mss);
        IKCPSEG* seg = segNew(size);
        if (!seg) {
            freeQueue(&fresh);
            return -2;
        }
        if (size > 0)
            std::memcpy(seg->data, buffer + offset, size);
        seg->len = size;
        seg->frg = count - i - 1;
        qappend(&seg->node, &fresh);
        offset += size;
    }
    while (!qempty(&fresh)) {
        IQUEUEHEAD* node = fresh.next;
        qunlink(node);
        qappend(node, &kcp->snd_queue);
    }
    kcp->nsnd_que += count;
    return 0;
}

int ikcp_input(ikcpcb* kcp, const char* data, long size)
{
    // Returns -1 for a short datagram or a foreign conv, -2 for a len past the data or over the
    // limit, and -3 for an unknown command or a message too big for rcv_wnd. Segments before a
    // failing one are already applied.
    if (!data || size < long(IKCP_OVERHEAD))
        return -1;

    const IUINT32 prevUna = kcp->snd_una;
    IUINT32 maxack = 0;
    bool acked = false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);

    // One datagram may carry many segments back to back. Each turn consumes a header and then len
    // payload bytes.
    while (size >= long(IKCP_OVERHEAD)) {
        const IUINT32 conv = decode32(p);
        if (conv != kcp->conv)
            return -1;
        const IUINT32 cmd = p[4];
        const IUINT32 frg = p[5];
        const IUINT32 wnd = decode16(p + 6);
        const IUINT32 ts = decode32(p + 8);
        const IUINT32 sn = decode32(p + 12);
        const IUINT32 una = decode32(p + 16);
        const IUINT32 len = decode32(p + 20);
        p += IKCP_OVERHEAD;
        size -= long(IKCP_OVERHEAD);

        // len is read as signed so that values with the top bit set are rejected before they are
        // compared with the bytes left.
        if (static_cast<IINT32>(len) < 0 || long(len) > size)
            return -2;
        if (cmd < IKCP_CMD_PUSH || cmd > IKCP_CMD_WINS)
            return -3;
        if (cmd == IKCP_CMD_PUSH && len > IKCP_MTU_MAX - IKCP_OVERHEAD)
            return -2;
        // A message must fit the receive queue whole, or the queue waits for
        // fragments it can never hold and the direction stalls; ikcp_send
        // never makes such a message.
        if (cmd == IKCP_CMD_PUSH && frg + 1 >= kcp->rcv_wnd)
            return -3;

        // A round trip is measured only by the acknowledgement of a segment
        // still out, for the transmission it echoes: one of a segment
        // acknowledged before, or of an earlier transmission of one sent
        // again, tells nothing about the path now (a connection that held
        // data through an outage delivers it, and its acknowledgements,
        // minutes late).
        const bool measures = cmd == IKCP_CMD_ACK && sentAt(kcp, sn, ts) && timediff(kcp->current, ts) >= 0;

        // Every segment carries the sender's window and una. Each command therefore updates
        // rmt_wnd and releases acknowledged segments.
        kcp->rmt_wnd = wnd;
        parseUna(kcp, una);
        shrinkBuf(kcp);

        switch (cmd) {
        case IKCP_CMD_ACK:
            if (measures)
                updateAck(kcp, timediff(kcp->current, ts));
            parseAck(kcp, sn);
            shrinkBuf(kcp);
            if (!acked || timediff(sn, maxack) > 0) {
                maxack = sn;
                acked = true;
            }
            break;
        case IKCP_CMD_PUSH:
            // Any sn below the window's top is acknowledged, even one already delivered below
            // rcv_nxt, so a peer whose ack was lost stops resending. Only segments at or above
            // rcv_nxt are stored.
            if (timediff(sn, kcp->rcv_nxt + kcp->rcv_wnd) < 0) {
                ackPush(kcp, sn, ts);
                if (timediff(sn, kcp->rcv_nxt) >= 0)
                    parseData(kcp, sn, frg, wnd, ts, una, p, len);
            }
            break;
        case IKCP_CMD_WASK:
            kcp->probe |= IKCP_ASK_TELL;
            break;
        default: // WINS: the window was taken from the header above
            break;
        }

        p += len;
        size -= long(len);
    }

    // Only the highest ack of the datagram drives fast-ack counting, so each older segment gains
    // at most one skip per input.
    if (acked)
        parseFastack(kcp, maxack);

    // The window grows only when snd_una advanced and cwnd is below rmt_wnd. Below ssthresh it
    // rises by one per input. Above it, with mss 1000, incr 10000 and cwnd 10, incr becomes 10000
    // + 100 + 62 = 10162, and cwnd rises only once incr reaches 11000.
    if (timediff(kcp->snd_una, prevUna) > 0 && kcp->cwnd < kcp->rmt_wnd) {
        const IUINT32 mss = kcp->mss;
        if (kcp->cwnd < kcp->ssthresh) {
            kcp->cwnd++;
            kcp->incr += mss;
        } else {
            if (kcp->incr < mss)
                kcp->incr = mss;
            kcp->incr += (mss * mss) / kcp->incr + (mss / 16);
            if ((kcp->cwnd + 1) * mss <= kcp->incr)
                kcp->cwnd++;
        }
        if (kcp->cwnd > kcp->rmt_wnd) {
            kcp->cwnd = kcp->rmt_wnd;
            kcp->incr = kcp->rmt_wnd * mss;
        }
    }

    return 0;
}

void ikcp_flush(ikcpcb* kcp)
{
    // updated is set by the first ikcp_update, so a flush before that sends nothing.
    if (!kcp->updated)
        return;

    const IUINT32 current = kcp->current;
    unsigned char* const buffer = reinterpret_cast<unsigned char*>(kcp->buffer);
    unsigned char* ptr = buffer;
    int bufferXmit = 0; // transmit count of the last data segment in the buffer

    // Sends what is packed so far whenever the next item would carry the datagram past mtu.
    auto emitIfFull = [&](IUINT32 need) {
        if (IUINT32(ptr - buffer) + need > kcp->mtu) {
            callOutput(kcp, buffer, ptr - buffer, bufferXmit);
            ptr = buffer;
            bufferXmit = 0;
        }
    };

    // This template serves acks, probes and window reports alike; its wnd and una describe the
    // receive side as it is now.
    IKCPSEG seg{};
    seg.conv = kcp->conv;
    seg.cmd = IKCP_CMD_ACK;
    seg.frg = 0;
    seg.wnd = unusedWindow(kcp);
    seg.una = kcp->rcv_nxt;
    seg.len = 0;
    seg.sn = 0;
    seg.ts = 0;

    // With ackcoalesce, of the segments below rcv_nxt (una tells the peer
    // it has them all) only the newest is acknowledged on its own.
    IUINT32 newestInOrder = kcp->ackcount;
    // Example: with rcv_nxt 20 and acklist 15, 17, 16, 22, only 17 and 22 are sent.
    if (kcp->ackcoalesce) {
        for (IUINT32 i = 0; i < kcp->ackcount; ++i) {
            const IUINT32 sn = kcp->acklist[i * 2];
            if (timediff(sn, kcp->rcv_nxt) < 0
                && (newestInOrder == kcp->ackcount || timediff(sn, kcp->acklist[newestInOrder * 2]) > 0))
                newestInOrder = i;
        }
    }
    for (IUINT32 i = 0; i < kcp->ackcount; ++i) {
        seg.sn = kcp->acklist[i * 2];
        if (kcp->ackcoalesce && i != newestInOrder && timediff(seg.sn, kcp->rcv_nxt) < 0)
            continue;
        emitIfFull(IKCP_OVERHEAD);
        seg.ts = kcp->acklist[i * 2 + 1];
        ptr = encodeSeg(ptr, &seg);
    }
    // Clearing the list means each received segment is acknowledged in one flush only.
    kcp->ackcount = 0;

    // Window probe: the peer's window is closed, ask now and then whether it
    // opened (7 s, then each wait half as long again, at most 120 s).
    if (kcp->rmt_wnd == 0) {
        // The first flush after the window closes only arms the timer; the first WASK goes out one
        // wait later.
        if (kcp->probe_wait == 0) {
            kcp->probe_wait = IKCP_PROBE_INIT;
            kcp->ts_probe = current + kcp->probe_wait;
        } else if (timediff(current, kcp->ts_probe) >= 0) {
            if (kcp->probe_wait < IKCP_PROBE_INIT)
                kcp->probe_wait = IKCP_PROBE_INIT;
            kcp->probe_wait += kcp->probe_wait / 2;
            if (kcp->probe_wait > IKCP_PROBE_LIMIT)
                kcp->probe_wait = IKCP_PROBE_LIMIT;
            kcp->ts_probe = current + kcp->probe_wait;
            kcp->probe |= IKCP_ASK_SEND;
        }
    } else {
        kcp->ts_probe = 0;
        kcp->probe_wait = 0;
    }

    if (kcp->probe & IKCP_ASK_SEND) {
        seg.cmd = IKCP_CMD_WASK;
        emitIfFull(IKCP_OVERHEAD);
        ptr = encodeSeg(ptr, &seg);
    }
    if (kcp->probe & IKCP_ASK_TELL) {
        seg.cmd = IKCP_CMD_WINS;
        emitIfFull(IKCP_OVERHEAD);
        ptr = encodeSeg(ptr, &seg);
    }
    // Requests are cleared once written, so each WASK or WINS goes out in one flush.
    kcp->probe = 0;

    // The data in flight is bounded by the smaller of snd_wnd and rmt_wnd, and also by cwnd unless
    // nocwnd is set.
    IUINT32 cwnd = umin(kcp->snd_wnd, kcp->rmt_wnd);
    if (kcp->nocwnd == 0)
        cwnd = umin(kcp->cwnd, cwnd);

    // Segments sent before and not due yet need no look: walking a window of
    // them on every flush cost more than anything else in the session.
    IQUEUEHEAD* const sentTail = kcp->snd_buf.prev;
    // With snd_una 50 and cwnd 32, new segments take sn values until snd_nxt reaches 82.
    while (timediff(kcp->snd_nxt, kcp->snd_una + cwnd) < 0 && !qempty(&kcp->snd_queue)) {
        IKCPSEG* fresh = qseg(kcp->snd_queue.next);
        qunlink(&fresh->node);
        qappend(&fresh->node, &kcp->snd_buf);
        kcp->nsnd_que--;
        kcp->nsnd_buf++;
        fresh->conv = kcp->conv;
        fresh->cmd = IKCP_CMD_PUSH;
        fresh->wnd = seg.wnd;
        fresh->ts = current;
        // Sequence numbers are assigned here, not in ikcp_send, so send order follows queue order.
        fresh->sn = kcp->snd_nxt++;
        fresh->una = kcp->rcv_nxt;
        fresh->resendts = current;
        fresh->rto = IUINT32(kcp->rx_rto);
        fresh->fastack = 0;
        fresh->xmit = 0;
    }

    // A fastresend of 0 or less sets a threshold that fastack cannot reach, which turns fast
    // resend off.
    const IUINT32 resent = kcp->fastresend > 0 ? IUINT32(kcp->fastresend) : 0xFFFFFFFFu;
    const IUINT32 rtomin = kcp->nodelay == 0 ? IUINT32(kcp->rx_rto) >> 3 : 0;
    bool lost = false;
    bool change = false;
    // A full scan runs when rescan is set or resend_due has come. Otherwise only segments moved in
    // during this flush, after sentTail, are walked. resend_due holds the earliest resendts, so no
    // older segment comes due unseen.
    const bool fullScan = kcp->rescan || timediff(current, kcp->resend_due) >= 0;
    bool anyDue = false;
    IUINT32 due = 0;

    for (IQUEUEHEAD* p = fullScan ? kcp->snd_buf.next : sentTail->next; p != &kcp->snd_buf; p = p->next) {
        IKCPSEG* segment = qseg(p);
        bool needsend = false;
        if (segment->xmit == 0) {
            needsend = true;
            segment->xmit++;
            segment->rto = IUINT32(kcp->rx_rto);
            // Without nodelay, a first send waits an extra eighth of rx_rto: with rx_rto 200, the
            // resend is due after 225.
            segment->resendts = current + segment->rto + rtomin;
        } else if (timediff(current, segment->resendts) >= 0) {
            needsend = true;
            segment->xmit++;
            kcp->xmit++;
            // Each time-out backs off further: with rx_rto 200, rto goes 200, 400, 600; with
            // nodelay it grows by 100 each time.
            if (kcp->nodelay == 0)
                segment->rto += IUINT32(kcp->rx_rto);
            else
                segment->rto += IUINT32(kcp->rx_rto) / 2;
            segment->resendts = current + segment->rto;
            // Skips counted before this resend say nothing about it: without
            // this the next flush sent it once more at once.
            segment->fastack = 0;
            lost = true;
        } else if (segment->fastack >= resent) {
            if (kcp->fastlimit <= 0 || int(segment->xmit) <= kcp->fastlimit) {
                needsend = true;
                segment->xmit++;
                segment->fastack = 0;
                segment->resendts = current + segment->rto;
                change = true;
            }
        }

        if (needsend) {
            segment->ts = current;
            segment->wnd = seg.wnd;
            segment->una = kcp->rcv_nxt;
            // The header is written first and the payload right after it. bufferXmit keeps the
            // count of the latest data segment packed.
            emitIfFull(IKCP_OVERHEAD + segment->len);
            ptr = encodeSeg(ptr, segment);
            if (segment->len > 0) {
                std::memcpy(ptr, segment->data, segment->len);
                ptr += segment->len;
            }
            bufferXmit = int(segment->xmit);
            // A segment that has gone out dead_link times marks the whole session with state -1.
            if (segment->xmit >= kcp->dead_link)
                kcp->state = IUINT32(-1);
        }
        // due collects the earliest resendts among the segments walked, sent or not.
        if (!anyDue || timediff(segment->resendts, due) < 0)
            due = segment->resendts;
        anyDue = true;
    }
    if (fullScan) {
        kcp->rescan = 0;
        // A full scan that finds nothing in flight puts off the next full scan by IKCP_RTO_MAX.
        kcp->resend_due = anyDue ? due : current + IKCP_RTO_MAX;
    } else if (anyDue && timediff(due, kcp->resend_due) < 0) {
        kcp->resend_due = due;
    }

    callOutput(kcp, buffer, ptr - buffer, bufferXmit);

    // After a fast resend with 40 in flight and fastresend 2, ssthresh becomes 20 (when
    // IKCP_THRESH_MIN is not larger) and cwnd becomes 22.
    if (change) {
        const IUINT32 inflight = kcp->snd_nxt - kcp->snd_una;
        kcp->ssthresh = umax(inflight / 2, IKCP_THRESH_MIN);
        kcp->cwnd = kcp->ssthresh + resent;
        kcp->incr = kcp->cwnd * kcp->mss;
    }
    // Applied after the fast-resend branch, so a time-out in the same flush wins and drops cwnd to
    // 1.
    if (lost) {
        kcp->ssthresh = umax(cwnd / 2, IKCP_THRESH_MIN);
        kcp->cwnd = 1;
        kcp->incr = kcp->mss;
    }
    if (kcp->cwnd < 1) {
        kcp->cwnd = 1;
        kcp->incr = kcp->mss;
    }
}

void ikcp_update(ikcpcb* kcp, IUINT32 current)
{
    // current is also read by ikcp_input, for round trips, and by ikcp_resend_unacked.
    kcp->current = current;
    if (!kcp->updated) {
        kcp->updated = 1;
        kcp->ts_flush = current;
    }

    // A jump of 10 s or more either way resets the schedule, rather than flushing repeatedly to
    // catch up or waiting out the gap.
    IINT32 slap = timediff(current, kcp->ts_flush);
    if (slap >= 10000 || slap < -10000) {
        kcp->ts_flush = current;
        slap = 0;
    }
    if (slap >= 0) {
        kcp->ts_flush += kcp->interval;
        // Falling behind by more than one interval moves the next flush to one interval from now,
        // without catch-up flushes.
        if (timediff(current, kcp->ts_flush) >= 0)
            kcp->ts_flush = current + kcp->interval;
        ikcp_flush(kcp);
    }
}

IUINT32 ikcp_check(const ikcpcb* kcp, IUINT32 current)
{
    if (!kcp->updated)
        return current;

    // Applies the same 10 s reset as ikcp_update, so both agree on when the next flush is.
    IUINT32 tsFlush = kcp->ts_flush;
    if (timediff(current, tsFlush) >= 10000 || timediff(current, tsFlush) < -10000)
        tsFlush = current;
    if (timediff(current, tsFlush) >= 0)
        return current;

    const IINT32 tmFlush = timediff(tsFlush, current);
    IINT32 tmPacket = 0x7FFFFFFF;
    // A segment already due returns current at once. Otherwise the result is the earlier of the
    // next flush and the next resend, capped at interval: with interval 10, a flush in 6 and a
    // resend in 40, it is current + 6.
    for (const IQUEUEHEAD* p = kcp->snd_buf.next; p != &kcp->snd_buf; p = p->next) {
        const IINT32 diff = timediff(qseg(p)->resendts, current);
        if (diff <= 0)
            return current;
        if (diff < tmPacket)
            tmPacket = diff;
    }

    IUINT32 minimal = IUINT32(tmPacket < tmFlush ? tmPacket : tmFlush);
    if (minimal >= kcp->interval)
        minimal = kcp->interval;
    return current + minimal;
}

int ikcp_setmtu(ikcpcb* kcp, int mtu)
{
    // Valid sizes run from 50, and at least IKCP_OVERHEAD, up to IKCP_MTU_MAX. The buffer is three
    // times mtu plus overhead, as in ikcp_create.
    if (mtu < 50 || mtu < int(IKCP_OVERHEAD) || mtu > int(IKCP_MTU_MAX))
        return -1;
    // Fragments already cut for a larger mtu keep their size: the buffer
    // stays as large as the largest mtu so far.
    if (IUINT32(mtu) > kcp->bufmtu) {
        char* buffer = static_cast<char*>(kmalloc(size_t(mtu + int(IKCP_OVERHEAD)) * 3));
        if (!buffer)
            return -2;
        kfree(kcp->buffer);
        kcp->buffer = buffer;
        kcp->bufmtu = IUINT32(mtu);
    }
    kcp->mtu = IUINT32(mtu);
    kcp->mss = kcp->mtu - IKCP_OVERHEAD;
    return 0;
}

void ikcp_resend_unacked(ikcpcb* kcp)
{
    for (IQUEUEHEAD* p = kcp->snd_buf.next; p != &kcp->snd_buf; p = p->next) {
        IKCPSEG* seg = qseg(p);
        if (seg->xmit == 0)
            continue;
        // Each sent segment becomes due now, with a fresh rto and no skips. Unsent ones, with xmit
        // 0, go at the first flush anyway.
        seg->resendts = kcp->current;
        seg->rto = IUINT32(kcp->rx_rto);
        seg->fastack = 0;
    }
    kcp->rescan = 1;
    // A closed window probed while the path was away is asked again soon.
    if (kcp->rmt_wnd == 0)
        kcp->probe_wait = 0;
}

int ikcp_interval(ikcpcb* kcp, int interval)
{
    // Clamped to 10 to 5000, so 1 becomes 10.
    if (interval > 5000)
        interval = 5000;
    else if (interval < 10)
        interval = 10;
    kcp->interval = IUINT32(interval);
    return 0;
}

int ikcp_nodelay(ikcpcb* kcp, int nodelay, int interval, int resend, int nc)
{
    if (nodelay >= 0) {
        kcp->nodelay = IUINT32(nodelay);
        // nodelay also picks the minimum rto that updateAck applies.
        kcp->rx_minrto = nodelay ? IINT32(IKCP_RTO_NDL) : IINT32(IKCP_RTO_MIN);
    }
    if (interval >= 0)
        ikcp_interval(kcp, interval);
    if (resend >= 0)
        kcp->fastresend = resend;
    if (nc >= 0)
        kcp->nocwnd = nc;
    // rescan makes the new resend settings apply at once to segments already out.
    kcp->rescan = 1;
    return 0;
}

int ikcp_wndsize(ikcpcb* kcp, int sndwnd, int rcvwnd)
{
    if (sndwnd > 0)
        kcp->snd_wnd = IUINT32(sndwnd);
    // A value of 0 or below leaves a window as it was. rcv_wnd is never set below IKCP_WND_RCV.
    if (rcvwnd > 0)
        kcp->rcv_wnd = umax(IUINT32(rcvwnd), IKCP_WND_RCV);
    return 0;
}

int ikcp_waitsnd(const ikcpcb* kcp)
{
    // Counts segments still queued to send plus those sent and not yet acknowledged.
    return int(kcp->nsnd_buf + kcp->nsnd_que);
}

void ikcp_allocator(void* (*new_malloc)(size_t), void (*new_free)(void*))
{
    // Affects every later allocation and release of all sessions.
    s_malloc = new_malloc;
    s_free = new_free;
}

IUINT32 ikcp_getconv(const void* ptr)
{
    // conv is the first 4 bytes, least significant first, so a caller can pick a session before
    // calling ikcp_input. ptr must hold at least 4 bytes.
    return decode32(static_cast<const unsigned char*>(ptr));
}
