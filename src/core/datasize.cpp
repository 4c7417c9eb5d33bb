#include "core/datasize.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

QString dataSizeText(quint64 bytes, int precision, const QLocale& locale)
{
    if (bytes < 1000) {
        //% "%n byte(s)"
        const QString text = qtTrId("data-size-bytes", int(bytes));
        // Without the program's translations (a test, a tool) the id comes
        // back: Qt's own text stands in.
        if (text != QLatin1String("data-size-bytes"))
            return text;
    }
    const quint64 largest = quint64(std::numeric_limits<qint64>::max());
    return locale.formattedDataSize(qint64(std::min(bytes, largest)), precision, QLocale::DataSizeSIFormat);
}
