#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <vector>

// The temporary files of one copy job, all on its destination machine: a new
// file is written under a hidden name beside its own until it is verified,
// then renamed. This is the one record of them, kept from the open that
// makes (or resumes) one until its rename, whichever way the file goes (on
// its own or in a lane beside others), so that however the job ends it
// removes exactly the files it made and did not rename, and never a file it
// found there.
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
        bool made = false;  // the job made it: an open of it answered
        bool removeWhenAnswered = false; // the job ended while its open was out
    };

    // An open of path is about to go out. A path not in the record is made
    // by that open, which fails when anything stands at the name; one in the
    // record was made by an earlier open of the job and is resumed.
    void opening(const QString& path);
    // The answer to an open of path: with a handle, or none; lost: no answer
    // came (the open may have made the file all the same). False when the
    // path is not one the record waits for. *removeNow: the job ended while
    // the open was out, and the file it made goes at once.
    bool answered(const QString& path, quint16 handle, bool lost, bool* removeNow);
    // A close of the destination's handle came back done.
    void closed(quint16 handle);
    void verified(const QString& path);
    // Renamed to its own name, or removed: no longer the job's.
    void forget(const QString& path);

    // The job made it and has not renamed or removed it.
    bool isOurs(const QString& path) const;
    // An open of the job still holds it (its close has not come back done).
    bool heldByJob(const QString& path) const;
    // Another copy holds it, or something not the job's stands at the name:
    // the job writes under another name.
    void avoid(const QString& path) { m_avoided.insert(path); }
    bool avoided(const QString& path) const { return m_avoided.contains(path); }

    // The job ends: the files to remove now, and those whose opens are out
    // are marked to go when they answer. After this, every later answer
    // that opened a file removes it.
    std::vector<File> endJob();
    bool ended() const { return m_ended; }
    // The job ended and opens of temporary files are still out.
    bool awaitingAnswers() const;

private:
    QHash<QString, File> m_files;
    QSet<QString> m_avoided;
    bool m_ended = false;
};
