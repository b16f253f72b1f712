#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <functional>
#include <memory>
#include <thread>

class QTcpSocket;

// A server on 127.0.0.1, on a free port, that serves one connection with a script on a thread
// of its own: for tests that need a server to misbehave (stall, close, ask for more than it
// should). Every wait gives up after a few seconds, so a client that never comes or never
// answers cannot hang the test; the destructor waits for the script to end.
//
//     FakeServer server([](FakeServer::Peer &peer) {
//         peer.write(greeting);
//         const QByteArray reply = peer.read(4);
//     });
//     connect_to("127.0.0.1", server.port());
class FakeServer
{
public:
    // The accepted connection, as the script sees it.
    class Peer
    {
    public:
        explicit Peer(QTcpSocket &socket) : socket_(socket) { }
        // Exactly `size` bytes from the client; fewer when it closed the connection or the
        // wait ran out.
        QByteArray read(qsizetype size);
        void write(const QByteArray &bytes);
        // Waits until the client closes the connection or `ms` pass, reading what it sends
        // meanwhile; true when it closed.
        bool wait_for_close(int ms);
        bool closed() const { return closed_; }
        // Everything read from the client so far.
        const QByteArray &received() const { return received_; }

    private:
        QTcpSocket &socket_;
        QByteArray received_;
        bool closed_ = false;
    };
    using Script = std::function<void(Peer &)>;

    explicit FakeServer(Script script);
    ~FakeServer();
    FakeServer(const FakeServer &) = delete;
    FakeServer &operator=(const FakeServer &) = delete;

    quint16 port() const { return port_; }
    // Waits for the script to end, then gives everything that the client sent.
    QByteArray finish();

    // How long one wait of the script lasts at most.
    static constexpr int WAIT_MS = 5000;

private:
    std::thread thread_;
    quint16 port_ = 0;
    QByteArray received_;
};
