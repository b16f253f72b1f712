#pragma once

#include <QtCore/QDeadlineTimer>
#include <QtCore/QString>

#include <memory>

// A store of secrets by key, the platform's credential store behind it. Each operation runs to
// completion, or until its deadline, before it returns. Error texts are the store's own and
// never hold a secret.
class CredentialStore
{
public:
    enum class Status {
        Ok,
        NotFound, // read only: the store answered and holds no entry under the key
        Locked, // the store holds its entries locked away; it may open later in the run
        TimedOut, // the store did not answer before the deadline
        Failed, // any other failure, described by the error text
    };
    struct Result
    {
        Status status = Status::Ok;
        QString password; // the entry's secret, after a read that gave Ok
        QString error; // for Locked, TimedOut and Failed
    };

    virtual ~CredentialStore() = default;

    Result read(const QString &key, QDeadlineTimer deadline = QDeadlineTimer::Forever)
    {
        return read_entry(key, deadline);
    }
    Result write(const QString &key, const QString &password,
                 QDeadlineTimer deadline = QDeadlineTimer::Forever)
    {
        return write_entry(key, password, deadline);
    }
    // Removing a key that has no entry gives Ok.
    Result remove(const QString &key, QDeadlineTimer deadline = QDeadlineTimer::Forever)
    {
        return remove_entry(key, deadline);
    }

protected:
    // A store whose calls cannot be given up half-way may ignore the deadline; one that can
    // gives TimedOut once it has passed, and may then be left with the request still running.
    virtual Result read_entry(const QString &key, QDeadlineTimer deadline) = 0;
    virtual Result write_entry(const QString &key, const QString &password, QDeadlineTimer deadline)
        = 0;
    virtual Result remove_entry(const QString &key, QDeadlineTimer deadline) = 0;
};

// The platform's credential store, with the entries under the service name given, the
// program's name (profiles/platform_credential_store.cpp picks the implementation). It never
// falls back to a store in the clear: when the platform's store cannot be used, each operation
// fails.
std::unique_ptr<CredentialStore> make_platform_credential_store(const QString &service);
