/*
 * Runs a scripted TCP server for one client on its own thread, with blocking socket calls instead
 * of an event loop. The constructor returns once the thread has reported its port; the thread then
 * accepts a client, lets the script drive it through a Peer and stores the bytes the Peer read.
 * finish() joins the thread before it touches those bytes, so they need no lock.
 */
#include "support/fake_server.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>
#include <QtNetwork/QSslSocket>
#endif

#include <future>

namespace {

// Accepts every connection as a socket that can turn into TLS later, where the build has TLS.
class UpgradableServer : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
#if QT_CONFIG(ssl)
        auto *socket = new QSslSocket(this);
#else
        auto *socket = new QTcpSocket(this);
#endif
        // Only a queued socket comes out of nextPendingConnection; one that cannot take the
        // descriptor is dropped here.
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

#if QT_CONFIG(ssl)
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
#endif

} // namespace

TlsFiles test_tls_files()
{
    return {qEnvironmentVariable("QUARNVEIL_TLS_CERT"), qEnvironmentVariable("QUARNVEIL_TLS_KEY")};
}

bool fake_server_tls_available()
{
#if QT_CONFIG(ssl)
    const TlsFiles files = test_tls_files();
    return QSslSocket::supportsSsl() && !files.certificate.isEmpty() && !files.key.isEmpty();
#else
    return false;
#endif
}

QByteArray FakeServer::Peer::read(qsizetype size)
{
    QByteArray bytes;
    // One deadline spans the whole read, so a client that trickles single bytes cannot stretch it
    // beyond WAIT_MS.
    QDeadlineTimer deadline(WAIT_MS);
    while (bytes.size() < size && !closed_) {
        // Buffered bytes are checked first because waitForReadyRead waits for new ones.
        if (socket_.bytesAvailable() == 0
            && !socket_.waitForReadyRead(int(deadline.remainingTime()))) {
            closed_ = socket_.state() != QAbstractSocket::ConnectedState;
            if (deadline.hasExpired() || closed_)
                break;
            continue;
        }
        // Takes no more than is missing; bytes of a following packet stay in the socket for the
        // next read.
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
    // No event loop would send the bytes later, so they are pushed out here.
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

bool FakeServer::Peer::start_tls()
{
#if QT_CONFIG(ssl)
    auto *tls = qobject_cast<QSslSocket *>(&socket_);
    if (tls == nullptr || !fake_server_tls_available())
        return false;
    const TlsFiles files = test_tls_files();
    // The certificate and key must be in place before startServerEncryption begins the handshake.
    // VerifyNone means that the client is not asked for a certificate.
    QSslConfiguration configuration = tls->sslConfiguration();
    configuration.setLocalCertificate(QSslCertificate(file_bytes(files.certificate)));
    configuration.setPrivateKey(QSslKey(file_bytes(files.key), QSsl::Rsa));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls->setSslConfiguration(configuration);
    tls->startServerEncryption();
    encrypted_ = tls->waitForEncrypted(WAIT_MS);
    return encrypted_;
#else
    return false;
#endif
}

FakeServer::FakeServer(Script script)
{
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    // Each path must set `listening`, or the constructor would wait forever; port 0 reports that
    // listening failed. The script must not throw, since an exception that leaves a thread ends
    // the process.
    thread_ = std::thread([this, script = std::move(script), &listening]() mutable {
        UpgradableServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            listening.set_value(0);
            return;
        }
        listening.set_value(server.serverPort());
        if (!server.waitForNewConnection(WAIT_MS))
            return;
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        server.close();
        // The server was the socket's parent; now the unique_ptr alone owns it.
        socket->setParent(nullptr);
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
    // A second call, such as the destructor's after an explicit finish(), skips the join and gives
    // the same bytes.
    if (thread_.joinable())
        thread_.join();
    return received_;
}
