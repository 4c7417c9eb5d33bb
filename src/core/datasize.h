#pragma once

#include <QLocale>
#include <QString>

// A number of bytes as people read it, in SI units ("1 byte", "999 bytes",
// "1.5 MB"), in the locale's language. Below a kilobyte the count takes its
// singular or plural, which Qt's own data-size text does not ("1 bytes").
QString dataSizeText(quint64 bytes, int precision, const QLocale& locale = QLocale());
