/*
 * Plays a scripted server to one client, over a loopback port that the system picks. The
 * constructor returns once the thread has reported its port; the sockets are made and used on that
 * thread alone. What the client sent is copied to received_ after the script returns, so it is
 * read only after the join in finish().
 */
#include "support/fake_server.h"

#include <QtCore/QDeadlineTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <future>

// One deadline covers the whole call, so the result is shorter than size when time runs out or the
// client disconnects.
QByteArray FakeServer::Peer::read(qsizetype size)
{
    QByteArray bytes;
    QDeadlineTimer deadline(WAIT_MS);
    while (bytes.size() < size && !closed_) {
        if (socket_.bytesAvailable() == 0
            && !socket_.waitForReadyRead(int(deadline.remainingTime()))) {
            closed_ = socket_.state() != QAbstractSocket::ConnectedState;
            if (deadline.hasExpired() || closed_)
                break;
            continue;
        }
        // With size 4 and 10 bytes waiting, 6 stay for the next read.
        const QByteArray more = socket_.read(size - bytes.size());
        received_ += more;
        bytes += more;
    }
    return bytes;
}

void FakeServer::Peer::write(const QByteArray &bytes)
{
    socket_.write(bytes);
    QDeadlineTimer deadline(WAIT_MS);
    while (socket_.bytesToWrite() > 0 && !deadline.hasExpired()
           && socket_.waitForBytesWritten(int(deadline.remainingTime()))) { }
}

bool FakeServer::Peer::wait_for_close(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!closed_ && !deadline.hasExpired()) {
        if (socket_.waitForReadyRead(int(deadline.remainingTime())))
            received_ += socket_.readAll();
        else
            closed_ = socket_.state() != QAbstractSocket::ConnectedState;
    }
    return closed_;
}

FakeServer::FakeServer(Script script)
{
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    thread_ = std::thread([this, script = std::move(script), &listening]() mutable {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            // Without a value here too, port.get() would block forever; 0 means that listening
            // failed.
            listening.set_value(0);
            return;
        }
        listening.set_value(server.serverPort());
        if (!server.waitForNewConnection(WAIT_MS))
            return;
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        server.close();
        Peer peer(*socket);
        script(peer);
        received_ = peer.received();
        socket->abort();
    });
    port_ = port.get();
}

FakeServer::~FakeServer()
{
    finish();
}

QByteArray FakeServer::finish()
{
    // Joins once, so the destructor can follow an explicit finish().
    if (thread_.joinable())
        thread_.join();
    return received_;
}
