/*
 * Turns the "%shares" token in stored paths and texts into what the user sees, and maps a typed
 * place back to a share. replaced() substitutes "%shares" on its own with the translated shares
 * place. It substitutes "%shares/{reference}" with that share's name from the first peer VFS model
 * that knows it, or a generic "shared folder". path() and text() differ only in which peers'
 * models they collect. sharePath() works the other way: it strips the shares prefix from shown
 * text, finds the longest share name the rest begins with, and rebuilds the model path.
 */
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
    // The braced reference is optional, 1 to 64 characters long, with no braces or slashes, after
    // either a slash or a backslash. "%shares" followed by anything else matches only the bare
    // token.
    static const QRegularExpression re(QStringLiteral("%shares(?:[/\\\\](\\{[^{}/\\\\]{1,64}\\}))?"));
    return re;
}

QString shareName(const QList<const VfsModel*>& models, const QString& reference)
{
    for (const VfsModel* model : models) {
        // The lookup uses each model's own separator, so the same reference can resolve in models
        // with different separators.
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
        // For example, "%shares/{x}/Photos" with a share named "Docs" becomes "Docs/Photos", and a
        // bare "%shares" becomes the translated place name.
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
    // Peers are looked up only when the token is present. Each model is added once, even when
    // several uuids lead to it.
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

ShownPlace::Lookup ShownPlace::sharePath(const IPeer* peer, const QString& shown, QString* path, QString* name)
{
    const VfsModel* model = modelOf(peer);
    const QModelIndex shares = model ? model->indexForPath(kShares) : QModelIndex();
    // NotListed covers a missing peer or model, a model without a shares folder, and one whose
    // shares folder is not listed.
    if (!shares.isValid() || !model->isListed(shares))
        return NotListed;
    const QChar separator = model->pathSeparator();
    QString typed = shown;
    // Trailing slashes and separators are removed down to one character, so "Docs/" matches the
    // share "Docs".
    while (typed.size() > 1 && (typed.endsWith(QLatin1Char('/')) || typed.endsWith(separator)))
        typed.chop(1);
    // The crumbs begin with the shares' place itself.
    const QString place = qtTrId("place-shares");
    for (const QString& root : { place, kShares }) {
        if (typed.startsWith(root + QLatin1Char('/')) || typed.startsWith(root + separator)) {
            typed = typed.mid(root.size() + 1);
            break;
        }
    }
    // The longest share name the text begins with, as a whole component: a
    // name may hold a slash.
    int bestLength = -1;
    QStringList references;
    const int rows = model->rowCount(shares);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex share = model->index(row, 0, shares);
        const QString shareName = share.data(VfsModel::NameRole).toString();
        // Names of equal length are still checked, so that two shares with the same name are both
        // collected.
        if (shareName.isEmpty() || shareName.size() < bestLength)
            continue;
        const int length = shareName.size();
        // typed.at(length) is reached only when typed starts with the name and differs from it, so
        // it is longer than the name. With shares "Photos" and "Photos/2020", the text
        // "Photos/2020/a" picks the second.
        const bool matches = typed == shareName
                             || (typed.startsWith(shareName)
                                 && (typed.at(length) == QLatin1Char('/') || typed.at(length) == separator));
        if (!matches)
            continue;
        if (length > bestLength) {
            bestLength = length;
            references.clear();
        }
        references << model->pathForIndex(share);
    }
    if (references.isEmpty())
        return NoShare;
    if (name)
        *name = typed.left(bestLength);
    // The name is still handed back, so the caller can say which name was ambiguous.
    if (references.size() > 1)
        return SeveralShares;
    // The folders in the share, by name: none leads up and out of it.
    QString rest;
    const QString inside = QString(typed.mid(bestLength)).replace(separator, QLatin1Char('/'));
    // For example, "Docs/a/./b" keeps a and b, each joined with the model's separator, while any
    // ".." gives NoShare.
    for (const QString& part : inside.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return NoShare;
        if (part != QLatin1String("."))
            rest += separator + part;
    }
    if (path)
        *path = references.first() + rest;
    return ShareFound;
}
