/*
 * Keeps the peer's drive list as a flat Qt list model and answers lookups by row and by path. A
 * listing handed to updateDrives from any thread is parked under the mutex and merged later on the
 * model's thread by processUpdatedDrivesQueue. That merge updates matching rows, inserts new ones
 * in drive-letter order and drops rows whose transaction id differs from the listing's. The text
 * helpers derive the display name, short name, type text and icon name from one VfsDrive, and data
 * serves them by column for widgets and by role for QML.
 */
#include "models/vfsdrivemodel.h"

#include "core/logger.h"
#include "models/ithemepixmapprovider.h"

#include <QIcon>
#include <QMutex>
#include <QMutexLocker>
#include <QPixmap>

namespace {

// "C:", "D:" ...: a lettered drive path.
bool isLettered(const QString& path)
{
    return path.size() >= 2 && path.at(1) == QLatin1Char(':');
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// True when path lies in the drive rooted at root: equal, or continuing
// after root with a new path component.
bool holdsPath(const QString& root, const QString& path)
{
    if (root.isEmpty() || !path.startsWith(root))
        return false;
    // The separator test keeps "/media/usb" from holding "/media/usb2", while a root ending in a
    // separator, such as "/" or "C:\", holds every path that starts with it.
    return path.size() == root.size() || isSeparator(root.back()) || isSeparator(path.at(root.size()));
}

} // namespace

// drives is changed here only by processUpdatedDrivesQueue, which updateDrives invokes queued on
// the model's thread, so it takes no lock; pending is the field written from other threads.
class VfsDriveModelPrivate
{
public:
    QMutex mutex; // guards pending
    std::vector<VfsDrive> drives;
    std::vector<VfsDrive> pending;
};

VfsDriveModel::VfsDriveModel(QObject* parent) : QAbstractListModel(parent), d(new VfsDriveModelPrivate)
{
}

VfsDriveModel::~VfsDriveModel() = default;

int VfsDriveModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(d->drives.size());
}

int VfsDriveModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Maps the type byte to the text served for column 3 and TypeRole; any code outside the four named
// types gives "unknown".
QString VfsDriveModel::typeText(quint8 type)
{
    switch (type) {
    case DiskType:
        return QStringLiteral("disk");
    case HotplugType:
        return QStringLiteral("hotplug");
    case SmbType:
        return QStringLiteral("smb");
    case ShareType:
        return QStringLiteral("share");
    default:
        return QStringLiteral("unknown");
    }
}

QString VfsDriveModel::plugTypeText(quint8 plugType)
{
    switch (plugType) {
    case 0:
        return QStringLiteral("general");
    case 1:
        return QStringLiteral("sata");
    case 2:
        return QStringLiteral("firewire");
    case 3:
        return QStringLiteral("usb");
    case 4:
        return QStringLiteral("usb3");
    case 5:
        return QStringLiteral("mmc");
    default:
        return QStringLiteral("unknown");
    }
}

QString VfsDriveModel::iconName(const VfsDrive& drive)
{
    // The SMB test comes before the hotplug test, so a hotplug drive of SMB type still gets the
    // SMB icon; everything else falls back to the disk icon.
    if (drive.type == SmbType || drive.plugType == 6)
        return QStringLiteral("icon/drive-smb.svg");
    if (drive.type == HotplugType)
        return QStringLiteral("icon/drive-hotplug.svg");
    return QStringLiteral("icon/drive-disk.svg");
}

// The first rule that fits picks the label. A bare lettered path ("C:") gets the SMB or local disk
// form. Otherwise a name of two or more characters without '/' is used as is, and the root "/" is
// "Main HD". A shorter plain name, even an empty one, comes back unchanged, and only a name
// containing '/' falls through to the size label.
QString VfsDriveModel::displayName(const VfsDrive& drive)
{
    const QString& name = drive.name;
    const QString& path = drive.path;
    if (path.size() == 2 && path.at(1) == QLatin1Char(':')) {
        if (drive.type == SmbType) {
            // "\\server\share" shows as "share (\\server) (Z:)".
            const QStringList parts = name.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
            if (parts.isEmpty())
                return path;
            return QStringLiteral("%1 (\\\\%2) (%3)").arg(parts.last(), parts.first(), path);
        }
        if (name.isEmpty()) {
            //% "Local Disk (%1)"
            return qtTrId("drive-local-disk").arg(path);
        }
        return QStringLiteral("%1 (%2)").arg(name, path);
    }
    const bool plainName = !name.contains(QLatin1Char('/'));
    if (name.size() > 1 && plainName)
        return name;
    if (path == QLatin1String("/")) {
        //% "Main HD"
        return qtTrId("drive-main-hd");
    }
    if (plainName)
        return name;
    // By its size in whole units of the largest that fits, rounded as the
    // drive list rounds the size it shows beside the name: a small one is no
    // volume of 0 GB, and one of 1.6 GB is no "1 GB Volume" of 2 GB.
    const quint64 megabytes = (drive.bytesTotal + 500000ull) / 1000000ull;
    if (megabytes >= 1000) {
        //% "%1 GB Volume"
        return qtTrId("drive-volume-gb").arg((drive.bytesTotal + 500000000ull) / 1000000000ull);
    }
    if (megabytes >= 1) {
        //% "%1 MB Volume"
        return qtTrId("drive-volume-mb").arg(megabytes);
    }
    //% "%1 kB Volume"
    return qtTrId("drive-volume-kb").arg((drive.bytesTotal + 500ull) / 1000ull);
}

// Uses the same rule order as displayName. A lettered drive shows only its letter ("C:" gives
// "C"). A name with '/' gives "HD" plus the row, so that label follows the drive's position in the
// list.
QString VfsDriveModel::shortName(const VfsDrive& drive, int row)
{
    const QString& name = drive.name;
    if (drive.path.size() == 2 && drive.path.at(1) == QLatin1Char(':'))
        return drive.path.left(1);
    const bool plainName = !name.contains(QLatin1Char('/'));
    if (name.size() > 1 && plainName)
        return name;
    if (drive.path == QLatin1String("/"))
        return QStringLiteral("HD");
    if (plainName)
        return name;
    return QStringLiteral("HD%1").arg(row);
}

namespace {

// Asks the theme provider for the icon at 16, 24, 32 and 48 pixels and keeps each size it
// delivers. With no provider, or with no pixmap at any size, the themed hard disk icon is used.
QIcon driveIcon(const VfsDrive& drive)
{
    QIcon icon;
    if (IThemePixmapProvider* provider = IThemePixmapProvider::instance()) {
        const QString id = VfsDriveModel::iconName(drive);
        for (int side : {16, 24, 32, 48}) {
            QSize size;
            const QPixmap pixmap = provider->requestPixmap(id, &size, QSize(side, side));
            if (!pixmap.isNull())
                icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
        }
    }
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("drive-harddisk"));
    return icon;
}

} // namespace

QVariant VfsDriveModel::data(const QModelIndex& index, int role) const
{
    // Rows outside the list and indexes with a parent give an empty value, since the row indexes
    // drives directly.
    if (!index.isValid() || index.parent().isValid() || index.row() < 0
        || index.row() >= int(d->drives.size()))
        return QVariant();
    const int row = index.row();
    const VfsDrive& drive = d->drives[size_t(row)];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return drive.name;
        case 1:
            return displayName(drive);
        case 2:
            return shortName(drive, row);
        case 3:
            return typeText(drive.type);
        case 4:
            return drive.path;
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        // Widgets see the icon only in the short-name column; IconRole serves it for any column.
        return index.column() == 2 ? QVariant(driveIcon(drive)) : QVariant();
    case NameRole:
        return drive.name;
    case DisplayNameRole:
        return displayName(drive);
    case ShortNameRole:
        return shortName(drive, row);
    case IconRole:
        return driveIcon(drive);
    case IconNameRole:
        return iconName(drive);
    case PathRole:
        return drive.path;
    case TypeRole:
        return typeText(drive.type);
    case PlugTypeRole:
        return plugTypeText(drive.plugType);
    case BytesAvailableRole:
        return QVariant::fromValue<quint64>(drive.bytesAvailable);
    case BytesTotalRole:
        return QVariant::fromValue<quint64>(drive.bytesTotal);
    default: // the state byte is kept, not shown
        return QVariant();
    }
}

QHash<int, QByteArray> VfsDriveModel::roleNames() const
{
    return {
        {NameRole, "vfsDriveName"},
        {DisplayNameRole, "vfsDriveDisplayName"},
        {ShortNameRole, "vfsDriveShortName"},
        {IconRole, "vfsDriveIcon"},
        {IconNameRole, "vfsDriveIconName"},
        {PathRole, "vfsDrivePath"},
        {TypeRole, "vfsDriveType"},
        {PlugTypeRole, "vfsDrivePlugType"},
        {StateRole, "vfsDriveState"},
        {BytesAvailableRole, "vfsDriveBytesAvailable"},
        {BytesTotalRole, "vfsDriveBytesTotal"},
    };
}

QString VfsDriveModel::getPathForRow(int row) const
{
    return row >= 0 && row < int(d->drives.size()) ? d->drives[size_t(row)].path : QString();
}

// Matches the path exactly, the first row wins, and the index is always in column 0; driveForPath
// finds the drive that holds a deeper path.
QModelIndex VfsDriveModel::indexForPath(const QString& path) const
{
    for (size_t row = 0; row < d->drives.size(); ++row) {
        if (d->drives[row].path == path)
            return index(int(row), 0);
    }
    return QModelIndex();
}

// The longest matching root wins. With drives "/" and "/media/usb", the path "/media/usb/a" is
// held by both and resolves to "/media/usb". With no holder, a default VfsDrive comes back.
VfsDrive VfsDriveModel::driveForPath(const QString& path) const
{
    const VfsDrive* best = nullptr;
    for (const VfsDrive& drive : d->drives) {
        if (holdsPath(drive.path, path) && (!best || drive.path.size() > best->path.size()))
            best = &drive;
    }
    return best ? *best : VfsDrive();
}

VfsDrive VfsDriveModel::drive(int row) const
{
    return row >= 0 && row < int(d->drives.size()) ? d->drives[size_t(row)] : VfsDrive();
}

// May be called from any thread. A newer listing replaces one not yet merged. Each call queues a
// merge, and a merge that finds pending already taken returns at once, so two quick calls merge
// only the second listing, once.
void VfsDriveModel::updateDrives(const std::vector<VfsDrive>& drives)
{
    QMutexLocker lock(&d->mutex);
    d->pending = drives;
    QMetaObject::invokeMethod(this, "processUpdatedDrivesQueue", Qt::QueuedConnection);
}

void VfsDriveModel::processUpdatedDrivesQueue()
{
    // The listing is taken out under the lock and merged without it: the
    // merge emits model signals, and their slots may hand over the next
    // listing.
    std::vector<VfsDrive> pending;
    {
        QMutexLocker lock(&d->mutex);
        pending.swap(d->pending);
    }
    if (pending.empty())
        return; // an empty listing never removes a drive

    std::vector<VfsDrive>& drives = d->drives;
    for (const VfsDrive& p : pending) {
        // Shares never become rows here. An existing row with a share's path gets no new id, so
        // the sweep below drops it.
        if (p.type == ShareType)
            continue;
        const bool lettered = isLettered(p.path);
        int match = -1;
        int insertAt = -1;
        for (size_t row = 0; row < drives.size(); ++row) {
            const VfsDrive& r = drives[row];
            if (r.path == p.path) {
                match = int(row);
                break;
            }
            // Lettered drives go before the first lettered row with a
            // greater letter.
            if (insertAt < 0 && lettered && isLettered(r.path) && r.path.at(0) > p.path.at(0))
                insertAt = int(row);
        }
        if (match >= 0) {
            VfsDrive& m = drives[size_t(match)];
            // The id is taken first, so the row survives the sweep below even when nothing else
            // changed, and the comparison sees the same id on both sides.
            m.trId = p.trId;
            if (m != p) {
                Logger::log(Logger::VMDL, "update drive %s in model", qUtf8Printable(p.path));
                m = p;
                emit dataChanged(index(match, 0), index(match, ColumnCount - 1), {});
            }
            continue;
        }
        int row;
        // The root "/" always goes first, even with no reported capacity. Other new drives need a
        // nonzero size: lettered ones go before the next higher letter, all others at the end.
        if (p.path == QLatin1String("/"))
            row = 0;
        else if (p.bytesTotal != 0)
            row = insertAt >= 0 ? insertAt : int(drives.size());
        else
            continue; // no capacity: nothing to show
        Logger::log(Logger::VMDL, "add drive name: %s, path: %s to model index = %d",
                    qUtf8Printable(p.name), qUtf8Printable(p.path), row);
        beginInsertRows(QModelIndex(), row, row);
        drives.insert(drives.begin() + row, p);
        endInsertRows();
    }

    // Every drive of one listing carries its transaction id; rows with
    // another one were not in this listing.
    const quint16 tag = pending.front().trId;
    // The index advances only past kept rows, since erase shifts the next row into the current
    // place.
    for (size_t row = 0; row < drives.size();) {
        if (drives[row].trId == tag) {
            ++row;
            continue;
        }
        Logger::log(Logger::VMDL, "remove drive name: %s, path: %s to model index = %d",
                    qUtf8Printable(drives[row].name), qUtf8Printable(drives[row].path), int(row));
        beginRemoveRows(QModelIndex(), int(row), int(row));
        drives.erase(drives.begin() + long(row));
        endRemoveRows();
    }
}
