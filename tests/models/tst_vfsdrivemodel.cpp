/*
 * Tests VfsDriveModel, a Qt item model of drives. It covers how a new listing of VfsDrive entries
 * is merged into the shown rows, which row signals that merge emits and in what order, the
 * display, short and icon names derived for each drive, the roles and columns exposed, theme icon
 * lookup, and finding the drive that holds a path. Helpers in the anonymous namespace build drives
 * with default capacity, tag listings with a transaction id and record row signals as short
 * strings. The tests flush posted MetaCall events on the model or wait with QTRY before checking
 * rows, because updateDrives alone does not make the new rows visible.
 */
#include "models/ithemepixmapprovider.h"
#include "models/vfsdrivemodel.h"
#include "support/idtranslator.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {

// Builds a drive whose free space is always half its total. The defaults give a
// 500,000,000,000-byte disk with plug type 0.
VfsDrive drive(const QString& path, const QString& name, quint64 total = 500000000000ull,
               quint8 type = VfsDriveModel::DiskType, quint8 plugType = 0)
{
    VfsDrive d;
    d.path = path;
    d.name = name;
    d.bytesTotal = total;
    d.bytesAvailable = total / 2;
    d.type = type;
    d.plugType = plugType;
    return d;
}

// Sets the same transaction id on every drive of the listing. The list is taken by value, so the
// caller's list is left unchanged.
QList<VfsDrive> tagged(QList<VfsDrive> drives, quint16 trId)
{
    for (VfsDrive& d : drives)
        d.trId = trId;
    return drives;
}

// Collects row paths in row order, so that row order can be compared against a single list.
QStringList paths(const VfsDriveModel& model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.getPathForRow(row);
    return out;
}

// "ins 0", "rem 2", "chg 1 0-5": the model's row signals in order.
struct SignalLog
{
    // Each connection uses context as its receiver, so the connections are cut when the log is
    // destroyed, before the lambdas could use a dangling this. Inserted and removed ranges become
    // one entry per row. A change records its first row and column span, with " roles" added when
    // specific roles were named.
    explicit SignalLog(VfsDriveModel* model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &context,
                         [this](const QModelIndex&, int first, int last) {
                             for (int row = first; row <= last; ++row)
                                 events << QStringLiteral("ins %1").arg(row);
                         });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &context,
                         [this](const QModelIndex&, int first, int last) {
                             for (int row = first; row <= last; ++row)
                                 events << QStringLiteral("rem %1").arg(row);
                         });
        QObject::connect(model, &QAbstractItemModel::dataChanged, &context,
                         [this](const QModelIndex& from, const QModelIndex& to, const QVector<int>& roles) {
                             events << QStringLiteral("chg %1 %2-%3%4")
                                           .arg(from.row())
                                           .arg(from.column())
                                           .arg(to.column())
                                           .arg(roles.isEmpty() ? QString() : QStringLiteral(" roles"));
                         });
    }
    // Receiver object whose lifetime bounds all three connections.
    QObject context;
    QStringList events;
};

// updateDrives takes a std::vector, so the QList is copied into one. Sending the posted MetaCall
// events then runs the queued merge on this thread before the caller checks rows.
void merge(VfsDriveModel& model, const QList<VfsDrive>& drives)
{
    model.updateDrives(std::vector<VfsDrive>(drives.begin(), drives.end()));
    QCoreApplication::sendPostedEvents(&model, QEvent::MetaCall);
}

class FakeTheme : public IThemePixmapProvider
{
public:
    // Passes itself to install on construction and nullptr on destruction; the icon test checks
    // that instance() is null once the object is gone.
    FakeTheme() { install(this); }
    ~FakeTheme() override { install(nullptr); }
    // Logs every requested id. While known is true, it returns a red pixmap of exactly the
    // requested size and reports that size through the out parameter; otherwise it returns a null
    // pixmap.
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requested) override
    {
        ids << id;
        if (!known)
            return QPixmap();
        QPixmap pixmap(requested);
        pixmap.fill(Qt::red);
        if (size)
            *size = pixmap.size();
        return pixmap;
    }
    QPixmap platformFilePixmap(const QString&, int, bool) override { return QPixmap(); }

    bool known = true;
    QStringList ids;
};

} // namespace

class TestVfsDriveModel : public QObject
{
    Q_OBJECT
private slots:
    void merge_data();
    void merge();
    void newestListingWins();
    void listingFromAnotherThread();
    void slotsMayHandOverDuringTheMerge();
    void texts_data();
    void texts();
    void volumeNamedBySize_data();
    void volumeNamedBySize();
    void rolesAndColumns();
    void icon();
    void driveForPath_data();
    void driveForPath();
};

void TestVfsDriveModel::merge_data()
{
    QTest::addColumn<QList<VfsDrive>>("shown");
    QTest::addColumn<QList<VfsDrive>>("listing");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("events");

    // usb is a hotplug drive with plug type 3. Each copy below differs from it in one field, to
    // show that free space, name and state each count as a change on their own.
    const VfsDrive root = drive("/", "root");
    const VfsDrive usb = drive("/media/usb", "USB", 64000000000ull, VfsDriveModel::HotplugType, 3);
    const VfsDrive data = drive("/data", "Data");
    VfsDrive usbFuller = usb;
    usbFuller.bytesAvailable -= 1000;
    VfsDrive usbRenamed = usb;
    usbRenamed.name = "Stick";
    VfsDrive usbState = usb;
    usbState.state = 1;

    QTest::newRow("equal listing changes nothing")
        << QList<VfsDrive>{root, usb} << QList<VfsDrive>{root, usb} << QStringList{"/", "/media/usb"}
        << QStringList{};
    // An empty listing is ignored rather than read as every drive being gone.
    QTest::newRow("empty listing removes nothing")
        << QList<VfsDrive>{root, usb} << QList<VfsDrive>{} << QStringList{"/", "/media/usb"} << QStringList{};
    QTest::newRow("missing drive removed")
        << QList<VfsDrive>{root, usb, data} << QList<VfsDrive>{root, data} << QStringList{"/", "/data"}
        << QStringList{"rem 1"};
    // A changed drive keeps its row and reports a single dataChanged over columns 0 to 5, with no
    // role list.
    QTest::newRow("free space changed")
        << QList<VfsDrive>{root, usb} << QList<VfsDrive>{root, usbFuller} << QStringList{"/", "/media/usb"}
        << QStringList{"chg 1 0-5"};
    QTest::newRow("name changed")
        << QList<VfsDrive>{root, usb} << QList<VfsDrive>{root, usbRenamed} << QStringList{"/", "/media/usb"}
        << QStringList{"chg 1 0-5"};
    QTest::newRow("state changed")
        << QList<VfsDrive>{root, usb} << QList<VfsDrive>{root, usbState} << QStringList{"/", "/media/usb"}
        << QStringList{"chg 1 0-5"};
    // A root with zero capacity is still listed and is placed first, so inserting it at row 0
    // pushes /data to row 1.
    QTest::newRow("root without capacity first")
        << QList<VfsDrive>{data} << QList<VfsDrive>{data, drive("/", "", 0)} << QStringList{"/", "/data"}
        << QStringList{"ins 0"};
    // Drives other than the root with zero capacity are left out.
    QTest::newRow("other drive without capacity skipped")
        << QList<VfsDrive>{root} << QList<VfsDrive>{root, drive("/media/empty", "Empty", 0)}
        << QStringList{"/"} << QStringList{};
    // Share-type drives never become rows, wherever they appear in the listing.
    QTest::newRow("shares never rows")
        << QList<VfsDrive>{root} << QList<VfsDrive>{drive("/srv/share", "Share", 1000, VfsDriveModel::ShareType), root}
        << QStringList{"/"} << QStringList{};
    // Letter drives stay sorted, and each insert is reported at its row as the rows stand at that
    // moment: with C:, E: shown, D: goes in at 1, then F: at 3 after E:, then A: at 0.
    QTest::newRow("letter order")
        << QList<VfsDrive>{drive("C:", ""), drive("E:", "")}
        << QList<VfsDrive>{drive("C:", ""), drive("E:", ""), drive("D:", ""), drive("F:", ""), drive("A:", "")}
        << QStringList{"A:", "C:", "D:", "E:", "F:"} << QStringList{"ins 1", "ins 3", "ins 0"};
    // Letter drives sort after the other drives, so C: lands at row 1, after / and before D:.
    QTest::newRow("letters after other drives")
        << QList<VfsDrive>{root, drive("D:", "")} << QList<VfsDrive>{root, drive("D:", ""), drive("C:", "")}
        << QStringList{"/", "C:", "D:"} << QStringList{"ins 1"};
    // New drives are inserted before missing ones are removed: /data goes in at row 2 behind usb,
    // then usb leaves row 1.
    QTest::newRow("new and missing at once")
        << QList<VfsDrive>{root, usb} << QList<VfsDrive>{root, data} << QStringList{"/", "/data"}
        << QStringList{"ins 2", "rem 1"};
}

// The shown drives come from an earlier listing (transaction 1), the new
// listing is transaction 2.
void TestVfsDriveModel::merge()
{
    QFETCH(QList<VfsDrive>, shown);
    QFETCH(QList<VfsDrive>, listing);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, events);

    VfsDriveModel model;
    ::merge(model, tagged(shown, 1));
    QCOMPARE(model.rowCount(), shown.size());
    SignalLog log(&model);
    ::merge(model, tagged(listing, 2));
    QCOMPARE(paths(model), rows);
    QCOMPARE(log.events, events);
}

void TestVfsDriveModel::newestListingWins()
{
    VfsDriveModel model;
    // Two listings are handed over back to back: the first with no transaction id set, the second
    // tagged 7. Only the second listing's drive must end up shown.
    model.updateDrives({drive("/", "root")});
    VfsDrive usb = drive("/media/usb", "USB");
    usb.trId = 7;
    model.updateDrives({usb});
    QTRY_COMPARE(model.rowCount(), 1);
    QCOMPARE(model.getPathForRow(0), QStringLiteral("/media/usb"));
    // The queued calls of both hand-overs have run; the second found nothing.
    QCoreApplication::sendPostedEvents(&model, QEvent::MetaCall);
    QCOMPARE(model.rowCount(), 1);
}

void TestVfsDriveModel::listingFromAnotherThread()
{
    VfsDriveModel model;
    // updateDrives is called from a worker thread. The rows appear only after the model's thread
    // runs the merge, and QTRY waits for that by spinning the event loop.
    QThread* thread = QThread::create([&model] { model.updateDrives({drive("/", "root"), drive("/data", "Data")}); });
    thread->start();
    QVERIFY(thread->wait(10000));
    delete thread;
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 2, 10000);
}

// A view's slot may hand over the next listing while the model merges; the
// merge runs without its lock, so that does not block.
void TestVfsDriveModel::slotsMayHandOverDuringTheMerge()
{
    VfsDriveModel model;
    bool handedOver = false;
    QObject context;
    // On the first insert, the slot calls updateDrives again from inside the merge. The flag stops
    // the slot from handing over again when the second listing's rows are inserted.
    connect(&model, &QAbstractItemModel::rowsInserted, &context, [&] {
        if (handedOver)
            return;
        handedOver = true;
        VfsDrive data = drive("/data", "Data");
        data.trId = 2;
        model.updateDrives({data});
    });
    VfsDrive root = drive("/", "root");
    root.trId = 1;
    model.updateDrives({root});
    QTRY_VERIFY(handedOver);
    // The second listing, tagged 2, replaces the first: root goes and only /data remains.
    QTRY_COMPARE(paths(model), QStringList{"/data"});
}

void TestVfsDriveModel::texts_data()
{
    QTest::addColumn<VfsDrive>("drive");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("shortName");
    QTest::addColumn<QString>("iconName");

    const QString disk = QStringLiteral("icon/drive-disk.svg");
    // An SMB name of server and share is shown as the share, then the server in parentheses, then
    // the letter. The short name is the letter without its colon.
    QTest::newRow("SMB share on a letter")
        << drive("Z:", "\\\\server\\share", 1000, VfsDriveModel::SmbType) << 0 << "share (\\\\server) (Z:)" << "Z"
        << "icon/drive-smb.svg";
    // With only the leading backslashes there is nothing to show, so the letter alone is the
    // display name.
    QTest::newRow("SMB without name parts")
        << drive("Z:", "\\\\", 1000, VfsDriveModel::SmbType) << 0 << "Z:" << "Z" << "icon/drive-smb.svg";
    QTest::newRow("unnamed local letter") << drive("C:", "") << 0 << qtTrId("drive-local-disk").arg("C:") << "C"
                                          << disk;
    QTest::newRow("named local letter") << drive("D:", "Backup") << 1 << "Backup (D:)" << "D" << disk;
    QTest::newRow("named volume") << drive("/data", "Data") << 1 << "Data" << "Data" << disk;
    // The root is called the main disk whether its name is empty or only a device path, and its
    // short name is HD.
    QTest::newRow("unnamed root") << drive("/", "") << 0 << qtTrId("drive-main-hd") << "HD" << disk;
    QTest::newRow("root named by its device") << drive("/", "/dev/sda1") << 0 << qtTrId("drive-main-hd") << "HD"
                                              << disk;
    QTest::newRow("one-letter name") << drive("/mnt/x", "x") << 2 << "x" << "x" << disk;
    // row only affects short names that fall back to a numbered HD: a drive named by its device at
    // row 3 gives HD3. Its display name gives its size in whole GB, 64 here.
    QTest::newRow("named by its device")
        << drive("/mnt/b", "/dev/sdb1", 64000000000ull) << 3 << qtTrId("drive-volume-gb").arg(64) << "HD3" << disk;
    QTest::newRow("hotplug") << drive("/media/usb", "USB", 1000, VfsDriveModel::HotplugType, 3) << 0 << "USB"
                             << "USB" << "icon/drive-hotplug.svg";
    // A disk with plug type 6 gets the SMB icon even though its type is DiskType.
    QTest::newRow("network mount") << drive("/mnt/nas", "NAS", 1000, VfsDriveModel::DiskType, 6) << 0 << "NAS"
                                   << "NAS" << "icon/drive-smb.svg";
}

void TestVfsDriveModel::texts()
{
    QFETCH(VfsDrive, drive);
    QFETCH(int, row);
    QFETCH(QString, displayName);
    QFETCH(QString, shortName);
    QFETCH(QString, iconName);
    QCOMPARE(VfsDriveModel::displayName(drive), displayName);
    QCOMPARE(VfsDriveModel::shortName(drive, row), shortName);
    QCOMPARE(VfsDriveModel::iconName(drive), iconName);
}

// A volume known only by its device is named by its size, in the words the
// user reads: a small one in the largest unit that fits, never "0 GB".
void TestVfsDriveModel::volumeNamedBySize_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("displayName");

    QTest::newRow("395 MB") << "en" << quint64(395000000) << "395 MB Volume";
    QTest::newRow("249 MB") << "en" << quint64(249000000) << "249 MB Volume";
    // 999.4 MB rounds down to 999 MB, but 999,999,999 bytes would round to 1000 MB, so it moves up
    // to 1 GB.
    QTest::newRow("999.4 MB") << "en" << quint64(999400000) << "999 MB Volume";
    QTest::newRow("just under 1 GB") << "en" << quint64(999999999) << "1 GB Volume";
    QTest::newRow("1.4 GB") << "en" << quint64(1400000000) << "1 GB Volume";
    QTest::newRow("1.6 GB") << "en" << quint64(1600000000) << "2 GB Volume";
    QTest::newRow("1 GB") << "en" << quint64(1000000000) << "1 GB Volume";
    QTest::newRow("64 GB") << "en" << quint64(64000000000ull) << "64 GB Volume";
    QTest::newRow("412 kB") << "en" << quint64(412300) << "412 kB Volume";
    // 412,300 and 499,600 bytes stay in kB, but 512,300 bytes is already shown as 1 MB.
    QTest::newRow("512 kB, as the list rounds it") << "en" << quint64(512300) << "1 MB Volume";
    QTest::newRow("499.6 kB") << "en" << quint64(499600) << "500 kB Volume";
    // German uses a hyphenated compound, so the translation shapes the whole phrase, not just the
    // unit.
    QTest::newRow("395 MB, German") << "de" << quint64(395000000) << "395-MB-Volume";
    QTest::newRow("64 GB, German") << "de" << quint64(64000000000ull) << "64-GB-Volume";
}

void TestVfsDriveModel::volumeNamedBySize()
{
    QFETCH(QString, language);
    QFETCH(quint64, bytes);
    QFETCH(QString, displayName);
    IdTranslator texts;
    // Texts are loaded from the language's .ts file. The translator is removed before the
    // comparison, so a failing QCOMPARE cannot leave it installed for later tests.
    QVERIFY(texts.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_") + language + QStringLiteral(".ts")));
    QCoreApplication::installTranslator(&texts);
    const QString shown = VfsDriveModel::displayName(drive("/mnt/v", "/dev/loop3", bytes));
    QCoreApplication::removeTranslator(&texts);
    QCOMPARE(shown, displayName);
}

void TestVfsDriveModel::rolesAndColumns()
{
    VfsDriveModel model;
    VfsDrive usb = drive("/media/usb", "USB", 64000000000ull, VfsDriveModel::HotplugType, 4);
    usb.state = 5;
    ::merge(model, {drive("/", ""), usb});
    QCOMPARE(model.columnCount(), 6);

    const QHash<int, QByteArray> names = model.roleNames();
    // There are eleven custom roles, numbered from Qt::UserRole + 1 (257): the name is 257, the
    // path 262 and the total bytes 267.
    QCOMPARE(names.size(), 11);
    QCOMPARE(names.value(257), QByteArray("vfsDriveName"));
    QCOMPARE(names.value(262), QByteArray("vfsDrivePath"));
    QCOMPARE(names.value(267), QByteArray("vfsDriveBytesTotal"));

    const QModelIndex i = model.index(1, 0);
    QCOMPARE(i.data(VfsDriveModel::NameRole).toString(), QStringLiteral("USB"));
    QCOMPARE(i.data(VfsDriveModel::DisplayNameRole).toString(), QStringLiteral("USB"));
    QCOMPARE(i.data(VfsDriveModel::ShortNameRole).toString(), QStringLiteral("USB"));
    QCOMPARE(i.data(VfsDriveModel::IconNameRole).toString(), QStringLiteral("icon/drive-hotplug.svg"));
    QCOMPARE(i.data(VfsDriveModel::PathRole).toString(), QStringLiteral("/media/usb"));
    QCOMPARE(i.data(VfsDriveModel::TypeRole).toString(), QStringLiteral("hotplug"));
    QCOMPARE(i.data(VfsDriveModel::PlugTypeRole).toString(), QStringLiteral("usb3"));
    // A state of 5 gives no StateRole value.
    QVERIFY(!i.data(VfsDriveModel::StateRole).isValid());
    // Available bytes are half the total, as drive() sets them.
    QCOMPARE(i.data(VfsDriveModel::BytesAvailableRole).toULongLong(), 32000000000ull);
    QCOMPARE(i.data(VfsDriveModel::BytesTotalRole).toULongLong(), 64000000000ull);

    // Under the display role, columns 0 to 4 of the usb row give its name texts, its type text and
    // its path. Column 5 gives nothing, and column 2 of the root row holds its short name HD.
    const QStringList display{"USB", "USB", "USB", "hotplug", "/media/usb"};
    for (int column = 0; column < 5; ++column)
        QCOMPARE(model.index(1, column).data().toString(), display.at(column));
    QVERIFY(!model.index(1, 5).data().isValid());
    QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("HD"));
    // The root row gives neither a decoration nor a tooltip here.
    QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());
    QVERIFY(!model.index(0, 0).data(Qt::ToolTipRole).isValid());
    // A row past the end gives invalid data and an empty path rather than failing.
    QVERIFY(!model.data(model.index(2, 0), VfsDriveModel::NameRole).isValid());
    QCOMPARE(model.getPathForRow(5), QString());
    // indexForPath needs the exact drive path: neither a parent folder nor a path inside the drive
    // matches.
    QCOMPARE(model.indexForPath("/media/usb"), model.index(1, 0));
    QVERIFY(!model.indexForPath("/media").isValid());
    QVERIFY(!model.indexForPath("/media/usb/x").isValid());

    // Only plug types 0 to 5 have names.
    const QStringList plugNames{"general", "sata", "firewire", "usb", "usb3", "mmc", "unknown", "unknown"};
    for (int plug = 0; plug < plugNames.size(); ++plug)
        QCOMPARE(VfsDriveModel::plugTypeText(quint8(plug)), plugNames.at(plug));
    const QStringList typeNames{"disk", "hotplug", "smb", "share", "unknown"};
    // Type 4 is past the named types and reads as unknown.
    for (int type = 0; type < typeNames.size(); ++type)
        QCOMPARE(VfsDriveModel::typeText(quint8(type)), typeNames.at(type));
}

void TestVfsDriveModel::icon()
{
    VfsDriveModel model;
    ::merge(model, {drive("Z:", "\\\\nas\\media", 1000, VfsDriveModel::SmbType)});
    // The icon is built from four pixmap requests for the SMB icon id, one each at 16, 24, 32 and
    // 48 pixels.
    const QModelIndex i = model.index(0, 2);
    {
        FakeTheme theme;
        const QIcon icon = i.data(VfsDriveModel::IconRole).value<QIcon>();
        const QString smb = QStringLiteral("icon/drive-smb.svg");
        QCOMPARE(theme.ids, (QStringList{smb, smb, smb, smb}));
        QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}}));
        // DecorationRole gives the same icon as IconRole.
        QCOMPARE(i.data(Qt::DecorationRole).value<QIcon>().availableSizes(), icon.availableSizes());
        // When the provider returns no pixmap, the model falls back to the drive-harddisk theme
        // icon.
        theme.known = false;
        QCOMPARE(i.data(VfsDriveModel::IconRole).value<QIcon>().name(), QIcon::fromTheme("drive-harddisk").name());
    }
    QVERIFY(!IThemePixmapProvider::instance());
    // The same fallback is used once no provider is installed at all.
    QCOMPARE(i.data(VfsDriveModel::IconRole).value<QIcon>().name(), QIcon::fromTheme("drive-harddisk").name());
}

void TestVfsDriveModel::driveForPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("drive");
    QTest::newRow("file on the root") << "/home/user/a" << "/";
    QTest::newRow("the root") << "/" << "/";
    QTest::newRow("drive root") << "/media/usb" << "/media/usb";
    QTest::newRow("file on a drive below the root") << "/media/usb/a.txt" << "/media/usb";
    // A drive contains only paths that continue after a separator, so /media/usb2 belongs to the
    // root.
    QTest::newRow("name that only starts like a drive") << "/media/usb2/a.txt" << "/";
    // With nested drives, the deepest one that matches wins.
    QTest::newRow("drive inside a drive") << "/media/usb/inner/f" << "/media/usb/inner";
    QTest::newRow("name that only starts like the inner drive") << "/media/usb/inner2" << "/media/usb";
    // A letter drive holds paths that start with its letter and colon, and the match is
    // case-sensitive. A path under no drive, whether relative, empty or on another letter, gives
    // an empty drive.
    QTest::newRow("lettered") << "C:\\Users\\a" << "C:";
    QTest::newRow("lettered root") << "C:" << "C:";
    QTest::newRow("other letter") << "D:\\x" << "";
    QTest::newRow("relative") << "media/usb" << "";
    QTest::newRow("case differs") << "c:\\x" << "";
    QTest::newRow("empty") << "" << "";
}

void TestVfsDriveModel::driveForPath()
{
    QFETCH(QString, path);
    QFETCH(QString, drive);
    VfsDriveModel model;
    ::merge(model, {::drive("/media/usb/inner", "Inner"), ::drive("/", "root"), ::drive("/media/usb", "USB"),
                    ::drive("C:", "")});
    QCOMPARE(model.rowCount(), 4);
    const VfsDrive found = model.driveForPath(path);
    QCOMPARE(found.path, drive);
    // With no match, the returned drive equals a default-constructed VfsDrive.
    if (drive.isEmpty())
        QVERIFY(found == VfsDrive());
}

QTEST_MAIN(TestVfsDriveModel)
#include "tst_vfsdrivemodel.moc"
