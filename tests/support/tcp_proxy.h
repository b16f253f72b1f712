#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <memory>

// A relay on 127.0.0.1, on a free port, that passes every connection made to it on to a real
// server, on a thread of its own (the client libraries connect and wait on the GUI thread).
// It tells a test what the server's clients do with their connections: how many are open now,
// and from which ports it reached the server, which is how the server names its sessions.
// A connection ends on both sides as soon as either side ends it.
//
//     TcpProxy proxy(params.host, params.port);
//     connect_to("127.0.0.1", proxy.port());
//     QTRY_COMPARE(proxy.open_connections(), 0);
class TcpProxy
{
public:
    TcpProxy(const QString &server_host, quint16 server_port);
    ~TcpProxy();
    TcpProxy(const TcpProxy &) = delete;
    TcpProxy &operator=(const TcpProxy &) = delete;

    // 0 when it could not listen.
    quint16 port() const { return port_; }
    // The connections that clients made to the relay and have not closed.
    int open_connections() const;
    // How many connections clients have made to the relay.
    int connections_made() const;
    // The relay's own port of each connection it made to the server, in the order made.
    QList<quint16> server_side_ports() const;

private:
    class Relay;
    std::unique_ptr<Relay> relay_;
    quint16 port_ = 0;
};
