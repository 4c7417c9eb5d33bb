#pragma once

#include "jobs/vfscopydto.h"

#include <QObject>
#include <QPointer>

class Filer;
class FilerPane;
class QWidget;
class VfsDeleteJob;
class VfsManager;

// What the file panes of one main window share: which pane is active and,
// through it, which Filer; the internal clipboard of files; and the files of
// other machines that an application opens once they are copied here. Every
// shared action reaches every Filer; a Filer acts only when it is
// activeFiler().
class FilerHub : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Filer* activeFiler READ activeFiler NOTIFY activeFilerChanged)
public:
    explicit FilerHub(QObject* parent = nullptr);
    ~FilerHub() override;

    // The clipboard record, read and overwritten in place.
    VfsCopyDto* clipboard();

    // Copies the launch's files into its local directory and keeps the
    // launch in the clipboard record's pending launches until that copy has
    // ended: then the application gets the local copies when every one of
    // them came over, and nothing when the copy failed or was aborted. The
    // copy runs here, not in the Filer that took the request, so closing
    // that Filer loses nothing; what the user is told shows in the Filer
    // active when the copy ends.
    void startDeferredLaunch(const VfsDeferredLaunch& launch);

    // The job starter of the window's copies and moves (paste, Copy to,
    // Move to, drops, launch copies), made on first use. It outlives every
    // Filer, so closing the Filer that started a job cuts no job short: a
    // move is not left half done, and a cut still deletes its verified
    // sources when its copy ends.
    VfsManager* jobs();

    // Runs a trash or delete job that origin made of its selection, beside
    // the copies (jobs()): closing origin cuts it no shorter, and the job is
    // the hub's from here on. origin shows the job's progress while it is
    // there. When the job ends, the folder it changed is listed again and a
    // failure shows in origin's status bar, or, once origin is gone, in the
    // active Filer's. When the peer has no trash for an item, the job waits
    // for the question whether to delete permanently instead: asked over
    // origin, or, once origin is gone, over the active Filer (the window
    // when there is none); a question whose Filer goes before it is answered
    // is asked again over the active one.
    void startDelete(VfsDeleteJob* job, Filer* origin);

signals:
    void activeFilerChanged();
    void activeFilerPaneChanged();

public slots:
    // The current Filer of the active pane, asked anew on every call; null
    // while no pane is active.
    Filer* activeFiler() const;
    // Announces the Filer when the pane is the active one and the Filer is
    // not the one announced last.
    void setActiveFiler(FilerPane* filerPane, Filer* activeFiler);
    FilerPane* activeFilerPane() const;
    void setActiveFilerPane(FilerPane* activeFilerPane);

private:
    void onLaunchCopyFinished(const VfsCopyDto& request);
    void onLaunchCopyFailed(const VfsCopyDto& request);
    // Takes the launch waiting for that copy out of the pending ones; false
    // when none waits for it.
    bool takePendingLaunch(const QString& id, VfsDeferredLaunch* taken);
    void tellActiveFiler(const QString& message);
    void askTrashFailed(VfsDeleteJob* job, const QPointer<Filer>& origin);
    void endDelete(VfsDeleteJob* job, const QPointer<Filer>& origin, bool aborted);
    // Where a job's question or message goes: origin while it is there,
    // else the active Filer, else the window that holds the hub.
    QWidget* host(const QPointer<Filer>& origin) const;

    QPointer<Filer> m_announcedFiler; // null once that Filer is gone
    QPointer<FilerPane> m_activePane;
    VfsCopyDto m_clipboard;
    VfsManager* m_jobs = nullptr; // made on first use
};
