#include "archive/archivelisting.h"

#include <QVector>

#include <algorithm>

struct ArchiveListing::Entry
{
    bool hasPath = false;
    QString path;
    bool folder = false;
    bool linkType = false; // the mode says 'l'
    QString linkTarget;
    QString hardLinkTarget;
    bool encrypted = false;
    int lines = 0;
};

namespace {

// The file type letter of an "ls -l" style mode, as 7z prints it in "Mode ="
// (tar) or as the last word of "Attributes =" (zip, 7z).
QChar modeType(const QString& value)
{
    const QStringList words = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!words.isEmpty() && words.last().size() == 10)
        return words.last().at(0);
    return QChar();
}

} // namespace

ArchiveListing::Fault ArchiveListing::checkEntryPath(const QString& path, QString* normalised)
{
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\'))
            return UnsafeName;
    }
    if (path.startsWith(QLatin1Char('/')))
        return AbsolutePath;
    QStringList kept;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return ParentComponent;
        if (part != QLatin1String("."))
            kept.append(part);
    }
    if (normalised)
        *normalised = kept.join(QLatin1Char('/'));
    return NoFault;
}

ArchiveListing::Fault ArchiveListing::checkLinkTarget(const QString& linkPath, const QString& target)
{
    for (const QChar c : target) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\'))
            return UnsafeName;
    }
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return UnsafeLink;
    // Resolve the target from the link's own folder; it may go up only as
    // far as the archive's top.
    QStringList at = linkPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!at.isEmpty())
        at.removeLast();
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (at.isEmpty())
                return UnsafeLink;
            at.removeLast();
        } else {
            at.append(part);
        }
    }
    return NoFault;
}

QString ArchiveListing::cleanLinkTarget(const QString& target)
{
    QStringList kept;
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String("."))
            kept.append(part);
    }
    const QString path = kept.join(QLatin1Char('/'));
    return target.startsWith(QLatin1Char('/')) ? QLatin1Char('/') + path : path;
}

QString ArchiveListing::streamEntryName(const QString& archiveFileName)
{
    static const char* const suffixes[] = {"xz", "lzma", "gz", "bz2"};
    // 7z names it after the archive's file name, whatever folder that is in.
    const QString fileName = archiveFileName.mid(archiveFileName.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    const QString suffix = fileName.mid(dot + 1);
    bool stream = false;
    for (const char* s : suffixes)
        stream = stream || suffix.compare(QLatin1String(s), Qt::CaseInsensitive) == 0;
    if (!stream)
        return QString();
    QString name = dot > 0 ? fileName.left(dot) : fileName + QLatin1Char('~');
    // 7z drops blanks, tabs and line ends at the end of the name it makes.
    int end = name.size();
    while (end > 0 && (name.at(end - 1) == QLatin1Char(' ') || name.at(end - 1) == QLatin1Char('\t')
                       || name.at(end - 1) == QLatin1Char('\n')))
        --end;
    name.truncate(end);
    return name;
}

namespace {

// The archive's links by path, one component a step, so that looking a
// prefix up costs its last component only.
class LinkTree
{
public:
    explicit LinkTree(const QHash<QString, QString>& links)
    {
        m_nodes.append(Node());
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            int node = 0;
            for (const QString& part : it.key().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
                int next = m_nodes[node].children.value(part, -1);
                if (next < 0) {
                    next = m_nodes.size();
                    m_nodes[node].children.insert(part, next);
                    m_nodes.append(Node());
                }
                node = next;
            }
            m_nodes[node].target = it.value();
            m_nodes[node].link = true;
        }
    }

    // The node of parent's child part; -1 when no link lies at or below it.
    int child(int parent, const QString& part) const
    {
        return parent < 0 ? -1 : m_nodes[parent].children.value(part, -1);
    }
    const QString* target(int node) const
    {
        return node >= 0 && m_nodes[node].link ? &m_nodes[node].target : nullptr;
    }

private:
    struct Node
    {
        QHash<QString, int> children;
        QString target;
        bool link = false;
    };
    QVector<Node> m_nodes;
};

void pushReversed(QStringList* pending, const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = parts.size() - 1; i >= 0; --i)
        pending->append(parts.at(i));
}

// Whether a path as listed lies below a link: written through it, it would
// land wherever the link leads. No archiver stores entries below a link, so
// a listing that does is refused; and without such entries every link lies
// where its listed path says, which is what landsInside() relies on.
bool belowLink(const LinkTree& tree, const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int node = 0;
    for (int i = 0; i + 1 < parts.size() && node >= 0; ++i) {
        node = tree.child(node, parts.at(i));
        if (tree.target(node))
            return true;
    }
    return false;
}

// Walks a path as the file system would, following every link it meets,
// the last component included. False when it climbs above the top, meets
// an absolute or empty target, follows too many links or uses up *work.
bool landsInside(const LinkTree& tree, const QString& path, qint64* work)
{
    QStringList pending;
    pushReversed(&pending, path);
    QVector<int> at; // the tree node of each component walked (-1: no link below)
    int hops = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeLast();
        *work -= part.size() + 1;
        if (*work < 0)
            return false;
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (at.isEmpty())
                return false;
            at.removeLast();
            continue;
        }
        const int node = tree.child(at.isEmpty() ? 0 : at.last(), part);
        const QString* target = tree.target(node);
        if (!target) {
            at.append(node);
            continue;
        }
        if (++hops > ArchiveListing::MaxLinkHops || target->isEmpty() || target->startsWith(QLatin1Char('/')))
            return false;
        pushReversed(&pending, *target); // on from the link's own folder
    }
    return true;
}

} // namespace

bool ArchiveListing::checkThroughLinks()
{
    if (!m_links.isEmpty()) {
        const LinkTree tree(m_links);
        qint64 work = MaxLinkWork;
        // A link listed twice, or a path listed as a link and as something
        // else: only one of them is judged here, while 7z writes each in
        // turn.
        QHash<QString, int> linkEntries;
        for (const QString& path : qAsConst(m_paths)) {
            if (m_links.contains(path) && ++linkEntries[path] > 1) {
                m_fault = UnsafeLink;
                m_faultEntry = path;
                return false;
            }
        }
        for (const QStringList* paths : {&m_paths, &m_hardLinkTargets}) {
            for (const QString& path : *paths) {
                if (belowLink(tree, path) || !landsInside(tree, path, &work)) {
                    m_fault = UnsafeLink;
                    m_faultEntry = path;
                    return false;
                }
            }
        }
    }
    // Every entry and every folder above one, each once.
    QSet<QString> items;
    for (const QString& path : qAsConst(m_paths)) {
        QString at = path;
        while (!at.isEmpty() && !items.contains(at)) {
            items.insert(at);
            const int slash = at.lastIndexOf(QLatin1Char('/'));
            at = slash < 0 ? QString() : at.left(slash);
        }
    }
    m_itemCount = items.size();
    m_hasHardLinks = !m_hardLinkTargets.isEmpty();
    m_paths.clear();
    m_hardLinkTargets.clear();
    return true;
}

void ArchiveListing::addTop(const QString& normalised, bool folder)
{
    if (normalised.isEmpty())
        return; // the archive's top itself, listed as "."
    const int slash = normalised.indexOf(QLatin1Char('/'));
    const QString top = slash >= 0 ? normalised.left(slash) : normalised;
    if (slash >= 0 || folder) {
        if (!m_topFolderSet.contains(top)) {
            m_topFolderSet.insert(top);
            m_topFolders.append(top);
        }
    } else if (!m_topFileSet.contains(top)) {
        m_topFileSet.insert(top);
        m_topFiles.append(top);
    }
}

bool ArchiveListing::commit(Entry& entry)
{
    if (entry.lines == 0)
        return true;
    const Entry e = entry;
    entry = Entry();
    // Nothing follows the one entry of a single stream.
    if (m_nameless) {
        m_fault = Malformed;
        return false;
    }
    QString path = e.path;
    if (!e.hasPath) {
        // 7z lists the content of a single compressed stream without a path
        // and writes it under a name made of the archive's own; nothing else
        // comes without one.
        if (m_streamName.isEmpty() || m_entries > 0 || e.folder || e.linkType || !e.linkTarget.isEmpty()
            || !e.hardLinkTarget.isEmpty()) {
            m_fault = Malformed;
            return false;
        }
        path = m_streamName;
        m_nameless = true;
    }
    m_faultEntry = path;
    QString normalised;
    Fault f = checkEntryPath(path, &normalised);
    // That name is one plain component, not "." or the archive's top.
    if (f == NoFault && m_nameless && (normalised.isEmpty() || normalised != path))
        f = UnsafeName;
    if (f == NoFault && e.encrypted)
        f = Encrypted;
    if (f == NoFault && !e.linkTarget.isEmpty())
        f = checkLinkTarget(normalised, e.linkTarget);
    else if (f == NoFault && e.linkType)
        f = UncheckedLink;
    if (f == NoFault && !e.hardLinkTarget.isEmpty()) {
        QString targetPath;
        f = checkEntryPath(e.hardLinkTarget, &targetPath);
        if (f == AbsolutePath || f == ParentComponent)
            f = UnsafeLink;
        else if (f == NoFault)
            m_hardLinkTargets.append(targetPath);
    }
    if (f != NoFault) {
        m_fault = f;
        return false;
    }
    m_faultEntry.clear();
    if (++m_entries > MaxEntries) {
        m_fault = TooLarge;
        return false;
    }
    m_paths.append(normalised);
    if (!e.linkTarget.isEmpty())
        m_links.insert(normalised, e.linkTarget);
    addTop(normalised, e.folder);
    return true;
}

bool ArchiveListing::parse(const QByteArray& output, const QString& archiveFileName)
{
    m_fault = NoFault;
    m_faultEntry.clear();
    m_streamName = streamEntryName(archiveFileName);
    m_nameless = false;
    m_topFiles.clear();
    m_topFolders.clear();
    m_topFileSet.clear();
    m_topFolderSet.clear();
    m_entries = 0;
    m_itemCount = 0;
    m_hasHardLinks = false;
    m_links.clear();
    m_paths.clear();
    m_hardLinkTargets.clear();
    if (output.size() > MaxOutputBytes) {
        m_fault = TooLarge;
        return false;
    }
    Entry entry;
    int from = 0;
    while (from < output.size()) {
        int end = output.indexOf('\n', from);
        if (end < 0)
            end = output.size(); // the last line, without a line end
        QByteArray line = output.mid(from, end - from);
        from = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.trimmed().isEmpty()) {
            if (!commit(entry))
                return false;
            continue;
        }
        const int eq = line.indexOf(" =");
        if (eq <= 0) {
            m_fault = Malformed;
            m_faultEntry = entry.path;
            return false;
        }
        const QByteArray key = line.left(eq).trimmed();
        // "Key = Value": the value starts after the one blank behind '='.
        QByteArray raw = line.mid(eq + 2);
        if (raw.startsWith(' '))
            raw.remove(0, 1);
        ++entry.lines;
        if (key == "Path") {
            const QString value = QString::fromUtf8(raw);
            if (entry.hasPath) {
                m_fault = Malformed; // two paths in one entry: a name with a line end
                m_faultEntry = entry.path;
                return false;
            }
            entry.hasPath = true;
            entry.path = value;
        } else if (key == "Folder") {
            if (raw.trimmed() == "+")
                entry.folder = true;
        } else if (key == "Mode" || key == "Attributes") {
            const QString value = QString::fromUtf8(raw);
            // Windows attribute letters come first in "Attributes" ("D" for a folder).
            const QString flags = value.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
            if (key == "Attributes" && flags.contains(QLatin1Char('D'))
                && flags.toUpper() == flags && flags.size() <= 8)
                entry.folder = true;
            const QChar type = modeType(value);
            if (type == QLatin1Char('l'))
                entry.linkType = true;
            else if (type == QLatin1Char('d'))
                entry.folder = true;
        } else if (key == "Symbolic Link") {
            entry.linkTarget = QString::fromUtf8(raw);
        } else if (key == "Hard Link") {
            entry.hardLinkTarget = QString::fromUtf8(raw);
        } else if (key == "Encrypted") {
            if (raw.trimmed() == "+")
                entry.encrypted = true;
        }
    }
    if (!commit(entry))
        return false;
    return checkThroughLinks();
}
