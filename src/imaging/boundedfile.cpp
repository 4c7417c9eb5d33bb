#include "imaging/boundedfile.h"

#include <algorithm>

#include <unistd.h>

BoundedFile::BoundedFile(const QString& name, qint64 limit) : QFile(name), m_limit(limit) {}

qint64 BoundedFile::size() const
{
    return std::min(QFile::size(), m_limit);
}

qint64 BoundedFile::readData(char* data, qint64 maxSize)
{
    // Where the file itself stands: the device's own position lies behind
    // it by what its buffer holds.
    const int fd = handle();
    const qint64 at = fd >= 0 ? qint64(::lseek(fd, 0, SEEK_CUR)) : pos();
    if (at < 0)
        return -1;
    const qint64 left = m_limit - at;
    if (left <= 0)
        return 0;
    return QFile::readData(data, std::min(maxSize, left));
}

qint64 BoundedFile::readLineData(char* data, qint64 maxSize)
{
    // By way of readData(), never around it.
    return QIODevice::readLineData(data, maxSize);
}
