#pragma once

#include <QFile>

// A file that reads as if it ended at a limit: reads past it find its end,
// and size() says no more. For readers that would otherwise take in a file
// whole, or keep reading one without end, however large it is; Qt's image
// readers still see the file's name (and choose their plug-in by it).
// Reads are bounded wherever the reader seeks to. Reentrant.
class BoundedFile : public QFile
{
public:
    BoundedFile(const QString& name, qint64 limit);

    qint64 limit() const { return m_limit; }
    // A new limit, for what is read from now on.
    void setLimit(qint64 limit) { m_limit = limit; }

    qint64 size() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 readLineData(char* data, qint64 maxSize) override;

private:
    qint64 m_limit;
};
