/*
 * Checks camera setting values for plausibility and formats them for display; each formatter
 * returns an empty string for a value plausible() rejects.
 */
#include "imaging/camerafields.h"

#include <cmath>

namespace {

bool hasTenths(double value)
{
    // For example, 2.8 leaves 0.8 and shows a tenth, while 8.04 leaves 0.04 and prints as a whole
    // number.
    return value - std::floor(value) > 0.05;
}

} // namespace

bool CameraFields::plausible(Setting setting, double value)
{
    // Every enum value sets max here, so no case is left at 0.
    double max = 0;
    switch (setting) {
    case Setting::ExposureTime:
        max = MaxExposureSeconds;
        break;
    case Setting::FocalLength:
        max = MaxFocalLength;
        break;
    case Setting::FNumber:
        max = MaxFNumber;
        break;
    case Setting::Iso:
        max = MaxIso;
        break;
    }
    // False for not-a-number too.
    if (!(value > 0 && value <= max))
        return false;
    // A time below a second must round to a quotient of at most MaxShutterQuotient, so 1/2,000,000
    // s (a quotient of 2,000,000) is rejected.
    return setting != Setting::ExposureTime || value >= 1 || std::round(1 / value) <= MaxShutterQuotient;
}

QString CameraFields::exposureTime(double seconds)
{
    if (!plausible(Setting::ExposureTime, seconds))
        return QString();
    if (seconds >= 1)
        return QString::asprintf("%0.1f sec", seconds);
    return QString::asprintf("1/%lld", static_cast<long long>(std::round(1 / seconds)));
}

QString CameraFields::focalLength(double millimetres)
{
    if (!plausible(Setting::FocalLength, millimetres))
        return QString();
    if (hasTenths(millimetres))
        return QString::asprintf("%0.1f mm", millimetres);
    // The value here is within 0.05 above a whole number, so the truncation keeps that whole part.
    return QString::asprintf("%d mm", static_cast<int>(millimetres));
}

QString CameraFields::fNumber(double n)
{
    if (!plausible(Setting::FNumber, n))
        return QString();
    return QString::asprintf(hasTenths(n) ? "\xf0\x9d\x91\x93/%0.1f" : "\xf0\x9d\x91\x93/%0.0f", n);
}

QString CameraFields::number(Setting setting, double value)
{
    if (!plausible(setting, value))
        return QString();
    return QStringLiteral("%1").arg(value, 0, 'g', -1);
}
