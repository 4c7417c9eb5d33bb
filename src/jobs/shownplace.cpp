#include "jobs/shownplace.h"

#include "models/vfsmodel.h"
#include "peer/ipeer.h"
#include "peer/peermodel.h"

#include <QRegularExpression>

namespace {

const QString kShares = QStringLiteral("%shares");

// "%shares", and the share reference after it when there is one.
const QRegularExpression& shareReference()
{
    static const QRegularExpression re(QStringLiteral("%shares(?:[/\\\\](\\{[^{}/\\\\]{1,64}\\}))?"));
    return re;
}

QString shareName(const QList<const VfsModel*>& models, const QString& reference)
{
    for (const VfsModel* model : models) {
        const QModelIndex index = model->indexForPath(kShares + model->pathSeparator() + reference);
        const QString name = index.isValid() ? index.data(VfsModel::NameRole).toString() : QString();
        if (!name.isEmpty())
            return name;
    }
    //% "shared folder"
    return qtTrId("place-unknown-share");
}

QString replaced(const QString& text, const QList<const VfsModel*>& models)
{
    if (!text.contains(kShares))
        return text;
    QString out;
    int from = 0;
    for (auto it = shareReference().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += text.midRef(from, match.capturedStart() - from);
        const QString reference = match.captured(1);
        out += reference.isEmpty() ? qtTrId("place-shares") : shareName(models, reference);
        from = match.capturedEnd();
    }
    out += text.midRef(from);
    return out;
}

const VfsModel* modelOf(const IPeer* peer)
{
    return peer ? qobject_cast<const VfsModel*>(peer->vfsFileSystemModel()) : nullptr;
}

} // namespace

QString ShownPlace::path(const IPeer* peer, const QString& path)
{
    QList<const VfsModel*> models;
    if (const VfsModel* model = modelOf(peer))
        models << model;
    return replaced(path, models);
}

QString ShownPlace::text(const QString& text, const QStringList& peerUuids)
{
    QList<const VfsModel*> models;
    if (text.contains(kShares)) {
        PeerModel* peers = PeerModel::instance();
        for (const QString& uuid : peerUuids) {
            const VfsModel* model = peers ? modelOf(peers->getPeerForUuid(uuid)) : nullptr;
            if (model && !models.contains(model))
                models << model;
        }
    }
    return replaced(text, models);
}
