#pragma once

#include <QtCore/QtGlobal>

class QIODevice;

// Writes every byte to the device, going on after short writes. A short write carries no error
// of its own (a disk with a little room left takes part of the bytes); the write after it fails
// with the system's reason. Gives false on that failure, with the device's errorString() set.
bool write_all(QIODevice &device, const char *data, qint64 size);
