#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// What "7z l -ba -slt" says about an archive: the entries directly at its top
// (the only thing that decides where an extraction goes) and whether anything
// in it must not be written at all. The output comes from a program reading a
// file of unknown origin, so every entry is checked before it counts: by its
// text, and, when the archive holds links, by where it lands once the links
// it runs through are followed (a link may point at another link, or be a
// folder that later entries are written into).
class ArchiveListing
{
public:
    enum Fault {
        NoFault = 0,
        AbsolutePath,    // an entry's path starts at "/"
        ParentComponent, // an entry's path holds ".."
        UnsafeName,      // a control character or a backslash in a path
        UnsafeLink,      // a link whose target is absolute or climbs out
        UncheckedLink,   // a link whose target the listing does not give
        Encrypted,       // an entry needs a password
        Malformed,       // a line that is not "Key = Value", an entry without path
                         // (but the one of a single compressed stream)
        TooLarge,        // more output or entries than any archive listing needs
    };

    static constexpr int MaxOutputBytes = 64 * 1024 * 1024;
    static constexpr int MaxEntries = 4 * 1024 * 1024;
    // Links followed, one after the other, to find where one path lands,
    // and the path components walked in all while doing so for a whole
    // archive; an archive that needs more is refused as unsafe.
    static constexpr int MaxLinkHops = 40;
    static constexpr qint64 MaxLinkWork = 64 * 1024 * 1024;

    // Reads the whole output; the last entry counts even without a blank line
    // after it. Answers false at the first fault, which fault() then names.
    // An entry without a path is taken only as the one and only entry of a
    // single compressed stream: a plain file, of an archive whose file name
    // (archiveFileName) ends in a suffix of such a format; it counts under
    // streamEntryName() of that name, checked like any listed path.
    bool parse(const QByteArray& output, const QString& archiveFileName = QString());

    Fault fault() const { return m_fault; }
    // The path of the entry that was refused (as listed).
    QString faultEntry() const { return m_faultEntry; }

    // Files and folders directly at the top, in listing order, each once.
    const QStringList& topFiles() const { return m_topFiles; }
    const QStringList& topFolders() const { return m_topFolders; }
    int topLevelCount() const { return m_topFiles.size() + m_topFolders.size(); }
    int entryCount() const { return m_entries; }

    // What an extraction of this listing may leave in its folder: at most
    // this many items (the entries and the folders they lie in), every link
    // one of links() with the same target (keys are normalised paths), a
    // file with more than one name only when the archive holds hard links.
    int itemCount() const { return m_itemCount; }
    const QHash<QString, QString>& links() const { return m_links; }
    bool hasHardLinks() const { return m_hasHardLinks; }

    // The one check of an entry's path as listed: relative, no "..", no
    // control character or backslash. "." components and doubled slashes
    // are dropped; the result (possibly empty, meaning the archive's own
    // top) is written to *normalised.
    static Fault checkEntryPath(const QString& path, QString* normalised);
    // A link at the (normalised) path linkPath with the given target must
    // stay inside the archive's own folders (judged by its text alone).
    static Fault checkLinkTarget(const QString& linkPath, const QString& target);
    // A link target as a path, for comparing two of them: doubled slashes,
    // a slash at the end and "." components dropped ("sub//./f" and "sub/f"
    // are the same); ".." kept, as a link may lead through it anywhere.
    static QString cleanLinkTarget(const QString& target);
    // The name 7z writes the content of a single compressed stream under when
    // the stream stores none (xz, lzma and bzip2 never do): the archive's file
    // name (the last component of a path) without its last suffix and with blanks at its end dropped
    // (notes.txt.xz gives notes.txt), or the whole name followed by '~' when
    // nothing is left of it before that suffix's dot. Empty when the name does
    // not end in ".xz", ".lzma", ".gz" or ".bz2" (any case). Not checked here.
    static QString streamEntryName(const QString& archiveFileName);

private:
    struct Entry;
    bool commit(Entry& entry);
    void addTop(const QString& normalised, bool folder);
    bool checkThroughLinks();

    Fault m_fault = NoFault;
    QString m_faultEntry;
    QString m_streamName; // what an entry without a path is called, if it may be
    bool m_nameless = false;
    QStringList m_topFiles;
    QStringList m_topFolders;
    QSet<QString> m_topFileSet;
    QSet<QString> m_topFolderSet;
    int m_entries = 0;
    int m_itemCount = 0;
    bool m_hasHardLinks = false;
    // What the links are checked against once the whole listing is read: a
    // link listed later can still lead an earlier path elsewhere.
    QHash<QString, QString> m_links;
    QStringList m_paths;           // every entry's normalised path, in listing order
    QStringList m_hardLinkTargets; // what hard links point at, normalised
};
