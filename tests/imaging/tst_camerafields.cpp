// The texts of the camera settings LibRaw reads: shutter times, focal
// lengths, apertures and ISO speeds as a file states them, with the values
// a hostile file may state instead.
#include "imaging/camerafields.h"

#include <QtTest>

#include <limits>

// Table-driven checks of CameraFields' text functions. An empty expected text means the value must
// give no text at all.
class TestCameraFields : public QObject
{
    Q_OBJECT
private slots:
    void exposureTime_data();
    void exposureTime();
    void otherFields_data();
    void otherFields();
};

void TestCameraFields::exposureTime_data()
{
    // Each row pairs a time in seconds with the text expected for it.
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    // The usual times in thirds of a stop, as LibRaw holds them: the float
    // nearest to the rational the file states.
    for (int n : {2,   3,   4,   5,    6,    8,    10,   13,   15,   20,   25,   30,
                  40,  50,  60,  80,   100,  125,  160,  200,  250,  320,  400,  500,
                  640, 800, 1000, 1250, 1600, 2000, 2500, 3200, 4000, 5000, 6400, 8000})
        QTest::addRow("1/%d", n) << double(float(1.0 / n)) << QStringLiteral("1/%1").arg(n);
    // From one second upward, the time is shown as seconds with one decimal rather than as a
    // fraction.
    QTest::newRow("1 s") << 1.0 << "1.0 sec";
    // double(2.5f) reproduces the float that LibRaw stores, not the exact 2.5.
    QTest::newRow("2.5 s") << double(2.5f) << "2.5 sec";
    QTest::newRow("30 s") << 30.0 << "30.0 sec";
    QTest::newRow("an hour") << 3600.0 << "3600.0 sec";
    // The fraction form reaches beyond the usual table.
    QTest::newRow("1/32000") << double(float(1.0 / 32000)) << "1/32000";
    // What a hostile file may state: no text, rather than a wrapped number.
    QTest::newRow("1/4294967295") << double(float(1.0 / 4294967295.0)) << "";
    QTest::newRow("smallest float") << double(std::numeric_limits<float>::denorm_min()) << "";
    QTest::newRow("4294967295 s") << double(4294967295.0f) << "";
    QTest::newRow("largest float") << double(std::numeric_limits<float>::max()) << "";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "";
    // Neither zero nor a negative time is a time a shutter can have.
    QTest::newRow("zero") << 0.0 << "";
    QTest::newRow("negative") << -0.008 << "";
}

void TestCameraFields::exposureTime()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(CameraFields::exposureTime(seconds), text);
}

// The field column picks which CameraFields function the test calls. Any field other than focal,
// aperture and iso goes to number() with the FocalLength setting.
void TestCameraFields::otherFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("focal 50") << "focal" << 50.0 << "50 mm";
    // double(4.5f) again mimics LibRaw's float. One decimal is kept, and a whole number such as 50
    // shows none.
    QTest::newRow("focal 4.5") << "focal" << double(4.5f) << "4.5 mm";
    QTest::newRow("focal 600") << "focal" << 600.0 << "600 mm";
    QTest::newRow("focal 4294967295") << "focal" << double(4294967295.0f) << "";
    // 2147483648 is one past the largest 32-bit int, so it is outside the range that is shown.
    QTest::newRow("focal 2147483648") << "focal" << 2147483648.0 << "";
    QTest::newRow("focal infinite") << "focal" << std::numeric_limits<double>::infinity() << "";
    QTest::newRow("focal not a number") << "focal" << std::numeric_limits<double>::quiet_NaN() << "";
    QTest::newRow("focal negative") << "focal" << -50.0 << "";
    // The text starts with the aperture prefix bytes and then the number, with 8.0 shown as "8".
    QTest::newRow("f/2.8") << "aperture" << double(2.8f) << "\xf0\x9d\x91\x93/2.8";
    QTest::newRow("f/8") << "aperture" << 8.0 << "\xf0\x9d\x91\x93/8";
    QTest::newRow("f/4294967295") << "aperture" << double(4294967295.0f) << "";
    QTest::newRow("ISO 400") << "iso" << 400.0 << "400";
    QTest::newRow("ISO 4294967295") << "iso" << double(4294967295.0f) << "";
    // The "lens" rows go to number() with Setting::FocalLength, which gives the bare number with
    // no unit.
    QTest::newRow("lens from 18.5") << "lens" << 18.5 << "18.5";
    QTest::newRow("lens to 4294967295") << "lens" << double(4294967295.0f) << "";
}

void TestCameraFields::otherFields()
{
    QFETCH(QString, field);
    QFETCH(double, value);
    QFETCH(QString, text);
    QString shown;
    // The dispatch must agree with the field names used in otherFields_data.
    if (field == "focal")
        shown = CameraFields::focalLength(value);
    else if (field == "aperture")
        shown = CameraFields::fNumber(value);
    else if (field == "iso")
        shown = CameraFields::number(CameraFields::Setting::Iso, value);
    else
        shown = CameraFields::number(CameraFields::Setting::FocalLength, value);
    QCOMPARE(shown, text);
}

QTEST_GUILESS_MAIN(TestCameraFields)
#include "tst_camerafields.moc"
