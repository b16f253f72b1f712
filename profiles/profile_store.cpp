#include "app/main_window.h"

#include "app/message_box.h"
#include "app/write_all.h"
#include "profiles/connection_file.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtWidgets/QComboBox>

#include <optional>

namespace {

// Writes through a temporary file that replaces the old one on commit, so that a failed or
// interrupted save leaves the old file whole. A file made here is its owner's only; an
// existing one keeps its permissions (QSaveFile carries them over).
std::optional<QString> write_file(const QString &path, const QByteArray &bytes)
{
    const bool existed = QFileInfo::exists(path);
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered, so that every write reaches the system here: a buffered short write (a disk
    // with a little room left) is lost in the flush at commit, which then renames the
    // truncated file into place and reports success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    if (!existed && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return file.errorString();
    if (!write_all(file, bytes.constData(), bytes.size()))
        return file.errorString();
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

// Copies the file to the first free name of PATH.bak, PATH.bak.1, PATH.bak.2, ...; an earlier
// copy is never replaced.
std::optional<QString> copy_aside(const QString &path)
{
    for (int n = 0; n < 1000; ++n) {
        const QString copy = n == 0 ? path + QStringLiteral(".bak")
                                    : QStringLiteral("%1.bak.%2").arg(path).arg(n);
        const QFileInfo info(copy);
        if (info.exists() || info.isSymLink())
            continue;
        QFile source(path);
        if (source.copy(copy))
            return std::nullopt;
        return QStringLiteral("Could not copy %1 aside: %2").arg(path, source.errorString());
    }
    return QStringLiteral("Could not copy %1 aside: every name for the copy is taken").arg(path);
}

} // namespace

std::vector<ConnectionProfile> SQLManagerWindow::load_connections()
{
    if (!passwords)
        passwords = std::make_unique<ProfilePasswords>(make_platform_credential_store());
    connections_file_needs_copy = false;
    const QString path = connection_file::path();
    const QFileInfo info(path);
    if (!info.exists())
        return {};

    connection_file::Content content{{}, false};
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        if (file.error() == QFileDevice::NoError)
            content = connection_file::decode(bytes);
    }
    // Only a file can be lost to a save; with anything else at the path the save fails.
    connections_file_needs_copy = !content.used_whole && info.isFile();
    passwords->fill(content.profiles);
    return std::move(content.profiles);
}

void SQLManagerWindow::save_connections()
{
    if (!passwords)
        passwords = std::make_unique<ProfilePasswords>(make_platform_credential_store());
    const QString path = connection_file::path();
    QStringList errors;
    if (connections_file_needs_copy) {
        if (const auto error = copy_aside(path))
            errors << *error;
        else
            connections_file_needs_copy = false;
    }
    if (errors.isEmpty()) {
        // Entries are written before the file and removed after it, so that at no moment does
        // the file on disk name a server profile whose password is nowhere.
        errors << passwords->store(connections);
        if (const auto error = write_file(path, connection_file::encode(connections)))
            errors.prepend(*error);
        else
            errors << passwords->remove_stale(connections);
    }
    if (!errors.isEmpty()) {
        message_box::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to save connections:\n")
                                 + errors.join(QLatin1Char('\n')));
    }
}

void SQLManagerWindow::update_connection_combo()
{
    const QString remembered = connection_combo->currentText();
    // Clearing and refilling emit currentTextChanged; once the signal is connected, each
    // emission reaches on_connection_changed, which closes an open connection.
    connection_combo->clear();
    for (const ConnectionProfile &profile : connections)
        connection_combo->addItem(profile.text("name").value_or(QString()));
    if (!remembered.isEmpty()) {
        const int index = connection_combo->findText(remembered, Qt::MatchExactly
                                                                     | Qt::MatchCaseSensitive);
        if (index >= 0)
            connection_combo->setCurrentIndex(index);
    }
}
