#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

// The temporary files of one copy job, all on its destination machine: a new
// file is written under a hidden name beside its own until it is verified,
// then renamed. This is the one record of them, kept from the open that
// makes (or resumes) one until its rename, whichever way the file goes (on
// its own or in a lane beside others), so that however the job ends it
// removes exactly the files it made and did not rename, and never a file it
// found there. It also makes the one decision of where such a file is
// written and how it is opened (openFor()).
//
// The destination knows each file as this job's by the job's token (see
// VfsMirkCommand::OpenHeld): it holds the file for the job from its making
// to its rename, lets no other copy take it meanwhile, and removes it for
// the job only while it is the file the job made.
class VfsCopyTemporaryFiles
{
public:
    enum State {
        Opening,  // an open is out for it
        Open,     // an open of the job holds it (handle)
        Closed,   // no handle of the job holds it: kept for a later try to resume
        Verified, // its content is the source's; it waits for its name
    };
    struct File
    {
        QString path;
        State state = Opening;
        quint16 handle = 0; // the destination's, until its close came back done
        bool made = false;  // the job made it: an open of it answered with a handle
        bool removeWhenAnswered = false; // the job ended while its open was out
        // An open of it whose answer was lost: the destination knows whether
        // it made the file for this job; only the destination may say so
        // (a removal with the job's token).
        bool unsure = false;
        qint64 recordBytes = 0; // see recordBytes()
    };

    // What the job knows of the folder a file goes to, from its last
    // listing there: names, those that are neither file nor link, and links.
    struct Folder
    {
        bool listed = false; // the fields below are of this folder
        const QSet<QString>* names = nullptr;
        const QSet<QString>* notFiles = nullptr;
        const QHash<QString, QString>* links = nullptr;
    };

    // Where a file to be named name in directory is written, and how it is
    // opened: the first of its temporary names that is the job's own, or
    // not known to be taken; never one another copy holds, or where
    // something stands that is not the job's (the destination answers so,
    // and the name is avoided from then on). A file at the name is asked
    // for all the same: one a copy left behind when it stopped is taken
    // over by the destination, which refuses anything else. Empty path
    // when every name is taken.
    struct OpenPlan
    {
        QString path;
        quint32 flags = 0; // the OPEN_FILE flags that write it
        bool resumes = false; // the job's own file, opened again
    };
    OpenPlan openFor(const QString& directory, const QString& name, bool partNameTaken,
                     const Folder& folder) const;
    // How many temporary names one file may try before it gives up.
    static constexpr int MaxNames = 4096;

    explicit VfsCopyTemporaryFiles(quint64 token = 0);
    // The job's token, never 0.
    quint64 token() const { return m_token; }

    // An open of path, to become finalPath, is about to go out.
    void opening(const QString& path, const QString& finalPath);
    // Whether an open of a temporary file ever went out.
    bool openedAny() const { return m_openedAny; }
    // The answer to an open of path: with a handle, or none; lost: no answer
    // came (the open may have made the file all the same, or found a file
    // that is not the job's: a name the job had not made is the job's no
    // more). What is to be
    // removed now, the job having ended while the open was out: a file it
    // opened (RemoveOwn), or whatever the destination made for the job's
    // token, if anything (RemoveByToken: nothing else may be removed).
    enum Removal { Keep, RemoveOwn, RemoveByToken };
    Removal answered(const QString& path, quint16 handle, bool lost);
    // A close of the destination's handle came back done.
    void closed(quint16 handle);
    void verified(const QString& path);
    // Renamed to its own name, or removed: no longer the job's.
    void forget(const QString& path);

    // The files the destination may hold for the job now (opened, and not
    // yet renamed or removed; those whose opens were lost among them), and
    // what its record of them may take in bytes: the destination bounds
    // both for the copies of one peer (see VfsCopyJob::MaxUnfinishedFiles).
    int held() const { return int(m_files.size() + m_unsure.size()); }
    qint64 heldBytes() const { return m_heldBytes; }
    // Called whenever held() or heldBytes() changed.
    void setHeldChanged(std::function<void()> changed) { m_heldChanged = std::move(changed); }
    // What the destination's record of one temporary file at path, to take
    // the name of finalPath, takes at most, as this program counts it there:
    // a line of fixed fields, and two hex digits for every byte of the peer's
    // id, the file's handle, the file's path with every link resolved and
    // the name it is to take. A path below a share ("%shares/{…}/…") is
    // below the share's folder there, taken as ShareFolderBytes long.
    static qint64 recordBytes(const QString& path, const QString& finalPath);
    static constexpr int ShareFolderBytes = 256;

    // The job made it and has not renamed or removed it.
    bool isOurs(const QString& path) const;
    // An open of the job still holds it (its close has not come back done).
    bool heldByJob(const QString& path) const;
    // The name a path stands for to the user: the final name of one of the
    // job's temporary files, the path itself otherwise.
    QString shownPath(const QString& path) const;
    // Another copy holds it, or something not the job's stands at the name:
    // the job writes under another name.
    void avoid(const QString& path) { m_avoided.insert(path); }
    // The DELETE_FILE flags that remove a file of the job: by its token
    // (DeleteTemporary), and for a destination that does not know tokens,
    // while no open holds it unless the job itself holds it.
    static quint32 deleteFlags(bool heldByJob);

    // The job ends: the files to remove now (those whose opens were lost
    // among them, to be removed only by the token), and those whose opens
    // are out are marked to go when they answer. After this, every later
    // answer that opened a file removes it.
    std::vector<File> endJob();
    bool ended() const { return m_ended; }
    // The job ended and opens of temporary files are still out.
    bool awaitingAnswers() const;

private:
    quint64 m_token;
    // Forgets the file at it, with what its record takes.
    QHash<QString, File>::iterator eraseFile(QHash<QString, File>::iterator it);

    QHash<QString, File> m_files;
    QSet<QString> m_avoided;
    QHash<QString, qint64> m_unsure; // with what their records take
    qint64 m_heldBytes = 0;
    std::function<void()> m_heldChanged;
    void heldChanged()
    {
        if (m_heldChanged)
            m_heldChanged();
    }
    // Every temporary name opened and not yet renamed or removed, with the
    // final name it stands for.
    QHash<QString, QString> m_finalPaths;
    bool m_ended = false;
    bool m_openedAny = false;
};
