/*
 * Listens on a loopback port and passes each connection's bytes to a given server and back,
 * counting connections on the way. The sockets belong to a relay thread with its own event loop,
 * so traffic flows while the test's thread is blocked. The constructor waits until the port is
 * known, and the destructor stops the loop and joins the thread. What the test reads meanwhile is
 * atomic or guarded by mutex_.
 */
#include "support/tcp_proxy.h"

#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <atomic>
#include <mutex>
#include <utility>

// The relay's thread: the listening socket and every connection live and die in run().
class TcpProxy::Relay : public QThread
{
public:
    Relay(QString host, quint16 port) : host_(std::move(host)), server_port_(port) { }

    quint16 start_listening()
    {
        start();
        // Waits for run() to release the semaphore. port_ is not written after that, so it is read
        // without a lock; it is 0 when listening failed.
        listening_.acquire();
        return port_;
    }

    std::atomic<int> open {0};
    std::atomic<int> made {0};

    QList<quint16> server_side_ports() const
    {
        const std::lock_guard lock(mutex_);
        return server_side_ports_;
    }

protected:
    void run() override
    {
        QTcpServer listener;
        // Port 0 lets the system pick a free one.
        if (listener.listen(QHostAddress::LocalHost, 0))
            port_ = listener.serverPort();
        // Released on failure too, or start_listening would wait forever.
        listening_.release();
        if (port_ == 0)
            return;
        // The listener is the context object because it lives in this thread; the QThread object
        // itself belongs to the thread that created it. One signal may stand for several pending
        // clients, hence the loop.
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [this, &listener] {
            while (QTcpSocket *client = listener.nextPendingConnection())
                relay(client);
        });
        exec();
        // Ends what is still open without running the handlers, which the sockets' own
        // destructors would otherwise reach half-destroyed.
        for (QTcpSocket *client : listener.findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly)) {
            // This disconnect() is QObject's: it cuts signal connections, not the network link.
            // The server's socket is a child of its client.
            for (QTcpSocket *socket : client->findChildren<QTcpSocket *>())
                socket->disconnect();
            client->disconnect();
        }
    }

private:
    // Passes the client's bytes to a new connection to the server, and back.
    void relay(QTcpSocket *client)
    {
        ++made;
        ++open;
        auto *server = new QTcpSocket(client);
        // Bytes that arrive before the server is connected stay in the client's buffer; the
        // connected handler calls this again to send them.
        const auto to_server = [client, server] {
            if (server->state() == QAbstractSocket::ConnectedState)
                server->write(client->readAll());
        };
        QObject::connect(client, &QTcpSocket::readyRead, server, to_server);
        QObject::connect(server, &QTcpSocket::connected, server, [this, server, to_server] {
            {
                const std::lock_guard lock(mutex_);
                server_side_ports_ << server->localPort();
            }
            to_server();
        });
        QObject::connect(server, &QTcpSocket::readyRead, client,
                         [client, server] { client->write(server->readAll()); });
        QObject::connect(client, &QTcpSocket::disconnected, client, [this, client, server] {
            --open;
            to_server_then_close(client, server);
        });
        // Bytes the server sent just before closing are passed on first; disconnectFromHost closes
        // only once they are written.
        QObject::connect(server, &QTcpSocket::disconnected, client, [client, server] {
            client->write(server->readAll());
            client->disconnectFromHost();
        });
        // A connection attempt that fails emits no disconnected signal, so without this the client
        // would be left waiting.
        QObject::connect(server, &QTcpSocket::errorOccurred, client, [client, server] {
            if (server->state() != QAbstractSocket::ConnectedState)
                client->disconnectFromHost();
        });
        server->connectToHost(host_, server_port_);
    }

    static void to_server_then_close(QTcpSocket *client, QTcpSocket *server)
    {
        if (server->state() == QAbstractSocket::ConnectedState)
            server->write(client->readAll());
        server->disconnectFromHost();
    }

    const QString host_;
    const quint16 server_port_;
    quint16 port_ = 0;
    QSemaphore listening_;
    mutable std::mutex mutex_;
    QList<quint16> server_side_ports_;
};

TcpProxy::TcpProxy(const QString &server_host, quint16 server_port)
    : relay_(std::make_unique<Relay>(server_host, server_port))
{
    port_ = relay_->start_listening();
}

TcpProxy::~TcpProxy()
{
    // quit() ends exec(), and run() then tears down the sockets in their own thread. The wait has
    // to come before relay_ is destroyed, as a QThread must not be destroyed while running.
    relay_->quit();
    relay_->wait();
}

// The count follows the relay's thread, so it can lag briefly behind a client that has just
// connected or closed.
int TcpProxy::open_connections() const
{
    return relay_->open;
}

int TcpProxy::connections_made() const
{
    return relay_->made;
}

QList<quint16> TcpProxy::server_side_ports() const
{
    return relay_->server_side_ports();
}
