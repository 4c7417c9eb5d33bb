#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <sys/types.h>

class ArchiveListing;

// The hidden folder one extraction writes into, inside the destination
// folder. Both are opened once and reached only through their descriptors
// from then on: the folder gets a new random name, short enough for any
// destination, and is opened right after it was made (never through a
// link; it must be an empty folder of this user, readable by nobody else).
// Whatever is put at its name afterwards is never written to: 7z reaches
// the folder through its descriptor. Names inside are handled as the bytes
// the file system holds, valid UTF-8 or not.
class ExtractFolder
{
public:
    ExtractFolder() = default;
    ExtractFolder(const ExtractFolder&) = delete;
    ExtractFolder& operator=(const ExtractFolder&) = delete;
    // Closes the descriptors; removes nothing.
    ~ExtractFolder();

    // Opens the destination folder; false when it cannot be opened.
    bool openDestination(const QString& destinationDir);
    // Makes the hidden folder in the destination; false (and nothing left
    // in the destination) when none could be made.
    bool create();
    bool isCreated() const { return m_fd >= 0; }

    int fd() const { return m_fd; }
    int destinationFd() const { return m_destinationFd; }
    // Where the folder was made, for messages.
    QString path() const;

    // A new folder called name in the destination, made and opened as the
    // hidden one is; its descriptor, or -1 with errno set (EEXIST: the
    // name is taken).
    int makeFolder(const QByteArray& name, mode_t mode) const;

    // The names directly in the folder; false when it cannot be read.
    bool topNames(QList<QByteArray>* names) const;
    // Whether what 7z left in the folder is what the listing holds: no more
    // items than it counts, every link a listed one whose target is the
    // listed one as a path, a file with more than one name only from an
    // archive with hard links, nothing but files, folders and links. On a
    // refusal *offending names the item (relative to the folder).
    bool check(const ArchiveListing& listing, const std::atomic<bool>& stop, QString* offending) const;
    // Removes the folder with everything in it. A link or file put in its
    // place is removed as a name, never followed; a folder put there stays.
    void remove();

private:
    QString m_destinationDir;
    QByteArray m_name;
    int m_destinationFd = -1;
    int m_fd = -1;
};
