#include "imaging/camerafields.h"

#include <cmath>

namespace {

// Above 0 and at most max; false for not-a-number.
bool plausible(double value, double max)
{
    return value > 0 && value <= max;
}

bool hasTenths(double value)
{
    return value - std::floor(value) > 0.05;
}

} // namespace

QString CameraFields::exposureTime(double seconds)
{
    if (!plausible(seconds, MaxExposureSeconds))
        return QString();
    if (seconds >= 1)
        return QString::asprintf("%0.1f sec", seconds);
    const double quotient = std::round(1 / seconds);
    if (quotient > MaxShutterQuotient)
        return QString();
    return QString::asprintf("1/%lld", static_cast<long long>(quotient));
}

QString CameraFields::focalLength(double millimetres)
{
    if (!plausible(millimetres, MaxFocalLength))
        return QString();
    if (hasTenths(millimetres))
        return QString::asprintf("%0.1f mm", millimetres);
    return QString::asprintf("%d mm", static_cast<int>(millimetres));
}

QString CameraFields::fNumber(double n)
{
    if (!plausible(n, MaxFNumber))
        return QString();
    return QString::asprintf(hasTenths(n) ? "\xf0\x9d\x91\x93/%0.1f" : "\xf0\x9d\x91\x93/%0.0f", n);
}

QString CameraFields::number(double value, double max)
{
    if (!plausible(value, max))
        return QString();
    return QStringLiteral("%1").arg(value, 0, 'g', -1);
}
