/*
 * Gives a drive's total size as text, and compares two drives by type, plug type, state, name,
 * path and both byte counts.
 */
#include "vfs/client/vfsdrive.h"

#include "core/datasize.h"

QString VfsDrive::formattedSize() const
{
    return dataSizeText(bytesTotal, 0);
}

bool VfsDrive::operator==(const VfsDrive& other) const
{
    return type == other.type && plugType == other.plugType && state == other.state
        && name == other.name && path == other.path && bytesAvailable == other.bytesAvailable
        && bytesTotal == other.bytesTotal;
}
