#pragma once

#include <QString>

// Why a file-system request failed, in words for the user, from the status
// byte of its reply ("not permitted", "the disk is full"); never the number.
// A status this program does not know (a newer peer's) is an unknown error.
QString fsoStatusText(quint8 status);
