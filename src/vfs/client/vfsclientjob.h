#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What every file-system client request record carries. The caller creates,
// reuses and frees its records; while a record is queued the client fills it
// and hands it back with the update signal of its kind. Callers may derive
// their own records to keep bookkeeping next to the request.
struct VfsClientJob
{
    enum JobStatus : quint32 {
        JobQueued = 0,
        JobRunning = 1,
        JobFailed = 3,   // could not be sent, refused by a listing, or timed out
        JobFinished = 4, // the reply arrived; see status
    };

    VfsClientJob() = default;
    VfsClientJob(const VfsClientJob&) = delete;
    VfsClientJob& operator=(const VfsClientJob&) = delete;
    virtual ~VfsClientJob() = default;

    // A folder that holds the request's paths; empty: none. Below it the
    // serving machine follows no link, so one that appears there while a
    // job runs never leads its requests elsewhere (links on the way to the
    // folder itself are followed as ever). A server that does not know
    // this looks the paths up as ever.
    QString beneath;

    // A request's path as it is sent: "folder/./rest" below the folder the
    // request names (beneath), as it is otherwise.
    static QByteArray wirePath(const QString& path, const QString& beneath);
    // Whether a request can carry path, named below beneath: a path longer
    // than the protocol takes could not be sent at all.
    static bool carries(const QString& path, const QString& beneath);

    quint32 jobStatus = JobQueued;
    quint8 status = 0; // FsoStatus of the reply, or FSO_STATUS_TIMEOUT
};
