#pragma once

#include <QString>

// The texts of a photograph's camera settings from the numbers LibRaw reads
// out of the file, and the one judgement of which numbers are settings at
// all, for every source of them (LibRaw's fields, the EXIF block of a JPEG
// or of a RAW's thumbnail). A value no camera gives (zero, negative, not a
// number, or beyond any lens or shutter made) has no text rather than a
// number that wrapped on its way to an integer, or the 0 of a field a
// library filled in for what it did not read. Reentrant.
class CameraFields
{
public:
    static constexpr double MaxExposureSeconds = 24 * 3600;
    static constexpr double MaxShutterQuotient = 1000000; // 1/1000000 s
    static constexpr double MaxFocalLength = 10000;       // mm
    static constexpr double MaxFNumber = 1000;
    static constexpr double MaxIso = 10000000;

    enum class Setting {
        ExposureTime, // seconds
        FocalLength,  // millimetres, of the shot or either end of a lens's range
        FNumber,
        Iso,
    };

    // Whether a camera could have taken the photograph so: above 0 and at
    // most the setting's maximum, and an exposure time below a second no
    // shorter than 1/MaxShutterQuotient as its quotient is shown.
    static bool plausible(Setting setting, double value);

    // "1/125" below a second (the quotient rounded: a float of 1/125 is a
    // hair above or below it), "2.5 sec" from a second on.
    static QString exposureTime(double seconds);
    // "50 mm", or "4.5 mm" when the tenth is worth showing.
    static QString focalLength(double millimetres);
    // "𝑓/8", or "𝑓/2.8" when the tenth is worth showing.
    static QString fNumber(double n);
    // The shortest text of a plausible value of the setting ("400",
    // "18.5"): ISO speeds and a lens's focal range.
    static QString number(Setting setting, double value);
};
