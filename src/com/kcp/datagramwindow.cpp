#include "com/kcp/datagramwindow.h"

#include <algorithm>

namespace {

constexpr int kMinRoundMs = 10;
constexpr int kMaxRoundMs = 1000;
constexpr int kMinQueueDelayMs = 15;

qint32 since(quint32 now, quint32 then)
{
    return qint32(now - then);
}

int lowest(int a, int b)
{
    if (a <= 0)
        return b;
    if (b <= 0)
        return a;
    return std::min(a, b);
}

} // namespace

int DatagramWindow::minRtt() const
{
    return lowest(m_periodMin, m_previousPeriodMin);
}

int DatagramWindow::allowedQueueDelay() const
{
    return std::max(kMinQueueDelayMs, minRtt() / 2);
}

int DatagramWindow::update(const Sample& sample)
{
    if (!m_started) {
        m_started = true;
        m_roundStart = sample.now;
        m_periodStart = sample.now;
        m_timeoutsAtRoundStart = sample.timeouts;
        m_ackedAtRoundStart = sample.acked;
    }
    if (sample.srtt > 0)
        m_periodMin = lowest(m_periodMin, sample.srtt);
    if (since(sample.now, m_periodStart) >= qint32(MinRttPeriodMs) || since(sample.now, m_periodStart) < 0) {
        m_previousPeriodMin = m_periodMin;
        m_periodMin = sample.srtt > 0 ? sample.srtt : 0;
        m_periodStart = sample.now;
    }
    m_limited = m_limited || sample.limited;

    const int round = std::clamp(sample.srtt, kMinRoundMs, kMaxRoundMs);
    const qint32 elapsed = since(sample.now, m_roundStart);
    if (elapsed >= 0 && elapsed < round)
        return m_window;

    const quint32 timeouts = sample.timeouts - m_timeoutsAtRoundStart;
    const int queue = sample.srtt > 0 && minRtt() > 0 ? sample.srtt - minRtt() : 0;
    if (queue > allowedQueueDelay() || timeouts > quint32(m_window / 8)) {
        m_window = std::max(Floor, m_window - m_window / 5);
    } else if (m_limited) {
        // While no queue shows and nothing timed out, the path has room for
        // twice as much: a long path is filled within a few round trips.
        // Once a queue builds, the window grows gently.
        const bool room = queue <= allowedQueueDelay() / 2 && timeouts == 0;
        // Twice what the path delivered in a round, scaled to its lowest
        // round trip: on a narrow link the window stops doubling where the
        // link is full, before the queue shows in the smoothed round trip.
        const qint64 delivered = qint64(sample.acked - m_ackedAtRoundStart);
        const qint64 carried = 2 * delivered * std::max(minRtt(), 1) / std::max(qint64(elapsed), qint64(1));
        if (room && carried > m_window)
            m_window = int(std::min<qint64>({qint64(Ceiling), 2 * qint64(m_window), carried}));
        else
            m_window = std::min(Ceiling, m_window + std::max(8, m_window / 4));
    }

    m_roundStart = sample.now;
    m_timeoutsAtRoundStart = sample.timeouts;
    m_ackedAtRoundStart = sample.acked;
    m_limited = false;
    return m_window;
}
