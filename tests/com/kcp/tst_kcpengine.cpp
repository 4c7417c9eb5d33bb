/*
 * Tests the KCP engine (the ikcp_* functions) against a virtual clock, with no real sockets.
 * Recorder wraps one control block, keeps every datagram its output callback emits, and can flush
 * at a chosen time, so tests can inspect segments and timings directly. EnginePair joins two
 * control blocks through a LossyChannel from kcptestutil. Its step() advances the clock by 10 ms,
 * feeds each due datagram to the opposite side, optionally flushes right after input, then updates
 * both sides and drains their whole messages. The tests check fragmentation, the error codes of
 * send, input and recv, retransmission and probe timing, round-trip estimates, the ack list bound,
 * settings and the allocator hooks.
 */
#include "com/kcp/ikcp.h"
#include "com/kcp/kcptestutil.h"

#include <QtTest>

#include <climits>
#include <cstdlib>

using namespace kcptest;

// Registers ChannelConfig with Qt's metatype system so it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(kcptest::ChannelConfig)

namespace {

// The conversation id given to every control block created here; a segment stamped with any other
// id is refused with -1, as the "another conv" row checks.
constexpr quint32 kConv = 0x01020304;
// The payload of one segment for a fresh engine: mtu 1400 less a 24-byte header, the same
// difference checkAndSettings sees between mtu 576 and mss 552.
constexpr int kMss = 1376;

// One datagram as the output callback received it. xmit is the count the engine passed with it,
// and at is kcp->current at that moment, which tests subtract to measure resend and probe gaps.
struct Emitted
{
    QByteArray bytes;
    int xmit;
    quint32 at;
};

// A control block whose output is recorded.
struct Recorder
{
    // Passes this as the user pointer so the static output callback can find the Recorder.
    // nodelay(0, 40, 0, 0) means normal mode, a 40 ms interval, no fast resend and congestion
    // control on; the send window is 64 and the receive window 128.
    explicit Recorder(quint32 conv = kConv)
    {
        kcp = ikcp_create(conv, this);
        ikcp_setoutput(kcp, &Recorder::output);
        ikcp_nodelay(kcp, 0, 40, 0, 0);
        ikcp_wndsize(kcp, 64, 128);
    }
    // Copying is deleted because two copies would release the same control block twice.
    ~Recorder() { ikcp_release(kcp); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Copies the bytes into a QByteArray because buf is only valid during the call. Returning 0
    // reports the datagram as sent.
    static int output(const char* buf, int len, int xmit, ikcpcb* kcp, void* user)
    {
        auto* self = static_cast<Recorder*>(user);
        self->emitted.push_back({QByteArray(buf, len), xmit, kcp->current});
        return 0;
    }

    // Flushes at exactly this time (the engine must have been updated once).
    void flushAt(quint32 t)
    {
        // Writing current directly bypasses the interval schedule of ikcp_update, so each call
        // flushes exactly once at t, even when t does not move forward.
        kcp->current = t;
        ikcp_flush(kcp);
    }

    // Returns ikcp_input's result unchanged: 0, or the negative codes checked in inputErrors.
    int input(const QByteArray& bytes) { return ikcp_input(kcp, bytes.constData(), bytes.size()); }

    // Collects the segments of one command from every recorded datagram, in order of emission.
    // Tests clear emitted first so that only the datagrams of one flush are counted.
    std::vector<WireSegment> segments(int cmd) const
    {
        std::vector<WireSegment> out;
        for (const Emitted& e : emitted)
            for (const WireSegment& s : parseDatagram(e.bytes))
                if (s.cmd == cmd)
                    out.push_back(s);
        return out;
    }

    ikcpcb* kcp = nullptr;
    std::vector<Emitted> emitted;
};

// Two engines joined by a lossy channel; the clock advances in 10 ms steps
// as the session's tick does.
struct EnginePair
{
    // One end of the pair. Direction 0 is a, 1 is b, and the channel is told the sender's
    // direction. received keeps whole messages in the order ikcp_recv returned them.
    struct Side
    {
        EnginePair* pair = nullptr;
        int direction = 0;
        ikcpcb* kcp = nullptr;
        std::vector<QByteArray> received;
    };

    // Both sides get the same conversation id and the same settings as a Recorder. The 200000-byte
    // buffer is larger than the largest message, 127 * 1376 = 174752 bytes, so ikcp_recv is never
    // refused for lack of room.
    EnginePair(const ChannelConfig& config, quint32 seed, quint32 start)
        : channel(config, seed)
        , now(start)
    {
        for (Side* s : {&a, &b}) {
            s->pair = this;
            s->direction = s == &a ? 0 : 1;
            s->kcp = ikcp_create(kConv, s);
            ikcp_setoutput(s->kcp, &EnginePair::output);
            ikcp_nodelay(s->kcp, 0, 40, 0, 0);
            ikcp_wndsize(s->kcp, 64, 128);
        }
        buffer.resize(200000);
    }
    ~EnginePair()
    {
        ikcp_release(a.kcp);
        ikcp_release(b.kcp);
    }

    // Hands each datagram to the channel, stamped with the current virtual time and the sender's
    // direction. When keepLog is set, it also records a line of "time direction hex", which
    // flushesSkipOnlyWhatIsNotDue compares between two runs.
    static int output(const char* buf, int len, int xmit, ikcpcb*, void* user)
    {
        auto* side = static_cast<Side*>(user);
        side->pair->channel.send(side->direction, buf, len, side->pair->now);
        if (side->pair->keepLog)
            side->pair->log.push_back(QByteArray::number(side->pair->now) + ' ' + QByteArray::number(side->direction)
                                      + ' ' + QByteArray(buf, len).toHex());
        return 0;
    }

    // A flush of a session that walks every segment, as the engine did before
    // it learned to skip those not due.
    void walkAll()
    {
        // Setting rescan on both engines before each flush is what makes the walking run differ
        // from the normal one; with fullWalks off, nothing is touched.
        if (fullWalks) {
            a.kcp->rescan = 1;
            b.kcp->rescan = 1;
        }
    }

    // QCOMPARE inside this helper only returns from step(), so callers check
    // QTest::currentTestFailed() after each call.
    void step()
    {
        now += 10;
        bool input[2] = {false, false};
        // input[] is indexed by the receiving side's direction. A datagram sent in direction 0 is
        // fed to b, so it marks input[1].
        for (const LossyChannel::Datagram& d : channel.takeDue(now)) {
            Side& to = d.direction == 0 ? b : a;
            QCOMPARE(ikcp_input(to.kcp, d.bytes.constData(), d.bytes.size()), 0);
            input[d.direction == 0 ? 1 : 0] = true;
        }
        // What came in is answered at once, as the session does.
        if (flushAfterInput) {
            for (Side* s : {&a, &b}) {
                // Sides that received nothing this step are skipped. So are sides not yet updated,
                // because a flush before the first ikcp_update sends nothing.
                if (!input[s->direction] || !s->kcp->updated)
                    continue;
                walkAll();
                s->kcp->current = now;
                ikcp_flush(s->kcp);
            }
        }
        // ikcp_update flushes only when the interval is due. The drain loop then stops at the
        // first negative result: -1 when nothing is queued, or -2 when a message is still
        // incomplete.
        for (Side* s : {&a, &b}) {
            walkAll();
            ikcp_update(s->kcp, now);
            int n;
            while ((n = ikcp_recv(s->kcp, buffer.data(), buffer.size())) >= 0)
                s->received.push_back(buffer.left(n));
        }
    }

    LossyChannel channel;
    // Virtual milliseconds as a 32-bit value, so the clock can cross zero. The wrap-around row
    // starts it 4096 ms before that happens.
    quint32 now;
    Side a;
    Side b;
    QByteArray buffer;
    // All three switches are off by default, so lossyChannelDelivers runs a plain pair that is
    // only updated on its interval.
    bool fullWalks = false;
    bool flushAfterInput = false;
    bool keepLog = false;
    std::vector<QByteArray> log; // every datagram sent: time, direction, bytes
};

} // namespace

// QTest runs the slots in order of declaration. Each slot ending in _data supplies rows to the
// slot of the same name without the suffix.
class TestKcpEngine : public QObject
{
    Q_OBJECT
private slots:
    void lossyChannelDelivers_data();
    void lossyChannelDelivers();
    void flushesSkipOnlyWhatIsNotDue_data();
    void flushesSkipOnlyWhatIsNotDue();
    void fragments_data();
    void fragments();
    void sendResults();
    void inputErrors_data();
    void inputErrors();
    void inputKeepsSegmentsBeforeAnError();
    void fragmentClaimTheQueueCannotHold_data();
    void fragmentClaimTheQueueCannotHold();
    void recvResults();
    void xmitOfDatagrams();
    void linearResendBackoff();
    void windowProbe();
    void windowTellAfterFullQueueIsRead();
    void roundTripEstimate_data();
    void roundTripEstimate();
    void onlyAcknowledgementsOfWhatIsOutMeasure();
    void ackListIsBounded();
    void fastResend();
    void checkAndSettings();
    void smallerMtuWithSegmentsQueued();
    void allocatorHooks();
};

// Six channel configurations times seeds 1, 2 and 3 give 18 rows. Each starts the clock at 1000
// and the sequence numbers at 0.
void TestKcpEngine::lossyChannelDelivers_data()
{
    QTest::addColumn<ChannelConfig>("config");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("firstSn");

    const struct
    {
        const char* name;
        ChannelConfig config;
    } channels[] = {
        {"clean", {0.0, 0.0, 0.0, 0, 30}},
        {"loss 10%", {0.10, 0.0, 0.0, 5, 30}},
        {"loss 25%", {0.25, 0.0, 0.0, 5, 30}},
        {"duplication 30%", {0.0, 0.30, 0.0, 5, 30}},
        {"reordering 40%", {0.0, 0.0, 0.40, 5, 60}},
        {"all of it, 60 ms", {0.10, 0.10, 0.30, 60, 80}},
    };
    for (const auto& c : channels) {
        for (quint32 seed : {1u, 2u, 3u}) {
            QTest::addRow("%s, seed %u", c.name, seed) << c.config << seed << 1000u << 0u;
        }
    }
    // Clock and sequence numbers wrap around during the exchange.
    QTest::newRow("wrap-around") << ChannelConfig{0.10, 0.10, 0.30, 20, 40} << 7u << 0xFFFFF000u
                                 << 0xFFFFFFC0u;
}

// A flush looks at segments sent before only once one may be due for a
// resend. Two sessions fed the same, one made to walk every segment at every
// flush, must send exactly the same datagrams at the same times, over loss,
// reordering and fast resends, at the settings of every path.
void TestKcpEngine::flushesSkipOnlyWhatIsNotDue_data()
{
    // Five channels times two groups of engine settings give ten rows. datagramPath chooses the
    // settings applied in the test body.
    QTest::addColumn<ChannelConfig>("config");
    QTest::addColumn<bool>("datagramPath");

    const struct
    {
        const char* name;
        ChannelConfig config;
    } channels[] = {
        {"clean", {0.0, 0.0, 0.0, 20, 30}},
        {"loss 5%", {0.05, 0.0, 0.0, 20, 30}},
        {"reordering", {0.0, 0.0, 0.30, 20, 60}},
        {"all of it", {0.08, 0.05, 0.20, 40, 80}},
        {"bottleneck", {0.0, 0.0, 0.0, 20, 30, 300, 40}},
    };
    for (const auto& c : channels) {
        for (bool datagram : {false, true})
            QTest::addRow("%s, %s", c.name, datagram ? "datagram settings" : "first settings") << c.config << datagram;
    }
}

// Runs the same exchange twice, with seed 11 and start time 5000, flushing after input and logging
// every datagram. Run 0 flushes normally and run 1 sets fullWalks. The two runs must deliver the
// same messages and produce identical logs, entry by entry.
void TestKcpEngine::flushesSkipOnlyWhatIsNotDue()
{
    QFETCH(ChannelConfig, config);
    QFETCH(bool, datagramPath);

    std::vector<QByteArray> logs[2];
    for (int walking = 0; walking < 2; ++walking) {
        EnginePair pair(config, 11, 5000);
        pair.fullWalks = walking == 1;
        pair.flushAfterInput = true;
        pair.keepLog = true;
        for (ikcpcb* k : {pair.a.kcp, pair.b.kcp}) {
            if (datagramPath) {
                // nodelay(1, 10, 2, 1): nodelay mode, a 10 ms interval, fast resend after two
                // skips and no congestion window. The windows are 512 for sending and 1024 for
                // receiving.
                ikcp_nodelay(k, 1, 10, 2, 1);
                ikcp_wndsize(k, 512, 1024);
            }
        }
        std::vector<QByteArray> sent;
        for (int i = 0; i < 120; ++i) {
            // Message i has 1 + i % 7 full segments, so the 120 messages range from one to seven
            // fragments.
            sent.push_back(patternMessage(i, 1376 * (1 + i % 7)));
            QCOMPARE(ikcp_send(pair.a.kcp, sent.back().constData(), sent.back().size()), 0);
        }
        // The run stops after 600000 virtual ms, or 60000 steps, even if not every message has
        // arrived.
        for (quint32 elapsed = 0; pair.b.received.size() < sent.size() && elapsed < 600000; elapsed += 10) {
            pair.step();
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(pair.b.received, sent);
        logs[walking] = pair.log;
    }
    // Comparing the sizes first and then each entry makes a failure name the first datagram where
    // the runs part.
    QCOMPARE(logs[0].size(), logs[1].size());
    for (std::size_t i = 0; i < logs[0].size(); ++i)
        QCOMPARE(logs[0][i], logs[1][i]);
}

void TestKcpEngine::lossyChannelDelivers()
{
    QFETCH(ChannelConfig, config);
    QFETCH(quint32, seed);
    QFETCH(quint32, start);
    QFETCH(quint32, firstSn);

    // Sequence numbers come from snd_nxt, and acceptance is checked against rcv_nxt. Setting all
    // three before any send starts both directions at firstSn without breaking the engine's window
    // arithmetic.
    EnginePair pair(config, seed, start);
    for (ikcpcb* k : {pair.a.kcp, pair.b.kcp}) {
        k->snd_una = k->snd_nxt = k->rcv_nxt = firstSn;
    }

    // The sizes are one byte, exactly one mss, one byte over (two fragments), 64400 bytes (47
    // fragments, per fragments_data) and the largest message ikcp_send accepts, 127 fragments.
    const int sizes[] = {1, 1376, 1377, 64400, 127 * 1376};
    std::vector<QByteArray> fromA;
    std::vector<QByteArray> fromB;
    // Two rounds of five sizes give ten messages each way. Both sides send at once, so
    // acknowledgements travel alongside data.
    for (int round = 0; round < 2; ++round) {
        for (int size : sizes) {
            fromA.push_back(patternMessage(int(fromA.size()), size));
            QCOMPARE(ikcp_send(pair.a.kcp, fromA.back().constData(), size), 0);
            fromB.push_back(patternMessage(1000 + int(fromB.size()), size));
            QCOMPARE(ikcp_send(pair.b.kcp, fromB.back().constData(), size), 0);
        }
    }

    const quint32 limit = 600000; // ten virtual minutes
    quint32 elapsed = 0;
    while ((pair.b.received.size() < fromA.size() || pair.a.received.size() < fromB.size())
           && elapsed < limit) {
        pair.step();
        if (QTest::currentTestFailed())
            return;
        elapsed += 10;
    }

    QCOMPARE(pair.b.received.size(), fromA.size());
    QCOMPARE(pair.a.received.size(), fromB.size());
    for (size_t i = 0; i < fromA.size(); ++i) {
        QVERIFY2(pair.b.received[i] == fromA[i], qPrintable(QStringLiteral("message %1 a->b").arg(i)));
        QVERIFY2(pair.a.received[i] == fromB[i], qPrintable(QStringLiteral("message %1 b->a").arg(i)));
    }
    // Everything delivered is acknowledged in the end.
    for (int i = 0; i < 200 && (ikcp_waitsnd(pair.a.kcp) > 0 || ikcp_waitsnd(pair.b.kcp) > 0); ++i)
        pair.step();
    QCOMPARE(ikcp_waitsnd(pair.a.kcp), 0);
    QCOMPARE(ikcp_waitsnd(pair.b.kcp), 0);

    // Guards against a configuration that never actually dropped or duplicated anything during the
    // run.
    if (config.loss > 0)
        QVERIFY(pair.channel.lost() > 0);
    if (config.duplicate > 0)
        QVERIFY(pair.channel.duplicated() > 0);
}

// Expected payload length of each fragment, in order. 64400 is 46 full segments of 1376 (63296
// bytes) plus 1104 bytes.
void TestKcpEngine::fragments_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("lengths");

    QTest::newRow("1 byte") << 1 << QList<int>{1};
    QTest::newRow("mss") << kMss << QList<int>{kMss};
    QTest::newRow("mss + 1") << kMss + 1 << QList<int>{kMss, 1};
    QTest::newRow("2 mss") << 2 * kMss << QList<int>{kMss, kMss};
    QList<int> largest;
    for (int i = 0; i < 127; ++i)
        largest << kMss;
    QTest::newRow("127 mss") << 127 * kMss << largest;
    QList<int> chunked;
    for (int i = 0; i < 46; ++i)
        chunked << kMss;
    chunked << 64400 - 46 * kMss;
    QTest::newRow("64400") << 64400 << chunked;
}

void TestKcpEngine::fragments()
{
    QFETCH(int, size);
    QFETCH(QList<int>, lengths);

    Recorder r;
    // With the congestion window off and a send window of 128, even the 127-fragment message
    // leaves in the first flush.
    ikcp_nodelay(r.kcp, 0, 40, 0, 1); // no congestion window: everything leaves at once
    ikcp_wndsize(r.kcp, 128, 128);
    const QByteArray message = patternMessage(0, size);
    QCOMPARE(ikcp_send(r.kcp, message.constData(), size), 0);
    QCOMPARE(ikcp_waitsnd(r.kcp), lengths.size());
    // The first ikcp_update flushes immediately, so every fragment is emitted at time 0.
    ikcp_update(r.kcp, 0);

    const std::vector<WireSegment> pushes = r.segments(IKCP_CMD_PUSH);
    QCOMPARE(int(pushes.size()), lengths.size());
    QByteArray joined;
    for (int i = 0; i < lengths.size(); ++i) {
        QCOMPARE(pushes[i].conv, kConv);
        // Fragment numbers count down to 0. The first of n fragments carries n - 1 and the last
        // carries 0, while sequence numbers count up from 0.
        QCOMPARE(pushes[i].frg, lengths.size() - i - 1);
        QCOMPARE(pushes[i].sn, quint32(i));
        QCOMPARE(int(pushes[i].len), lengths[i]);
        joined += pushes[i].data;
    }
    QCOMPARE(joined, message);
    // No datagram may exceed the mtu of 1400, even when several segments are packed together.
    for (const Emitted& e : r.emitted)
        QVERIFY(e.bytes.size() <= 1400);
}

void TestKcpEngine::sendResults()
{
    Recorder r;
    const QByteArray big(127 * kMss + 1, 'x');
    // A negative length or a null buffer gives -1. A message needing more than 127 segments gives
    // -2: 127 * 1376 + 1 bytes needs 128. The waitsnd of 0 shows none of the refused calls queued
    // anything.
    QCOMPARE(ikcp_send(r.kcp, big.constData(), -1), -1);
    QCOMPARE(ikcp_send(r.kcp, nullptr, 5), -1);
    QCOMPARE(ikcp_send(r.kcp, big.constData(), 127 * kMss + 1), -2);
    QCOMPARE(ikcp_waitsnd(r.kcp), 0);
    QCOMPARE(ikcp_send(r.kcp, big.constData(), 127 * kMss), 0);
    QCOMPARE(ikcp_waitsnd(r.kcp), 127);
}

// segment() takes conv, command, frg, wnd, ts, sn and una, then optional data and an optional
// length that overrides the data's real size.
void TestKcpEngine::inputErrors_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("expected");

    const QByteArray ack = segment(kConv, IKCP_CMD_ACK, 0, 128, 0, 0, 0);
    // 23 bytes is one short of a 24-byte header.
    QTest::newRow("23 bytes") << ack.left(23) << -1;
    QTest::newRow("another conv") << segment(kConv + 1, IKCP_CMD_ACK, 0, 128, 0, 0, 0) << -1;
    QTest::newRow("len beyond the datagram")
        << segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, 0, 0, QByteArray(10, 'a'), 11) << -2;
    // 0x80000000 is negative when read as a signed 32-bit length.
    QTest::newRow("negative len") << segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, 0, 0, QByteArray(), 0x80000000u)
                                  << -2;
    // Segments longer than this side's own mss come from a peer that cut
    // them for a stream; the limit is that of the largest mtu.
    QTest::newRow("data longer than the largest mss")
        << segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, 0, 0, QByteArray(IKCP_MTU_MAX - IKCP_OVERHEAD + 1, 'a')) << -2;
    QTest::newRow("good push of the largest mss")
        << segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, 0, 0, QByteArray(IKCP_MTU_MAX - IKCP_OVERHEAD, 'a')) << 0;
    // Commands 81 to 84 are KCP's push, ack, window ask and window tell, so 80 and 85 lie just
    // outside that range.
    QTest::newRow("command 80") << segment(kConv, 80, 0, 128, 0, 0, 0) << -3;
    QTest::newRow("command 85") << segment(kConv, 85, 0, 128, 0, 0, 0) << -3;
    QTest::newRow("good ack") << ack << 0;
    QTest::newRow("good push of mss") << segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, 0, 0, QByteArray(kMss, 'a'))
                                      << 0;
    // The 23 bytes after the ack are too short to be a header, so input ends there with success.
    QTest::newRow("trailing bytes shorter than a header are ignored") << ack + QByteArray(23, '\0') << 0;
}

void TestKcpEngine::inputErrors()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, expected);
    Recorder r;
    QCOMPARE(r.input(datagram), expected);
    // A null data pointer is refused with -1 whatever the size.
    QCOMPARE(ikcp_input(r.kcp, nullptr, 100), -1);
}

void TestKcpEngine::inputKeepsSegmentsBeforeAnError()
{
    Recorder r;
    const QByteArray good = segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, 0, 0, "hello");
    const QByteArray bad = segment(kConv, 99, 0, 128, 0, 1, 0);
    // The push ahead of the bad command has already been processed when -3 is returned, so its
    // message can still be read.
    QCOMPARE(r.input(good + bad), -3);
    char buf[16];
    QCOMPARE(ikcp_recv(r.kcp, buf, sizeof buf), 5);
    QCOMPARE(QByteArray(buf, 5), QByteArray("hello"));
}

void TestKcpEngine::fragmentClaimTheQueueCannotHold_data()
{
    QTest::addColumn<int>("frg");
    QTest::addColumn<int>("result");
    QTest::addColumn<quint32>("sn");

    // 127 fragments is the largest message ikcp_send makes; its first
    // fragment must still pass.
    QTest::newRow("127 parts at the next sn") << 126 << 0 << 0u;
    QTest::newRow("128 parts at the next sn") << 127 << -3 << 0u;
    QTest::newRow("201 parts at the next sn") << 200 << -3 << 0u;
    QTest::newRow("256 parts at the next sn") << 255 << -3 << 0u;
    // sn 5 places the claim inside the window but ahead of rcv_nxt, so it would otherwise wait in
    // rcv_buf.
    QTest::newRow("256 parts ahead in the window") << 255 << -3 << 5u;
}

void TestKcpEngine::fragmentClaimTheQueueCannotHold()
{
    QFETCH(int, frg);
    QFETCH(int, result);
    QFETCH(quint32, sn);

    Recorder r;
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_PUSH, frg, 128, 0, sn, 0, "claim")), result);
    if (result == 0)
        return;
    // A refused claim must not be stored, or it would occupy the sequence number that the real
    // sender uses next.
    QCOMPARE(r.kcp->nrcv_buf + r.kcp->nrcv_que, 0u);

    // A sound sender's messages at the same sequence numbers still arrive.
    Recorder sender;
    ikcp_nodelay(sender.kcp, 0, 40, 0, 1); // all at once, no slow start
    // Updating at 0 before anything is queued lets flushAt(0) send all nine segments at once:
    // "one" at sn 0, the two fragments of whole (1379 bytes) at sn 1 and 2, and six pads at sn 3
    // to 8.
    ikcp_update(sender.kcp, 0);
    const QByteArray whole = QByteArray(kMss, 'a') + QByteArray(3, 'b');
    QCOMPARE(ikcp_send(sender.kcp, "one", 3), 0);
    QCOMPARE(ikcp_send(sender.kcp, whole.constData(), whole.size()), 0);
    for (quint32 i = 0; i < 6; ++i)
        QCOMPARE(ikcp_send(sender.kcp, "pad", 3), 0);
    sender.flushAt(0);
    for (const Emitted& e : sender.emitted)
        QCOMPARE(r.input(e.bytes), 0);
    char buf[4096];
    QCOMPARE(ikcp_recv(r.kcp, buf, sizeof buf), 3);
    QCOMPARE(QByteArray(buf, 3), QByteArray("one"));
    QCOMPARE(ikcp_recv(r.kcp, buf, sizeof buf), whole.size());
    QCOMPARE(QByteArray(buf, whole.size()), whole);
}

// Checks ikcp_recv's codes: -1 for an empty queue, -2 for a message still incomplete, -3 for a
// buffer too small. ikcp_peeksize returns -1 until a whole message is queued.
void TestKcpEngine::recvResults()
{
    Recorder r;
    char buf[4096];
    QCOMPARE(ikcp_recv(r.kcp, buf, sizeof buf), -1);
    QCOMPARE(ikcp_peeksize(r.kcp), -1);

    // First of two fragments: queued but not whole.
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_PUSH, 1, 128, 0, 0, 0, QByteArray(kMss, 'a'))), 0);
    QCOMPARE(ikcp_peeksize(r.kcp), -1);
    QCOMPARE(ikcp_recv(r.kcp, buf, sizeof buf), -2);

    QCOMPARE(r.input(segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, 1, 0, QByteArray(10, 'b'))), 0);
    QCOMPARE(ikcp_peeksize(r.kcp), kMss + 10);
    // One byte short of the 1386 bytes gives -3 and consumes nothing, so the next call with enough
    // room still returns the whole message.
    QCOMPARE(ikcp_recv(r.kcp, buf, kMss + 9), -3);
    QCOMPARE(ikcp_recv(r.kcp, buf, kMss + 10), kMss + 10);
    QCOMPARE(QByteArray(buf, kMss + 10), QByteArray(kMss, 'a') + QByteArray(10, 'b'));
    QCOMPARE(ikcp_recv(r.kcp, buf, sizeof buf), -1);

    // A null buffer drops the next message.
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, 2, 0, "xyz")), 0);
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, 3, 0, "next")), 0);
    // With a null buffer the size limit is irrelevant. The 3 bytes of "xyz" are counted and
    // dropped, and "next" follows.
    QCOMPARE(ikcp_recv(r.kcp, nullptr, INT_MAX), 3);
    QCOMPARE(ikcp_recv(r.kcp, buf, sizeof buf), 4);

    // Duplicates and segments outside the window are not delivered again.
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, 3, 0, "next")), 0);
    // rcv_nxt is 4 here and the receive window is 128, so sn 132 is the first number outside the
    // window; sn 3 is already behind rcv_nxt.
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, 4 + 128, 0, "far")), 0);
    QCOMPARE(ikcp_recv(r.kcp, buf, sizeof buf), -1);
    QCOMPARE(r.kcp->nrcv_buf, 0u);
}

void TestKcpEngine::xmitOfDatagrams()
{
    Recorder a;
    Recorder b;
    // Both Recorders must have been updated once before flushAt can send anything.
    ikcp_update(a.kcp, 0);
    ikcp_update(b.kcp, 0);
    a.emitted.clear();

    QCOMPARE(ikcp_send(a.kcp, "ping", 4), 0);
    // The congestion window starts empty, so the first flush sends nothing and raises the window.
    // Only the second sends, which is why exactly one datagram is emitted.
    a.flushAt(0); // opens the congestion window
    a.flushAt(0);
    QCOMPARE(int(a.emitted.size()), 1);
    QCOMPARE(a.emitted[0].xmit, 1);

    // A datagram of acknowledgements only goes out with 0.
    QCOMPARE(b.input(a.emitted[0].bytes), 0);
    b.flushAt(1);
    QCOMPARE(int(b.emitted.size()), 1);
    QCOMPARE(b.emitted[0].xmit, 0);
    QCOMPARE(int(b.segments(IKCP_CMD_ACK).size()), 1);

    // Acknowledgements in front of new data: the data's count.
    b.emitted.clear();
    // Feeding the same push again makes b queue another acknowledgement, so b's next datagram
    // holds an ack followed by the new push.
    QCOMPARE(b.input(a.emitted[0].bytes), 0); // a duplicate, acknowledged again
    QCOMPARE(ikcp_send(b.kcp, "pong", 4), 0);
    b.flushAt(2);
    QCOMPARE(int(b.emitted.size()), 1);
    const std::vector<WireSegment> mixed = parseDatagram(b.emitted[0].bytes);
    QCOMPARE(int(mixed.size()), 2);
    QCOMPARE(mixed[0].cmd, int(IKCP_CMD_ACK));
    QCOMPARE(mixed[1].cmd, int(IKCP_CMD_PUSH));
    QCOMPARE(b.emitted[0].xmit, 1);

    // Never acknowledged: each retransmission counts up; the twentieth marks
    // the link dead but transmission goes on.
    a.emitted.clear();
    quint32 t = 0;
    // a is never acknowledged, so each flush that reaches the resend time emits one datagram. The
    // loop is capped at 600000 ms.
    while (a.emitted.size() < 21 && t < 600000) {
        t += 10;
        a.flushAt(t);
    }
    QCOMPARE(int(a.emitted.size()), 21);
    // The first retransmission carries 2, because the original transmission was 1.
    for (int i = 0; i < 21; ++i)
        QCOMPARE(a.emitted[i].xmit, i + 2);
    QCOMPARE(a.kcp->state, quint32(-1));
    // kcp->xmit counts retransmissions by timeout: 21 after the 21 resends here.
    QCOMPARE(a.kcp->xmit, 21u);
}

void TestKcpEngine::linearResendBackoff()
{
    Recorder r;
    ikcp_update(r.kcp, 0);
    r.emitted.clear();
    QCOMPARE(ikcp_send(r.kcp, "x", 1), 0);
    // The first flush opens the congestion window, and the second sends "x" at time 0.
    r.flushAt(0);
    r.flushAt(0);
    QCOMPARE(int(r.emitted.size()), 1);
    // Flushing every millisecond makes each resend time exact to the millisecond. The nine
    // expected gaps total 225 + 8800 = 9025 ms, well inside 12000.
    for (quint32 t = 1; t <= 12000; ++t)
        r.flushAt(t);

    // rx_rto stays 200 without samples: the first wait adds an eighth of it,
    // then each timeout waits rx_rto longer than the one before.
    const quint32 expectedGaps[] = {225, 400, 600, 800, 1000, 1200, 1400, 1600, 1800};
    QVERIFY(r.emitted.size() > std::size(expectedGaps));
    for (size_t i = 0; i < std::size(expectedGaps); ++i)
        QCOMPARE(r.emitted[i + 1].at - r.emitted[i].at, expectedGaps[i]);
}

void TestKcpEngine::windowProbe()
{
    Recorder r;
    ikcp_update(r.kcp, 0);
    // The peer says its window is closed.
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_WINS, 0, 0, 0, 0, 0)), 0);
    QCOMPARE(r.kcp->rmt_wnd, 0u);
    QCOMPARE(ikcp_send(r.kcp, "data", 4), 0);
    r.emitted.clear();

    std::vector<quint32> asks;
    // Flushing every millisecond for 800000 ms records the exact time of each window ask.
    for (quint32 t = 1; t <= 800000; ++t) {
        const size_t before = r.emitted.size();
        r.flushAt(t);
        for (size_t i = before; i < r.emitted.size(); ++i) {
            for (const WireSegment& s : parseDatagram(r.emitted[i].bytes)) {
                QVERIFY(s.cmd != int(IKCP_CMD_PUSH)); // nothing goes into a closed window
                if (s.cmd == int(IKCP_CMD_WASK))
                    asks.push_back(t);
            }
        }
    }
    QVERIFY(asks.size() >= 10);
    // The first ask comes 7000 ms after the window closed. Each later wait grows by half: 7000 +
    // 3500 = 10500, then 15750, then 23625, until the wait is capped at 120000.
    QCOMPARE(asks[0], 1u + 7000u);
    QCOMPARE(asks[1] - asks[0], 10500u);
    QCOMPARE(asks[2] - asks[1], 15750u);
    QCOMPARE(asks[3] - asks[2], 23625u);
    for (size_t i = 1; i < asks.size(); ++i)
        QVERIFY(asks[i] - asks[i - 1] <= 120000u);
    // The last gap is exactly 120000, which shows the cap was reached and held.
    QCOMPARE(asks.back() - asks[asks.size() - 2], 120000u);

    // The window opens: no more asking, and the data leaves.
    r.emitted.clear();
    // A tell of 128 reopens the window. Later flushes send the push, stop asking and reset
    // probe_wait to 0.
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_WINS, 0, 128, 0, 0, 0)), 0);
    for (quint32 t = 800001; t <= 1000000; t += 10)
        r.flushAt(t);
    QCOMPARE(int(r.segments(IKCP_CMD_WASK).size()), 0);
    QVERIFY(!r.segments(IKCP_CMD_PUSH).empty());
    QCOMPARE(r.kcp->probe_wait, 0u);

    // A peer's question is answered with the free window.
    r.emitted.clear();
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_WASK, 0, 128, 0, 0, 0)), 0);
    r.flushAt(1000001);
    const std::vector<WireSegment> tells = r.segments(IKCP_CMD_WINS);
    QCOMPARE(int(tells.size()), 1);
    // The answer advertises the receive window of 128 less the 0 messages queued.
    QCOMPARE(tells[0].wnd, 128);
}

void TestKcpEngine::windowTellAfterFullQueueIsRead()
{
    Recorder r;
    ikcp_update(r.kcp, 0);
    // 128 single-fragment messages fill rcv_que up to the receive window of 128.
    for (quint32 sn = 0; sn < 128; ++sn)
        QCOMPARE(r.input(segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, sn, 0, "m")), 0);
    QCOMPARE(r.kcp->nrcv_que, 128u);
    // In the window but behind a full queue: kept in rcv_buf.
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, 128, 0, "n")), 0);
    QCOMPARE(r.kcp->nrcv_buf, 1u);

    r.emitted.clear();
    r.flushAt(1);
    std::vector<WireSegment> acks = r.segments(IKCP_CMD_ACK);
    QCOMPARE(int(acks.size()), 129);
    // The advertised window is the receive window less the queued messages: 128 - 128 = 0. A full
    // queue alone does not make the engine send a tell.
    QCOMPARE(acks.back().wnd, 0);
    QCOMPARE(int(r.segments(IKCP_CMD_WINS).size()), 0);

    char buf[8];
    // Reading from the full queue lets the waiting sn 128 move in, so the queue is full again and
    // no tell is due yet.
    QCOMPARE(ikcp_recv(r.kcp, buf, sizeof buf), 1);
    QCOMPARE(r.kcp->nrcv_que, 128u); // the waiting segment moved up
    // This read leaves 127 queued with nothing waiting behind, so the next flush tells a window of
    // 1, and una 129 covers sn 0 to 128.
    QCOMPARE(ikcp_recv(r.kcp, buf, sizeof buf), 1);
    r.emitted.clear();
    r.flushAt(2);
    const std::vector<WireSegment> tells = r.segments(IKCP_CMD_WINS);
    QCOMPARE(int(tells.size()), 1);
    QCOMPARE(tells[0].wnd, 1);
    QCOMPARE(tells[0].una, 129u);

    // Reading from a queue that was not full tells nothing.
    QCOMPARE(ikcp_recv(r.kcp, buf, sizeof buf), 1);
    r.emitted.clear();
    r.flushAt(3);
    QCOMPARE(int(r.segments(IKCP_CMD_WINS).size()), 0);
}

void TestKcpEngine::roundTripEstimate_data()
{
    // Each row gives the samples, in milliseconds, and the srtt, rttval and rto expected after
    // them.
    QTest::addColumn<QList<int>>("rtts");
    QTest::addColumn<int>("srtt");
    QTest::addColumn<int>("rttval");
    QTest::addColumn<int>("rto");

    // rto = srtt + max(interval 40, 4 * rttval), within [100, 60000].
    QTest::newRow("first sample") << QList<int>{100} << 100 << 50 << 300;
    // Second sample: delta = 100, rttval = (3 * 50 + 100) / 4 = 62, srtt = (7 * 100 + 200) / 8 =
    // 112, so rto = 112 + max(40, 248) = 360.
    QTest::newRow("second sample") << QList<int>{100, 200} << 112 << 62 << 360;
    // 20 + max(40, 0) = 60 is raised to the floor of 100.
    QTest::newRow("steady 20 ms") << QList<int>{20, 20, 20, 20, 20, 20, 20, 20, 20, 20} << 20 << 0 << 100;
    QTest::newRow("huge sample") << QList<int>{INT_MAX} << INT_MAX << INT_MAX / 2 << 60000;
    QTest::newRow("huge after small") << QList<int>{10, INT_MAX, INT_MAX} << 503316486 << 872415230 << 60000;
}

void TestKcpEngine::roundTripEstimate()
{
    QFETCH(QList<int>, rtts);
    QFETCH(int, srtt);
    QFETCH(int, rttval);
    QFETCH(int, rto);

    Recorder r;
    // now sits at 0x80000000, so now - rtt stays positive for every sample, down to 1 for INT_MAX.
    const quint32 now = 0x80000000u;
    ikcp_update(r.kcp, now);
    // Each sample: a segment sent rtt before now, acknowledged now.
    quint32 sn = 0;
    for (int rtt : rtts) {
        QCOMPARE(ikcp_send(r.kcp, "x", 1), 0);
        // The flush at now - rtt stamps the segment's ts. Setting current back to now before the
        // ack makes the measured round trip exactly rtt.
        r.flushAt(now - quint32(rtt));
        r.kcp->current = now;
        QCOMPARE(r.input(segment(kConv, IKCP_CMD_ACK, 0, 128, now - quint32(rtt), sn, sn)), 0);
        ++sn;
    }
    QCOMPARE(r.kcp->rx_srtt, srtt);
    QCOMPARE(r.kcp->rx_rttval, rttval);
    QCOMPARE(r.kcp->rx_rto, rto);

    // An echo from the future gives no sample.
    QCOMPARE(ikcp_send(r.kcp, "x", 1), 0);
    r.flushAt(now + 5);
    r.kcp->current = now;
    // The echoed ts is 5 ms after current, so the difference is negative and must not become a
    // sample.
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_ACK, 0, 128, now + 5, sn, sn)), 0);
    QCOMPARE(r.kcp->rx_srtt, srtt);
}

// Only the acknowledgement of a segment still out, echoing its last
// transmission, measures the round trip: one for an earlier transmission of
// a segment sent again, or for a segment acknowledged before (a connection
// that held it through an outage delivers it minutes late), measures
// nothing.
void TestKcpEngine::onlyAcknowledgementsOfWhatIsOutMeasure()
{
    Recorder r;
    ikcp_update(r.kcp, 1000);
    QCOMPARE(ikcp_send(r.kcp, "x", 1), 0);
    r.flushAt(1000);                  // sent at 1000
    // With rx_rto 200, the timeout falls at 200 + 25 = 225 ms after the first send.
    r.flushAt(1000 + 225);            // its time-out: sent again at 1225
    r.kcp->current = 1300;
    // Echoing the first transmission: the segment is acknowledged, but the
    // round trip is not known from it.
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_ACK, 0, 128, 1000, 0, 1)), 0);
    QCOMPARE(r.kcp->nsnd_buf, 0u);
    QCOMPARE(r.kcp->rx_srtt, 0);

    QCOMPARE(ikcp_send(r.kcp, "y", 1), 0);
    r.flushAt(1300);
    r.kcp->current = 1340;
    // Acknowledging at 1340 the transmission sent at 1300 gives the one valid sample, 40 ms.
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_ACK, 0, 128, 1300, 1, 2)), 0);
    QCOMPARE(r.kcp->rx_srtt, 40);
    // The same acknowledgements again, much later: nothing changes.
    r.kcp->current = 200000;
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_ACK, 0, 128, 1300, 1, 2)), 0);
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_ACK, 0, 128, 1000, 0, 1)), 0);
    QCOMPARE(r.kcp->rx_srtt, 40);
}

void TestKcpEngine::ackListIsBounded()
{
    Recorder r;
    ikcp_update(r.kcp, 0);
    const QByteArray one = segment(kConv, IKCP_CMD_PUSH, 0, 128, 0, 0, 0, "d");
    QByteArray datagram;
    // 2000 copies of the same push per datagram, fed 15 times, ask for 30000 acknowledgements.
    for (int i = 0; i < 2000; ++i)
        datagram += one;
    for (int i = 0; i < 15; ++i)
        QCOMPARE(r.input(datagram), 0);
    QCOMPARE(r.kcp->ackcount, quint32(IKCP_ACKLIST_MAX));
    r.emitted.clear();
    r.flushAt(1);
    QCOMPARE(int(r.segments(IKCP_CMD_ACK).size()), int(IKCP_ACKLIST_MAX));
    // A flush sends the capped list and empties it.
    QCOMPARE(r.kcp->ackcount, 0u);
    char buf[4];
    // Every copy carried sn 0, so exactly one message is delivered.
    QCOMPARE(ikcp_recv(r.kcp, buf, sizeof buf), 1);
    QCOMPARE(ikcp_recv(r.kcp, buf, sizeof buf), -1);
}

void TestKcpEngine::fastResend()
{
    // Not used by the session, but part of the engine: a segment that later
    // acknowledgements skip twice is sent again before its timeout.
    Recorder r;
    // Fast resend after two skips, with the congestion window off so all four pushes leave at the
    // first flush.
    ikcp_nodelay(r.kcp, 0, 40, 2, 1);
    ikcp_update(r.kcp, 0);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(ikcp_send(r.kcp, "abc", 3), 0);
    r.flushAt(0);
    QCOMPARE(int(r.segments(IKCP_CMD_PUSH).size()), 4);
    r.emitted.clear();
    // Acks for sn 1 and sn 2 each pass over sn 0, which is still unacknowledged. Two skips trigger
    // its resend at 5 ms, long before its timeout; sn 3 is never skipped.
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_ACK, 0, 128, 0, 1, 0)), 0);
    QCOMPARE(r.input(segment(kConv, IKCP_CMD_ACK, 0, 128, 0, 2, 0)), 0);
    r.flushAt(5);
    const std::vector<WireSegment> again = r.segments(IKCP_CMD_PUSH);
    QCOMPARE(int(again.size()), 1);
    QCOMPARE(again[0].sn, 0u);
}

void TestKcpEngine::checkAndSettings()
{
    Recorder r;
    // Before the first update, ikcp_check returns the time it was given.
    QCOMPARE(ikcp_check(r.kcp, 500), 500u); // never updated: call now
    ikcp_update(r.kcp, 1000);
    // ts_flush is the update time plus the 40 ms interval.
    QCOMPARE(r.kcp->ts_flush, 1040u);
    QCOMPARE(ikcp_check(r.kcp, 1010), 1040u);
    QCOMPARE(ikcp_check(r.kcp, 1040), 1040u);
    // A clock that jumps by ten seconds or more resets the flush time.
    ikcp_update(r.kcp, 30000);
    QCOMPARE(r.kcp->ts_flush, 30040u);

    // The interval is clamped to 10..5000 ms.
    ikcp_interval(r.kcp, 1);
    QCOMPARE(r.kcp->interval, 10u);
    ikcp_interval(r.kcp, 99999);
    QCOMPARE(r.kcp->interval, 5000u);

    // The send window is taken as given, but a receive window below 128 is raised to 128.
    ikcp_wndsize(r.kcp, 16, 20);
    QCOMPARE(r.kcp->snd_wnd, 16u);
    QCOMPARE(r.kcp->rcv_wnd, 128u);

    // mtu values below 50 or above IKCP_MTU_MAX are refused. 576 gives mss 552, after the 24-byte
    // header.
    QCOMPARE(ikcp_setmtu(r.kcp, 49), -1);
    QCOMPARE(ikcp_setmtu(r.kcp, int(IKCP_MTU_MAX) + 1), -1);
    QCOMPARE(ikcp_setmtu(r.kcp, 576), 0);
    QCOMPARE(r.kcp->mss, 552u);
    QCOMPARE(ikcp_setmtu(r.kcp, 1400), 0);

    // ikcp_getconv reads the conversation id from a segment without a control block.
    QCOMPARE(ikcp_getconv(segment(0xA1B2C3D4u, IKCP_CMD_ACK, 0, 0, 0, 0, 0).constData()), 0xA1B2C3D4u);

    Recorder fresh;
    QCOMPARE(fresh.kcp->mtu, 1400u);
    QCOMPARE(fresh.kcp->mss, 1376u);
    QCOMPARE(fresh.kcp->rx_rto, 200);
    QCOMPARE(fresh.kcp->rx_minrto, 100);
    QCOMPARE(fresh.kcp->dead_link, 20u);
    QCOMPARE(fresh.kcp->fastlimit, 5);
    QCOMPARE(fresh.kcp->stream, 0);
}

// A session whose mtu shrinks while segments cut for the larger one wait:
// those go out whole, each in a datagram of its own, and what is sent
// afterwards is cut for the new mtu and packed as before.
void TestKcpEngine::smallerMtuWithSegmentsQueued()
{
    Recorder r;
    ikcp_nodelay(r.kcp, 0, 40, 0, 1); // no congestion window: all six go at once
    // The three segments of big are cut for the largest mss: 2 * IKCP_MTU_MAX bytes make two full
    // segments plus 48 bytes.
    QCOMPARE(ikcp_setmtu(r.kcp, int(IKCP_MTU_MAX)), 0);
    const QByteArray big(2 * int(IKCP_MTU_MAX), 'b');
    QCOMPARE(ikcp_send(r.kcp, big.constData(), big.size()), 0);
    QCOMPARE(ikcp_waitsnd(r.kcp), 3);
    // Shrinking the mtu leaves the three queued segments as they were cut. Only the 3000 bytes
    // sent afterwards become 1376, 1376 and 248.
    QCOMPARE(ikcp_setmtu(r.kcp, 1400), 0);
    QCOMPARE(r.kcp->mss, 1376u);
    const QByteArray small(3000, 's');
    QCOMPARE(ikcp_send(r.kcp, small.constData(), small.size()), 0);
    QCOMPARE(ikcp_waitsnd(r.kcp), 6);

    ikcp_update(r.kcp, 1000);
    r.flushAt(1000);
    const std::vector<WireSegment> pushes = r.segments(IKCP_CMD_PUSH);
    QCOMPARE(int(pushes.size()), 6);
    const quint32 bigMss = IKCP_MTU_MAX - IKCP_OVERHEAD;
    const QList<quint32> lengths{bigMss, bigMss, quint32(big.size()) - 2 * bigMss, 1376, 1376, 3000 - 2 * 1376};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(pushes[size_t(i)].len, lengths[i]);
    for (const Emitted& e : r.emitted) {
        const std::vector<WireSegment> in = parseDatagram(e.bytes);
        // A datagram may be longer than the new mtu only when it carries a single segment.
        QVERIFY(e.bytes.size() <= 1400 || in.size() == 1);
    }

    // The receiving side puts both messages together again.
    Recorder peer;
    // The peer keeps the default mtu but accepts segments up to the largest mss, as inputErrors
    // checks.
    for (const Emitted& e : r.emitted)
        QCOMPARE(peer.input(e.bytes), 0);
    QByteArray out(big.size(), '\0');
    QCOMPARE(ikcp_recv(peer.kcp, out.data(), out.size()), big.size());
    QCOMPARE(out, big);
    QCOMPARE(ikcp_recv(peer.kcp, out.data(), out.size()), small.size());
    QCOMPARE(out.left(small.size()), small);
}

namespace {
// These counters are never reset. The test compares frees to allocations, and only asks for at
// least three allocations.
int s_allocations = 0;
int s_frees = 0;
void* countingMalloc(size_t size)
{
    ++s_allocations;
    return std::malloc(size);
}
void countingFree(void* p)
{
    ++s_frees;
    std::free(p);
}
} // namespace

void TestKcpEngine::allocatorHooks()
{
    // Installs the hooks before the control block exists, so its creation, the send and its
    // release all go through them.
    ikcp_allocator(countingMalloc, countingFree);
    {
        Recorder r;
        QCOMPARE(ikcp_send(r.kcp, "abc", 3), 0);
    }
    // Null hooks hand allocation back to the library's own malloc and free for the tests that
    // follow.
    ikcp_allocator(nullptr, nullptr);
    QVERIFY(s_allocations >= 3);
    // Equal counts show that releasing the control block freed everything allocated through the
    // hooks, including the queued segment.
    QCOMPARE(s_frees, s_allocations);
}

// The tests need no QApplication. The .moc include is required because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_APPLESS_MAIN(TestKcpEngine)
#include "tst_kcpengine.moc"
