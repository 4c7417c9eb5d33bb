/*
 * Tests VfsPathGuard, which decides whether a requested path is allowed and to which native path
 * it resolves. initTestCase builds one tree of folders, files and links under a canonical
 * temporary directory, plus five shares over it, and most data-driven tests reuse these. A few
 * tests build trees of their own. Restricted guards admit only places inside a share that grants
 * the needed rights, after following links and expanding %shares/<uuid> names. Unrestricted guards
 * admit any normalised absolute path. The held-folder tests check that a VfsHeldFolders cache
 * answers as a fresh walk would, and that a held folder is used only while its path still leads to
 * it.
 */
#include "vfs/server/vfspathguard.h"

#include "vfs/server/vfsdescriptor.h"
#include "vfs/server/vfsfileoperations.h"
#include "vfs/server/vfsheldfolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// Fixed share uuids that differ only in their first group, so that rows can tell the shares apart.
const QString kShareUuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
const QString kReadOnlyUuid = QStringLiteral("{22222222-2222-3333-4444-555555555555}");
const QString kLinkShareUuid = QStringLiteral("{33333333-2222-3333-4444-555555555555}");
const QString kFileShareUuid = QStringLiteral("{44444444-2222-3333-4444-555555555555}");
const QString kStarUuid = QStringLiteral("{55555555-2222-3333-4444-555555555555}");

// Builds a share entry. The name is "share " plus the four characters after the opening brace, for
// example "share 1111" for kShareUuid.
PeerAclDto share(const QString& uuid, const QString& selector, quint32 flags)
{
    PeerAclDto dto;
    dto.uuid = uuid;
    dto.name = QStringLiteral("share ") + uuid.mid(1, 4);
    dto.selector = selector;
    dto.flags = flags;
    return dto;
}

} // namespace

// A tree in a temporary directory T:
//   T/S                  share, read+write (given with a trailing separator)
//   T/S/sub/f.txt
//   T/S/ro/r.txt         nested share, read only
//   T/S/lnk-out       -> T/out            (absolute link out of the share)
//   T/S/lnk-rel-out   -> ../out           (relative link out)
//   T/S/lnk-in        -> sub
//   T/S/lnk-ro        -> ro               (into the read-only share)
//   T/S/lnk-up        -> ..
//   T/S/dangling-out  -> T/out/new        (missing target outside)
//   T/S/dangling-in   -> T/S/new          (missing target inside)
//   T/S/dangling-dots -> missing/../../out
//   T/S/loop1 -> loop2, T/S/loop2 -> loop1
//   T/Sx/f               outside, name shares a prefix with S
//   T/out/secret         outside
//   T/Slink           -> T/S              share whose selector is a link
//   T/single.txt         share of one file, read only
class TestVfsServerPathGuard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void normalise_data();
    void normalise();
    void containsByWholeComponents_data();
    void containsByWholeComponents();
    void findShare_data();
    void findShare();

    void restrictedPeer_data();
    void restrictedPeer();
    void restrictedPeerBelowAFolder_data();
    void restrictedPeerBelowAFolder();
    void heldFolderIsTakenOnlyWhereItsPathLeads_data();
    void heldFolderIsTakenOnlyWhereItsPathLeads();
    void ownMachine_data();
    void ownMachine();
    void sharesRootOnlyWhereAccepted();
    void shareWhoseFolderIsGoneAdmitsNothing();
    void holdsShareFolder_data();
    void holdsShareFolder();
    void sharedPath_data();
    void sharedPath();

private:
    // A path below T: t("/S") is the canonical temporary root followed by "/S", and t("") is T
    // itself.
    QByteArray t(const char* relative) const { return m_root + relative; }
    // Builds a fresh restricted guard over m_shares for each call, so no state carries over
    // between rows.
    VfsPathGuard restrictedGuard() const { return VfsPathGuard(VfsPathGuard::Restricted, m_shares); }

    QTemporaryDir m_dir;
    QByteArray m_root;
    std::vector<PeerAclDto> m_shares;
    VfsShareGrants m_grants; // of m_shares, for the guards that hold folders
};

void TestVfsServerPathGuard::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The temporary directory itself may lie behind a link (/tmp on some systems).
    m_root = QFile::encodeName(QFileInfo(m_dir.path()).canonicalFilePath());
    QDir root(QFile::decodeName(m_root));
    QVERIFY(root.mkpath("S/sub"));
    QVERIFY(root.mkpath("S/ro"));
    QVERIFY(root.mkpath("Sx"));
    QVERIFY(root.mkpath("out"));
    // Each file gets one byte, enough for it to exist as a regular file.
    for (const char* file : { "/S/sub/f.txt", "/S/ro/r.txt", "/Sx/f", "/out/secret", "/single.txt" }) {
        QFile f(QFile::decodeName(t(file)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // Absolute targets get T prefixed, and relative ones are stored exactly as written.
    struct Link { const char* target; const char* name; bool absolute; };
    const Link links[] = {
        { "/out", "/S/lnk-out", true },
        { "../out", "/S/lnk-rel-out", false },
        { "sub", "/S/lnk-in", false },
        { "ro", "/S/lnk-ro", false },
        { "..", "/S/lnk-up", false },
        { "/out/new", "/S/dangling-out", true },
        { "/S/new", "/S/dangling-in", true },
        { "missing/../../out", "/S/dangling-dots", false },
        { "loop2", "/S/loop1", false },
        { "loop1", "/S/loop2", false },
        { "/S", "/Slink", true },
    };
    for (const Link& link : links) {
        const QByteArray target = link.absolute ? t(link.target) : QByteArray(link.target);
        QVERIFY2(::symlink(target.constData(), t(link.name).constData()) == 0, link.name);
    }

    // The selector ends with a separator, so share matching must not depend on it.
    m_shares.push_back(share(kShareUuid, QFile::decodeName(t("/S/")),
                             VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite
                                 | VfsPathGuard::ShareDirectory));
    m_shares.push_back(share(kReadOnlyUuid, QFile::decodeName(t("/S/ro")),
                             VfsPathGuard::ShareRead | VfsPathGuard::ShareDirectory));
    m_shares.push_back(share(kLinkShareUuid, QFile::decodeName(t("/Slink")),
                             VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite
                                 | VfsPathGuard::ShareDirectory));
    // Without ShareDirectory the share covers only this file, and nothing below it is admitted.
    m_shares.push_back(share(kFileShareUuid, QFile::decodeName(t("/single.txt")),
                             VfsPathGuard::ShareRead));
    // A "*" selector. The rows below show it matching no path and refused as a %shares target.
    m_shares.push_back(share(kStarUuid, QStringLiteral("*"),
                             VfsPathGuard::ShareRead | VfsPathGuard::ShareDirectory));
    // The same shares as grants, for guards that hold folders between checks.
    for (const PeerAclDto& dto : m_shares)
        m_grants.push_back(std::make_shared<VfsShareGrant>(dto));
}

void TestVfsServerPathGuard::normalise_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");

    // normalise collapses repeated separators and drops "." components and a trailing separator.
    // It refuses ".." anywhere, relative paths and the empty path. Names that only contain dots,
    // such as "..b", stay ordinary names.
    QTest::newRow("plain") << QByteArray("/a/b") << true << QByteArray("/a/b");
    QTest::newRow("root") << QByteArray("/") << true << QByteArray("/");
    QTest::newRow("double separators") << QByteArray("//a//b///") << true << QByteArray("/a/b");
    QTest::newRow("trailing separator") << QByteArray("/a/") << true << QByteArray("/a");
    QTest::newRow("dot components") << QByteArray("/./a/./b/.") << true << QByteArray("/a/b");
    QTest::newRow("dot dot") << QByteArray("/a/../b") << false << QByteArray();
    QTest::newRow("dot dot at end") << QByteArray("/a/..") << false << QByteArray();
    QTest::newRow("dots in a name") << QByteArray("/a/..b/c..") << true << QByteArray("/a/..b/c..");
    QTest::newRow("relative") << QByteArray("a/b") << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
}

void TestVfsServerPathGuard::normalise()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    QByteArray out;
    // The output is compared only when normalise succeeds.
    QCOMPARE(VfsPathGuard::normalise(path, &out), ok);
    if (ok)
        QCOMPARE(out, expected);
}

void TestVfsServerPathGuard::containsByWholeComponents_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("contained");

    // Containment is by whole components: "/a" holds itself and "/a/b" but not "/ab". "/" holds
    // everything, and an empty folder holds nothing.
    QTest::newRow("itself") << QByteArray("/a") << QByteArray("/a") << true;
    QTest::newRow("child") << QByteArray("/a") << QByteArray("/a/b") << true;
    QTest::newRow("text prefix only") << QByteArray("/a") << QByteArray("/ab") << false;
    QTest::newRow("text prefix deeper") << QByteArray("/a/b") << QByteArray("/a/bc/d") << false;
    QTest::newRow("parent") << QByteArray("/a/b") << QByteArray("/a") << false;
    QTest::newRow("root holds all") << QByteArray("/") << QByteArray("/x/y") << true;
    QTest::newRow("empty folder") << QByteArray() << QByteArray("/x") << false;
}

void TestVfsServerPathGuard::containsByWholeComponents()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, path);
    QFETCH(bool, contained);
    QCOMPARE(VfsPathGuard::contains(folder, path), contained);
}

void TestVfsServerPathGuard::findShare_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("exactOnly");
    QTest::addColumn<int>("expected");

    // Shares: 0 "/a" directory, 1 "/a/b" directory, 2 "/c" not a directory,
    // 3 "/a/b" again (the first exact one wins), 4 "*".
    QTest::newRow("exact") << QByteArray("/a") << true << 0;
    // "/a/x" is inside share 0 although it is not exact. The same path with exactOnly set gives
    // -1.
    QTest::newRow("inside") << QByteArray("/a/x") << false << 0;
    // "/a/b/x" lies inside both 0 and 1, and the longer selector, 1, wins.
    QTest::newRow("longest wins") << QByteArray("/a/b/x") << false << 1;
    QTest::newRow("exact first in list") << QByteArray("/a/b") << false << 1;
    // -1 means no share. A shared text prefix without a separator does not count.
    QTest::newRow("text prefix is no match") << QByteArray("/ab") << false << -1;
    QTest::newRow("inside but exact only") << QByteArray("/a/x") << true << -1;
    QTest::newRow("file share exact") << QByteArray("/c") << false << 2;
    // A share without ShareDirectory matches only its exact path, so "/c/x" finds nothing.
    QTest::newRow("below a file share") << QByteArray("/c/x") << false << -1;
    // The "*" share is never matched, not even by the literal path "*".
    QTest::newRow("star matches nothing") << QByteArray("*") << false << -1;
    QTest::newRow("empty") << QByteArray() << false << -1;
}

void TestVfsServerPathGuard::findShare()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, exactOnly);
    QFETCH(int, expected);
    const quint32 dir = VfsPathGuard::ShareRead | VfsPathGuard::ShareDirectory;
    const std::vector<PeerAclDto> shares = {
        share(kShareUuid, "/a", dir),
        share(kReadOnlyUuid, "/a/b/", dir),
        share(kLinkShareUuid, "/c", VfsPathGuard::ShareRead),
        share(kFileShareUuid, "/a/b", dir),
        share(kStarUuid, "*", dir),
    };
    QCOMPARE(VfsPathGuard::findShare(shares, path, exactOnly), expected);
}

void TestVfsServerPathGuard::restrictedPeer_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<quint32>("options");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QByteArray>("resolved"); // below T; checked when allowed

    const quint32 r = VfsPathGuard::NeedRead | VfsPathGuard::FollowLastLink;
    const quint32 w = VfsPathGuard::NeedWrite | VfsPathGuard::FollowLastLink;
    // Without FollowLastLink the last component is judged as the link itself. A link inside S can
    // then be acted on even when its target lies outside.
    const quint32 wLink = VfsPathGuard::NeedWrite; // acts on a link itself
    const QByteArray shares = "%shares/" + kShareUuid.toUtf8();

    // Outside and lookalikes.
    QTest::newRow("/etc") << QByteArray("/etc") << r << false << QByteArray();
    QTest::newRow("root") << QByteArray("/") << r << false << QByteArray();
    // T holds the share but lies outside it, so it is refused like any other outside path.
    QTest::newRow("parent of the share") << t("") << r << false << QByteArray();
    // A ".." component refuses the path outright, as normalise does.
    QTest::newRow("S/../out") << t("/S/../out/secret") << r << false << QByteArray();
    QTest::newRow("S/sub/../../out") << t("/S/sub/../../out") << r << false << QByteArray();
    QTest::newRow("Sx is not inside S") << t("/Sx/f") << r << false << QByteArray();
    QTest::newRow("relative") << QByteArray("S/sub/f.txt") << r << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << r << false << QByteArray();
    // A NUL byte refuses the path, even though the text before it names an allowed file.
    QTest::newRow("NUL inside") << t("/S/sub/f.txt") + QByteArray("\0/x", 3) << r << false
                                << QByteArray();
    // Names that are not valid UTF-8 are refused, including an overlong encoding of "/", even with
    // write rights inside S.
    QTest::newRow("invalid UTF-8") << t("/S/\xff\xfe") << w << false << QByteArray();
    QTest::newRow("overlong UTF-8 slash") << t("/S/\xc0\xaf") << w << false << QByteArray();

    // Inside, spelled in various ways.
    QTest::newRow("file") << t("/S/sub/f.txt") << r << true << QByteArray("/S/sub/f.txt");
    QTest::newRow("share itself") << t("/S") << r << true << QByteArray("/S");
    QTest::newRow("double separators") << t("/S//sub///f.txt") << r << true
                                       << QByteArray("/S/sub/f.txt");
    QTest::newRow("dot components") << t("/S/./sub/.") << r << true << QByteArray("/S/sub");
    // Places that do not exist yet are allowed for writing, including several new directory
    // levels.
    QTest::newRow("new file") << t("/S/sub/new.txt") << w << true << QByteArray("/S/sub/new.txt");
    QTest::newRow("new nested directories") << t("/S/n1/n2/n3") << w << true
                                            << QByteArray("/S/n1/n2/n3");

    // "%shares" paths.
    QTest::newRow("%shares file") << shares + "/sub/f.txt" << r << true
                                  << QByteArray("/S/sub/f.txt");
    QTest::newRow("%shares share root") << shares << r << true << QByteArray("/S");
    QTest::newRow("%shares dot dot") << shares + "/.." << r << false << QByteArray();
    QTest::newRow("%shares dot dot deeper") << shares + "/sub/../../out" << r << false
                                            << QByteArray();
    // Refused as well: an unknown uuid, an empty one, the "*" share, a prefix without a separator,
    // and a path below a file share.
    QTest::newRow("%shares unknown uuid") << QByteArray("%shares/{99999999-2222-3333-4444-555555555555}/x")
                                          << r << false << QByteArray();
    QTest::newRow("%shares empty uuid") << QByteArray("%shares//x") << r << false << QByteArray();
    QTest::newRow("%shares star share") << "%shares/" + kStarUuid.toUtf8() + "/etc" << r
                                        << false << QByteArray();
    QTest::newRow("%sharesfoo") << QByteArray("%sharesfoo/x") << r << false << QByteArray();
    QTest::newRow("%shares file share below")
        << "%shares/" + kFileShareUuid.toUtf8() + "/x" << r << false << QByteArray();

    // Symbolic links.
    QTest::newRow("through absolute link out") << t("/S/lnk-out/secret") << r << false
                                               << QByteArray();
    QTest::newRow("through relative link out") << t("/S/lnk-rel-out/secret") << r << false
                                               << QByteArray();
    // With FollowLastLink the outside target is judged and refused. The next row shows the link
    // itself allowed when it is not followed.
    QTest::newRow("link out followed") << t("/S/lnk-out") << r << false << QByteArray();
    QTest::newRow("link out itself") << t("/S/lnk-out") << wLink << true
                                     << QByteArray("/S/lnk-out");
    QTest::newRow("new file behind link out") << t("/S/lnk-out/new") << w << false << QByteArray();
    QTest::newRow("link up and out") << t("/S/lnk-up/out/secret") << r << false << QByteArray();
    // lnk-up leads to T, which lies outside, but the rest of the path comes back into S. Only the
    // place finally reached decides.
    QTest::newRow("link up onto the share") << t("/S/lnk-up/S/sub") << r << true
                                            << QByteArray("/S/sub");
    QTest::newRow("link inside") << t("/S/lnk-in/f.txt") << r << true
                                 << QByteArray("/S/sub/f.txt");
    QTest::newRow("dangling link out") << t("/S/dangling-out") << w << false << QByteArray();
    QTest::newRow("dangling link out itself") << t("/S/dangling-out") << wLink << true
                                              << QByteArray("/S/dangling-out");
    // Following the dangling link lands on T/S/new, inside the share, so writing there is allowed
    // and the resolved path is the target.
    QTest::newRow("dangling link in") << t("/S/dangling-in") << w << true << QByteArray("/S/new");
    // The target of dangling-dots leads to T/out, outside the share, so the path is refused even
    // though the link cannot be resolved.
    QTest::newRow("dangling link with dot dot") << t("/S/dangling-dots") << w << false
                                                << QByteArray();
    // A loop of links gives NotPermitted, both for the link itself and for paths below it.
    QTest::newRow("link loop") << t("/S/loop1") << r << false << QByteArray();
    QTest::newRow("link loop below") << t("/S/loop1/x") << r << false << QByteArray();
    // A share whose selector is a link admits paths through that link. The resolved path is the
    // real location under T/S.
    QTest::newRow("share through link selector") << t("/Slink/sub/f.txt") << w << true
                                                 << QByteArray("/S/sub/f.txt");

    // Rights.
    QTest::newRow("read-only share read") << t("/S/ro/r.txt") << r << true
                                          << QByteArray("/S/ro/r.txt");
    // Rights come from the innermost share. The read-only ro share refuses writing inside
    // read-write S, also when reached through lnk-ro.
    QTest::newRow("read-only share write") << t("/S/ro/r.txt") << w << false << QByteArray();
    QTest::newRow("read-only share reached by link") << t("/S/lnk-ro/r.txt") << w << false
                                                     << QByteArray();
    // The file share admits reading of the file itself. Writing it and any path below it are
    // refused.
    QTest::newRow("file share read") << t("/single.txt") << r << true << QByteArray("/single.txt");
    QTest::newRow("file share write") << t("/single.txt") << w << false << QByteArray();
    QTest::newRow("below a file share") << t("/single.txt/x") << r << false << QByteArray();
}

void TestVfsServerPathGuard::restrictedPeer()
{
    QFETCH(QByteArray, path);
    QFETCH(quint32, options);
    QFETCH(bool, allowed);
    QFETCH(QByteArray, resolved);

    const VfsPathGuard::Decision decision = restrictedGuard().check(path, options);
    // A restricted peer gets only Allowed or NotPermitted, never Malformed, even for empty,
    // relative or NUL-bearing paths.
    QCOMPARE(decision.verdict, allowed ? VfsPathGuard::Allowed : VfsPathGuard::NotPermitted);
    if (allowed) {
        QCOMPARE(decision.nativePath, t(resolved.constData()));
        QCOMPARE(decision.path, QFile::decodeName(t(resolved.constData())));
        QVERIFY(decision.share >= 0);
        // sharesRoot is set only for the bare %shares name, never for a real path.
        QVERIFY(!decision.sharesRoot);
    }
}

void TestVfsServerPathGuard::restrictedPeerBelowAFolder_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<quint32>("options");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QByteArray>("resolved"); // below T; checked when allowed

    const quint32 r = VfsPathGuard::NeedRead | VfsPathGuard::FollowLastLink;
    const quint32 w = VfsPathGuard::NeedWrite | VfsPathGuard::FollowLastLink;
    const quint32 wLink = VfsPathGuard::NeedWrite;
    const QByteArray shares = "%shares/" + kShareUuid.toUtf8();

    // The "/./" in a path marks the folder the path stays below. Links before the mark are
    // followed to find the folder. Below the mark no link is passed through: a followed last link
    // is refused, while one acted on as itself is allowed.
    QTest::newRow("file") << t("/S/./sub/f.txt") << r << true << QByteArray("/S/sub/f.txt");
    QTest::newRow("file, folder deeper") << t("/S/sub/./f.txt") << w << true
                                         << QByteArray("/S/sub/f.txt");
    QTest::newRow("new file") << t("/S/./sub/new.txt") << w << true
                              << QByteArray("/S/sub/new.txt");
    QTest::newRow("new nested directories") << t("/S/./n1/n2/n3") << w << true
                                            << QByteArray("/S/n1/n2/n3");
    QTest::newRow("%shares file") << shares + "/./sub/f.txt" << r << true
                                  << QByteArray("/S/sub/f.txt");
    QTest::newRow("folder through a link selector") << t("/Slink/./sub/f.txt") << w << true
                                                    << QByteArray("/S/sub/f.txt");
    QTest::newRow("folder through a link inside") << t("/S/lnk-in/./f.txt") << r << true
                                                  << QByteArray("/S/sub/f.txt");
    // Below the folder no link leads anywhere, inside or out.
    QTest::newRow("link inside, below") << t("/S/./lnk-in/f.txt") << r << false << QByteArray();
    QTest::newRow("link out, below") << t("/S/./lnk-out/secret") << r << false << QByteArray();
    QTest::newRow("link out followed") << t("/S/./lnk-out") << r << false << QByteArray();
    QTest::newRow("link out itself") << t("/S/./lnk-out") << wLink << true
                                     << QByteArray("/S/lnk-out");
    QTest::newRow("dangling link in followed") << t("/S/./dangling-in") << w << false
                                               << QByteArray();
    QTest::newRow("link loop below") << t("/S/./loop1/x") << r << false << QByteArray();
    // The folder itself outside (what lies below it is judged where it
    // leads), or where the rights end.
    QTest::newRow("folder through a link out") << t("/S/lnk-out/./secret") << r << false
                                               << QByteArray();
    QTest::newRow("folder outside, path inside") << t("/S/lnk-up/./S/sub") << r << true
                                                 << QByteArray("/S/sub");
    QTest::newRow("folder outside") << t("/./out/secret") << r << false << QByteArray();
    QTest::newRow("read-only share below") << t("/S/./ro/r.txt") << w << false << QByteArray();
    QTest::newRow("read-only share below, read") << t("/S/./ro/r.txt") << r << true
                                                 << QByteArray("/S/ro/r.txt");
    // The folder's share decides the rights: with ro itself as the folder, writing is refused.
    QTest::newRow("read-only share as the folder") << t("/S/ro/./r.txt") << w << false
                                                   << QByteArray();
}

// The mark of the folder a path stays below gives the same answers whether
// the folder is walked to with every request or held between them.
void TestVfsServerPathGuard::restrictedPeerBelowAFolder()
{
    QFETCH(QByteArray, path);
    QFETCH(quint32, options);
    QFETCH(bool, allowed);
    QFETCH(QByteArray, resolved);

    // The cache is shared by every check of the holding guard.
    const auto held = std::make_shared<VfsHeldFolders>();
    const VfsPathGuard walking(VfsPathGuard::Restricted, m_grants);
    const VfsPathGuard holding(VfsPathGuard::Restricted, m_grants, held);
    // The second request finds the folder held.
    for (const VfsPathGuard* guard : { &walking, &holding, &holding }) {
        const VfsPathGuard::Decision decision = guard->check(path, options);
        QCOMPARE(decision.verdict, allowed ? VfsPathGuard::Allowed : VfsPathGuard::NotPermitted);
        if (allowed) {
            QCOMPARE(decision.nativePath, t(resolved.constData()));
            // decision.root carries the folder, and the resolved path must lie within it.
            QVERIFY(decision.root.isSet());
            QVERIFY(VfsPathGuard::contains(decision.root.folder, decision.nativePath));
        }
    }
}

namespace {

// What is done to the folder a path stays below once it is held.
enum Change {
    RenamedAway,         // renamed within its parent; nothing at its name
    ReplacedByFolder,    // renamed away, another folder moved to its name
    ReplacedByLink,      // renamed away, a link to another folder at its name
    MovedOutWithLink,    // moved out of the share, a link to it at its name
    LinkOnTheWayChanged, // a link on the way to it now leads to another parent
};

} // namespace

void TestVfsServerPathGuard::heldFolderIsTakenOnlyWhereItsPathLeads_data()
{
    QTest::addColumn<bool>("restricted");
    QTest::addColumn<int>("change");
    // What a new file below the folder then meets: "refused" by the guard,
    // "fails" to be made, or the place it lands in.
    QTest::addColumn<QByteArray>("outcome");

    // T/share/a/B is the folder ("share/lnk" leads to "a"), T/share/c/B another.
    QTest::newRow("peer: renamed away") << true << int(RenamedAway) << QByteArray("fails");
    // Replaced folders and links are used where the name now leads, so the new file lands in the
    // folder found there, not the old one.
    QTest::newRow("peer: replaced by another folder")
        << true << int(ReplacedByFolder) << QByteArray("share/a/B/new");
    QTest::newRow("peer: replaced by a link to another folder in the share")
        << true << int(ReplacedByLink) << QByteArray("share/c/B/new");
    // Only the peer is refused after the move out, because the link now leads outside its share.
    // The own-machine rows have no such case.
    QTest::newRow("peer: moved out of the share, a link left")
        << true << int(MovedOutWithLink) << QByteArray("refused");
    QTest::newRow("peer: a link on the way leads elsewhere")
        << true << int(LinkOnTheWayChanged) << QByteArray("share/c/B/new");
    QTest::newRow("own machine: renamed away") << false << int(RenamedAway) << QByteArray("fails");
    QTest::newRow("own machine: replaced by another folder")
        << false << int(ReplacedByFolder) << QByteArray("share/a/B/new");
    QTest::newRow("own machine: replaced by a link to another folder")
        << false << int(ReplacedByLink) << QByteArray("share/c/B/new");
    QTest::newRow("own machine: a link on the way leads elsewhere")
        << false << int(LinkOnTheWayChanged) << QByteArray("share/c/B/new");
}

// A folder held for the paths below it is taken only while its path still
// leads to it: one renamed away, replaced, moved out of the share or
// reached otherwise since is never written into under its old name, and a
// peer is refused what the walk would refuse it.
void TestVfsServerPathGuard::heldFolderIsTakenOnlyWhereItsPathLeads()
{
    QFETCH(bool, restricted);
    QFETCH(int, change);
    QFETCH(QByteArray, outcome);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The root with a trailing separator, so at("share") is root + "share".
    const QByteArray root = QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath()) + '/';
    auto at = [&root](const QByteArray& relative) { return root + relative; };
    QVERIFY(QDir().mkpath(QFile::decodeName(at("share/a/B"))));
    QVERIFY(QDir().mkpath(QFile::decodeName(at("share/c/B"))));
    QVERIFY(QDir().mkpath(QFile::decodeName(at("out"))));
    // A relative link, share/lnk -> a, which LinkOnTheWayChanged later points at c.
    QCOMPARE(::symlink("a", at("share/lnk").constData()), 0);
    const PeerAclDto shared = share(kShareUuid, QFile::decodeName(at("share")),
                                    VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite
                                        | VfsPathGuard::ShareDirectory);
    // Each row gets a fresh VfsHeldFolders, so the first make call is the one that holds the
    // folder.
    const VfsPathGuard guard(restricted ? VfsPathGuard::Restricted : VfsPathGuard::Unrestricted,
                             { std::make_shared<VfsShareGrant>(shared) },
                             std::make_shared<VfsHeldFolders>());
    // In LinkOnTheWayChanged the folder is named through lnk, so pointing lnk elsewhere changes
    // where the same path leads.
    const QByteArray folder = at(change == LinkOnTheWayChanged ? "share/lnk/B" : "share/a/B");
    const quint32 options = VfsPathGuard::NeedWrite | VfsPathGuard::FollowLastLink;
    auto make = [&](const QByteArray& name) -> QByteArray {
        // "/./" marks the folder to hold. O_EXCL makes every call create a new file, and openFile
        // gets decision.root so that it works below that folder.
        const VfsPathGuard::Decision decision = guard.check(folder + "/./" + name, options);
        if (!decision.allowed())
            return "refused";
        const VfsDescriptor fd(VfsFileOperations::openFile(
            decision.nativePath, O_WRONLY | O_CREAT | O_EXCL, decision.root));
        return fd.valid() ? "made" : "fails";
    };
    // The first file is made in share/a/B while the folder is held for later calls.
    QCOMPARE(make("first"), QByteArray("made"));
    QVERIFY(QFileInfo::exists(QFile::decodeName(at("share/a/B/first"))));

    auto move = [&](const char* from, const char* to) {
        return ::rename(at(from).constData(), at(to).constData()) == 0;
    };
    switch (change) {
    case RenamedAway:
        QVERIFY(move("share/a/B", "share/a/B.moved"));
        break;
    case ReplacedByFolder:
        QVERIFY(move("share/a/B", "share/a/B.moved"));
        QVERIFY(move("share/c/B", "share/a/B"));
        break;
    case ReplacedByLink:
        QVERIFY(move("share/a/B", "share/a/B.moved"));
        QCOMPARE(::symlink("../c/B", at("share/a/B").constData()), 0);
        break;
    case MovedOutWithLink:
        QVERIFY(move("share/a/B", "out/B"));
        QCOMPARE(::symlink(at("out/B").constData(), at("share/a/B").constData()), 0);
        break;
    case LinkOnTheWayChanged:
        QCOMPARE(::unlink(at("share/lnk").constData()), 0);
        QCOMPARE(::symlink("c", at("share/lnk").constData()), 0);
        break;
    }
    // "refused" and "fails" are literal outcomes. Any other value names the place where the file
    // must be made.
    const bool lands = outcome != "refused" && outcome != "fails";
    QCOMPARE(make("new"), lands ? QByteArray("made") : outcome);
    // Each place as itself, not by way of a link.
    for (const char* place : { "share/a/B.moved/new", "out/B/new", "share/a/B/new", "share/c/B/new" }) {
        const QFileInfo file(QFile::decodeName(at(place)));
        QCOMPARE(file.isFile() && file.canonicalFilePath() == file.filePath(), outcome == place);
    }
}

void TestVfsServerPathGuard::ownMachine_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QByteArray>("local");

    // An unrestricted guard allows any absolute path, normalised. ".." gives NotPermitted, while
    // an empty path, a relative path or a NUL byte is Malformed.
    QTest::newRow("anywhere") << QByteArray("/etc/hosts") << int(VfsPathGuard::Allowed)
                              << QByteArray("/etc/hosts");
    QTest::newRow("normalised") << QByteArray("//etc/./hosts/") << int(VfsPathGuard::Allowed)
                                << QByteArray("/etc/hosts");
    QTest::newRow("dot dot") << QByteArray("/S/../etc") << int(VfsPathGuard::NotPermitted)
                             << QByteArray();
    QTest::newRow("empty") << QByteArray() << int(VfsPathGuard::Malformed) << QByteArray();
    QTest::newRow("relative") << QByteArray("etc") << int(VfsPathGuard::Malformed) << QByteArray();
    QTest::newRow("NUL") << QByteArray("/etc\0/x", 7) << int(VfsPathGuard::Malformed)
                         << QByteArray();
}

void TestVfsServerPathGuard::ownMachine()
{
    QFETCH(QByteArray, path);
    QFETCH(int, verdict);
    QFETCH(QByteArray, local);
    // It needs no shares at all.
    const VfsPathGuard guard(VfsPathGuard::Unrestricted, std::vector<PeerAclDto>());
    const VfsPathGuard::Decision decision =
        guard.check(path, VfsPathGuard::NeedWrite | VfsPathGuard::FollowLastLink);
    QCOMPARE(int(decision.verdict), verdict);
    if (decision.allowed())
        QCOMPARE(decision.nativePath, local);
}

void TestVfsServerPathGuard::sharesRootOnlyWhereAccepted()
{
    const VfsPathGuard guard = restrictedGuard();
    // The bare "%shares" name is allowed only with AcceptSharesRoot. It then sets sharesRoot and
    // gives an empty native path, and a trailing separator is refused even so.
    QVERIFY(!guard.check(QByteArray("%shares"), VfsPathGuard::NeedRead).allowed());
    const VfsPathGuard::Decision root =
        guard.check(QByteArray("%shares"), VfsPathGuard::AcceptSharesRoot);
    QVERIFY(root.allowed());
    QVERIFY(root.sharesRoot);
    QVERIFY(root.nativePath.isEmpty());
    QVERIFY(!guard.check(QByteArray("%shares/"), VfsPathGuard::AcceptSharesRoot).allowed());
}

void TestVfsServerPathGuard::shareWhoseFolderIsGoneAdmitsNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The share's folder was never created inside the temporary directory.
    const QString gone = dir.path() + "/gone";
    const std::vector<PeerAclDto> shares = {
        share(kShareUuid, gone, VfsPathGuard::ShareRead | VfsPathGuard::ShareWrite
                                    | VfsPathGuard::ShareDirectory),
    };
    const VfsPathGuard guard(VfsPathGuard::Restricted, shares);
    // Writing is refused both below the missing folder and at its own path, although writing new
    // places is normally allowed inside a share.
    QVERIFY(!guard.check(gone + "/x", VfsPathGuard::NeedWrite).allowed());
    QVERIFY(!guard.check(gone, VfsPathGuard::NeedWrite).allowed());
}

void TestVfsServerPathGuard::holdsShareFolder_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("holds");

    // A restricted guard reports share folders, their parents such as T, nested shares, link
    // selectors and the shared file. Plain directories inside a share and places outside are not
    // reported.
    QTest::newRow("share folder") << t("/S") << true;
    QTest::newRow("share folder, trailing separators") << t("/S//") << true;
    QTest::newRow("parent of a share") << t("") << true;
    QTest::newRow("nested share") << t("/S/ro") << true;
    QTest::newRow("link selector") << t("/Slink") << true;
    QTest::newRow("shared file") << t("/single.txt") << true;
    QTest::newRow("plain directory") << t("/S/sub") << false;
    QTest::newRow("link leading up") << t("/S/lnk-up") << false; // the link itself goes
    QTest::newRow("outside") << t("/out") << false;
}

void TestVfsServerPathGuard::holdsShareFolder()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, holds);
    QCOMPARE(restrictedGuard().holdsShareFolder(QFile::decodeName(path)), holds);
    // An unrestricted guard reports no path, whatever its share list holds.
    QVERIFY(!VfsPathGuard(VfsPathGuard::Unrestricted, m_shares)
                 .holdsShareFolder(QFile::decodeName(path)));
}

void TestVfsServerPathGuard::sharedPath_data()
{
    QTest::addColumn<bool>("linkShareOnly"); // only the share whose selector is a link
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("shared"); // below T; empty: none

    QTest::newRow("plain file") << false << t("/S/sub/f.txt") << QByteArray("/S/sub/f.txt");
    // sharedPath gives the resolved native place: lnk-in under the %shares name comes out as
    // T/S/sub.
    QTest::newRow("%shares path") << false << "%shares/" + kShareUuid.toUtf8() + "/lnk-in"
                                  << QByteArray("/S/sub");
    QTest::newRow("link inside") << false << t("/S/lnk-in/f.txt") << QByteArray("/S/sub/f.txt");
    QTest::newRow("link up onto the share") << false << t("/S/lnk-up/S/sub")
                                            << QByteArray("/S/sub");
    QTest::newRow("into the nested share") << false << t("/S/lnk-ro/r.txt")
                                           << QByteArray("/S/ro/r.txt");
    QTest::newRow("new name behind a link") << false << t("/S/dangling-in")
                                            << QByteArray("/S/new");
    QTest::newRow("shared file") << false << t("/single.txt") << QByteArray("/single.txt");
    // The link out is refused, and sharedPath is empty for a refused decision.
    QTest::newRow("link out") << false << t("/S/lnk-out") << QByteArray();
    // The share's folder is where its selector leads: a place in it is
    // named by the selector, the one path the peer knows it by.
    QTest::newRow("selector a link") << true << t("/Slink/lnk-in/f.txt")
                                     << QByteArray("/Slink/sub/f.txt");
    QTest::newRow("selector a link, link up") << true << t("/Slink/lnk-up/S") << QByteArray("/Slink");
}

void TestVfsServerPathGuard::sharedPath()
{
    QFETCH(bool, linkShareOnly);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, shared);
    // m_shares.at(2) is the share whose selector is T/Slink.
    const VfsPathGuard guard = linkShareOnly
        ? VfsPathGuard(VfsPathGuard::Restricted, { m_shares.at(2) })
        : restrictedGuard();
    const quint32 options = VfsPathGuard::NeedRead | VfsPathGuard::FollowLastLink;
    const VfsPathGuard::Decision decision = guard.check(path, options);
    // An empty expectation means sharedPath must return an empty array.
    QCOMPARE(guard.sharedPath(decision), shared.isEmpty() ? QByteArray() : t(shared.constData()));
    if (!shared.isEmpty()) {
        // Named so, it is admitted and leads to the same place.
        const VfsPathGuard::Decision again = guard.check(guard.sharedPath(decision), options);
        QVERIFY(again.allowed());
        QCOMPARE(again.nativePath, decision.nativePath);
    }
    const VfsPathGuard own(VfsPathGuard::Unrestricted, m_shares);
    // An unrestricted guard never names a shared path, even with the same shares.
    QCOMPARE(own.sharedPath(own.check(path, options)), QByteArray());
}

QTEST_GUILESS_MAIN(TestVfsServerPathGuard)
#include "tst_vfsserverpathguard.moc"
