#pragma once

#include <QByteArray>

// True when a name that a peer sent for a directory entry can safely become
// one component of a local path: not empty, not "." or "..", and free of '/'
// and NUL. A backslash is an ordinary character of a name here; a peer whose
// separator it is must refuse it itself. Entries with any other name are
// dropped on arrival.
bool isSafeEntryName(const QByteArray& name);

// The longest name (in bytes) of one directory entry that the file systems
// of Linux take (NAME_MAX); a copy's final name (OpenFinalName) longer than
// this is refused by the writer, by the server that receives it, and by the
// record of temporary files.
constexpr int MaxEntryNameBytes = 255;
