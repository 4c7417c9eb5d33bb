// The scan for embedded JPEG streams read from a file by chunks: streams
// are found across chunk boundaries, no read asks for more than a chunk, and
// no more than the scan limit of a file is read, however large it is (the
// files here are sparse: their size costs no disk).
#include "imaging/jpegscan.h"
#include "imagingtestutil.h"
#include "support/hostilejpeg.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace imagingtest;

namespace {

// A file read through here tells the largest read asked for and the bytes
// read in all.
class CountingDevice : public QIODevice
{
public:
    explicit CountingDevice(const QString& path) : m_file(path) {}

    bool open(OpenMode mode) override
    {
        // Unbuffered: every read reaches readData() as it was asked.
        return m_file.open(QIODevice::ReadOnly) && QIODevice::open(mode | QIODevice::Unbuffered);
    }
    qint64 size() const override { return m_file.size(); }

    qint64 largestRead = 0;
    qint64 total = 0;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        largestRead = std::max(largestRead, maxSize);
        const qint64 got = m_file.read(data, maxSize);
        total += std::max<qint64>(got, 0);
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile m_file;
};

using Pieces = QList<QPair<qint64, QByteArray>>;

// A sparse file of the given size with the pieces written at their offsets.
bool writeSparse(const QString& path, qint64 size, const Pieces& pieces)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return false;
    for (const auto& piece : pieces) {
        if (!file.seek(piece.first) || file.write(piece.second) != piece.second.size())
            return false;
    }
    return true;
}

} // namespace

class TestJpegScan : public QObject
{
    Q_OBJECT
private slots:
    void chunkedScan_data();
    void chunkedScan();
    void decodedWithinBudget_data();
    void decodedWithinBudget();
};

void TestJpegScan::chunkedScan_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<bool>("firstOnly");
    QTest::addColumn<int>("found");
    const QByteArray jpeg = jpegBytes(twoColours(64, 48));
    const qint64 chunk = JpegScan::ChunkBytes;
    const QByteArray lone("\xFF\xD8\xFF\x00", 4); // a start with no end in reach
    QTest::newRow("across a chunk boundary") << 3 * chunk << Pieces{{chunk - 5, jpeg}} << false << 1;
    QTest::newRow("two, chunks apart") << 6 * chunk << Pieces{{0, jpeg}, {3 * chunk + 7, jpeg}} << false << 2;
    QTest::newRow("first only") << 6 * chunk << Pieces{{0, jpeg}, {3 * chunk + 7, jpeg}} << true << 1;
    QTest::newRow("beyond the scan limit") << qint64(JpegScan::MaxScanBytes) + 4 * chunk
                                           << Pieces{{qint64(JpegScan::MaxScanBytes) + chunk, jpeg}} << false << 0;
    QTest::newRow("after an overlong stream")
        << qint64(JpegScan::MaxStreamBytes) + 4 * chunk
        << Pieces{{0, lone}, {qint64(JpegScan::MaxStreamBytes) + 2 * chunk, jpeg}} << false << 1;
    QTest::newRow("nothing in two gigabytes less a little") << qint64(2000) * 1000 * 1000 << Pieces{} << false << 0;
}

void TestJpegScan::chunkedScan()
{
    QFETCH(qint64, size);
    QFETCH(Pieces, pieces);
    QFETCH(bool, firstOnly);
    QFETCH(int, found);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("photo.NEF"));
    QVERIFY(writeSparse(path, size, pieces));
    CountingDevice device(path);
    QVERIFY(device.open(QIODevice::ReadOnly));
    const std::vector<QImage> images = JpegScan::images(&device, firstOnly);
    QCOMPARE(int(images.size()), found);
    for (const QImage& image : images)
        QCOMPARE(image.size(), QSize(64, 48));
    QVERIFY2(device.largestRead <= JpegScan::ChunkBytes, qPrintable(QString::number(device.largestRead)));
    QVERIFY2(device.total <= JpegScan::MaxScanBytes, qPrintable(QString::number(device.total)));
}

void TestJpegScan::decodedWithinBudget_data()
{
    QTest::addColumn<QList<QSize>>("streams"); // declared sizes, in file order
    QTest::addColumn<QSize>("bound");
    QTest::addColumn<QList<QSize>>("kept");
    QTest::addColumn<int>("decoded");
    const QSize huge(7000, 7000);
    const QList<QSize> six{QSize(10, 10), QSize(80, 60), QSize(20, 20), QSize(60, 40), QSize(40, 30), QSize(30, 20)};
    QTest::newRow("the largest four kept, in file order")
        << six << QSize() << QList<QSize>{QSize(80, 60), QSize(60, 40), QSize(40, 30), QSize(30, 20)} << 6;
    QTest::newRow("no more than the budget") << QList<QSize>{huge, huge, huge, QSize(40, 30)} << QSize()
                                             << QList<QSize>{huge, QSize(40, 30)} << 2;
    QTest::newRow("decoded at the bound") << QList<QSize>{huge, huge, huge, QSize(40, 30)} << QSize(256, 256)
                                          << QList<QSize>{QSize(256, 256), QSize(256, 256), QSize(256, 256), QSize(40, 30)}
                                          << 4;
    QTest::newRow("wide, at the bound") << QList<QSize>{QSize(20000, 100)} << QSize(256, 256)
                                        << QList<QSize>{QSize(256, 1)} << 1;
}

// The streams of one file are decoded within one budget: at no more than
// the bound, the decoder's output within JpegScan::MaxPixels in all, and no
// more than a few images held.
void TestJpegScan::decodedWithinBudget()
{
    QFETCH(QList<QSize>, streams);
    QFETCH(QSize, bound);
    QFETCH(QList<QSize>, kept);
    QFETCH(int, decoded);
    QList<QByteArray> bytes;
    for (const QSize& size : streams)
        bytes << (size.width() * size.height() < 100000 ? jpegBytes(twoColours(size.width(), size.height()))
                                                        : hostilejpeg::declaring(size));
    QByteArray file = hostilejpeg::streamsFile(bytes);
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    JpegScan::Wanted wanted;
    wanted.bound = bound;
    JpegScan::Tally tally;
    const std::vector<QImage> images = JpegScan::images(&buffer, wanted, &tally);
    QCOMPARE(int(images.size()), kept.size());
    for (int i = 0; i < kept.size(); ++i)
        QCOMPARE(images[size_t(i)].size(), kept[i]);
    QCOMPARE(tally.streams, streams.size());
    QCOMPARE(tally.decoded, decoded);
    QVERIFY2(tally.decodedPixels <= JpegScan::MaxPixels, qPrintable(QString::number(tally.decodedPixels)));
    QVERIFY(tally.mostHeld <= JpegScan::MaxImages + 1);
}

QTEST_MAIN(TestJpegScan)
#include "tst_jpegscan.moc"
