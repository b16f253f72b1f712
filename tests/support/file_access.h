#pragma once

#include <QtCore/QString>

// Who may do what with a file, beyond what the permission functions of QFile reach on Windows.

// Keeps a file from being read, by its owner too, while it lives or until release(): on Unix
// by taking its permission bits away, on Windows by holding it open without sharing, as another
// program may. (An ACL that keeps the owner out would do on Windows, but Wine, which makes the
// Unix mode bits from it, then lets nobody give the file its ACL back.)
class UnreadableFile
{
public:
    explicit UnreadableFile(const QString &path);
    ~UnreadableFile();
    UnreadableFile(const UnreadableFile &) = delete;
    UnreadableFile &operator=(const UnreadableFile &) = delete;

    bool is_set() const { return set_; }
    // The file readable and writable by its owner again; false when it could not be.
    bool release();

private:
    QString path_;
    bool set_ = false;
#ifdef Q_OS_WIN
    void *handle_ = nullptr;
#endif
};

// The file's ACL on Windows, entry by entry: "protected; allow user full" for one that gives the
// current user full control, nobody else anything, and takes nothing from its folder. "protected"
// leads when the ACL takes no entries from the folder; each entry is "allow" or "deny", whom it
// names ("user" for the current user, a SID string for others), the rights ("full", or their bits
// in hexadecimal) and ", inherited" for an entry that came from the folder. "no ACL" where the
// system keeps none, or the reason when it cannot be read.
QString acl_text(const QString &path);

// What acl_text gives for a file that set_owner_only_acl made its owner's only. On Windows that
// is "protected; allow user full". Wine keeps no ACL of a file: it sets the Unix mode bits from
// one and makes one up from them when asked, never protected and always with SYSTEM (S-1-5-18);
// there it is "allow S-1-5-18 full; allow user full", from the mode 0600.
QString owner_only_acl_text();
