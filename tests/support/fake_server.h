#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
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
        // Turns the connection into a TLS server connection with the certificate and key of
        // test_tls_files (PEM); true once the handshake is done. From then on read, write
        // and received() are the plain bytes inside TLS. False without TLS support.
        bool start_tls();
        bool encrypted() const { return encrypted_; }
        // Everything read from the client so far.
        const QByteArray &received() const { return received_; }

    private:
        QTcpSocket &socket_;
        QByteArray received_;
        bool closed_ = false;
        bool encrypted_ = false;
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

// The throwaway certificate and key (PEM files) that the certificate service makes for a run:
// QUARNVEIL_TLS_CERT and QUARNVEIL_TLS_KEY. Empty texts when the service did not run.
struct TlsFiles
{
    QString certificate;
    QString key;
};
TlsFiles test_tls_files();
// Whether the fake server can speak TLS in this build and run: Qt's TLS support and the
// certificate service's files.
bool fake_server_tls_available();
