// The server kinds this build was made without: connecting fails with how to get the support.
#include "db/backends/database_backend.h"

#if !QUARNVEIL_WITH_POSTGRES
std::unique_ptr<Connection> connect_postgres(const ServerParams &)
{
    throw DatabaseError(missing_support_message(DatabaseKind::PostgreSQL));
}
#endif

#if !QUARNVEIL_WITH_MYSQL
std::unique_ptr<Connection> connect_mysql(const ServerParams &)
{
    throw DatabaseError(missing_support_message(DatabaseKind::MySQL));
}
#endif
