#include "common/write_all.h"

#include <QtCore/QIODevice>

bool write_all(QIODevice &device, const char *data, qint64 size)
{
    for (qint64 written = 0; written < size;) {
        const qint64 n = device.write(data + written, size - written);
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}
