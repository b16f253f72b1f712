#include "profiles/store/profile_passwords.h"

#include "profiles/store/credential_keys.h"

#include <nlohmann/json.hpp>

#include <QtCore/QScopeGuard>

#include <functional>
#include <set>

using Status = CredentialStore::Status;

struct ProfilePasswords::Slot
{
    ConnectionProfile record; // without "password"
    QString name;
    std::optional<QString> key; // set exactly for a server profile
    bool from_file = false; // the password is written in the file's object
    std::optional<QString> password; // for a server profile; nothing when it could not be read
    QString resolved; // the key whose entry gives the password; empty for none
    std::optional<std::size_t> on_disk; // in memory_: the same profile's index in disk_
    bool unlooked = false; // in disk_: the entry is not looked up yet (see look_up)
    bool keeps_disk_password = false; // in a plan: the profile is the old file's, unchanged
};

namespace {

using Slot = ProfilePasswords::Slot;
using PendingEntry = ProfilePasswords::PendingEntry;

std::vector<Slot> make_slots(const std::vector<ConnectionProfile> &profiles)
{
    const auto keys = credential_keys(profiles);
    std::vector<Slot> entries(profiles.size());
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        Slot &slot = entries[i];
        slot.record = profiles[i];
        slot.record.remove("password");
        slot.name = profiles[i].text("name").value_or(QString());
        slot.key = keys[i];
        if (slot.key)
            slot.password = profiles[i].text("password");
    }
    return entries;
}

// Whether a profile is the one the slot describes, password included: a password that could
// not be read matches the empty text that stands for it.
bool same_profile(const Slot &before, const Slot &now)
{
    if (!(before.record == now.record))
        return false;
    if (!before.key)
        return true;
    if (!before.password)
        return now.password.value_or(QString()).isEmpty();
    return before.password == now.password;
}

// A record's content as one text, to find the same record in another list.
QString content_text(const ConnectionProfile &record)
{
    return QString::fromStdString(record.json().dump());
}

QString disk_tag(const std::vector<Slot> &disk)
{
    std::vector<ConnectionProfile> records;
    records.reserve(disk.size());
    for (const Slot &slot : disk)
        records.push_back(slot.record);
    return credential_tag(records);
}

QString pending_text(const PendingEntry &pending)
{
    nlohmann::json writes = nlohmann::json::object();
    for (const auto &[key, value] : pending.writes)
        writes[key.toStdString()] = value.toStdString();
    nlohmann::json removes = nlohmann::json::array();
    for (const QString &key : pending.removes)
        removes.push_back(key.toStdString());
    nlohmann::json made = nlohmann::json::object();
    for (const auto &[key, write] : pending.made) {
        nlohmann::json before = nullptr;
        if (write.before)
            before = write.before->toStdString();
        made[key.toStdString()] = {{"wrote", write.wrote.toStdString()}, {"before", before}};
    }
    const nlohmann::json entry = {{"tag", pending.tag.toStdString()},
                                  {"writes", writes},
                                  {"removes", removes},
                                  {"made", made}};
    return QString::fromStdString(entry.dump());
}

// Whatever cannot be read as a pending entry is one for no file.
PendingEntry pending_from_text(const QString &text)
{
    PendingEntry pending;
    const auto entry = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (!entry.is_object())
        return pending;
    if (const auto tag = entry.find("tag"); tag != entry.end() && tag->is_string())
        pending.tag = QString::fromStdString(tag->get<std::string>());
    if (const auto writes = entry.find("writes"); writes != entry.end() && writes->is_object()) {
        for (const auto &[key, value] : writes->items()) {
            if (value.is_string())
                pending.writes[QString::fromStdString(key)]
                    = QString::fromStdString(value.get<std::string>());
        }
    }
    if (const auto removes = entry.find("removes"); removes != entry.end() && removes->is_array()) {
        for (const auto &key : *removes) {
            if (key.is_string())
                pending.removes.insert(QString::fromStdString(key.get<std::string>()));
        }
    }
    if (const auto made = entry.find("made"); made != entry.end() && made->is_object()) {
        for (const auto &[key, write] : made->items()) {
            const auto wrote = write.find("wrote");
            const auto before = write.find("before");
            if (!write.is_object() || wrote == write.end() || !wrote->is_string()
                || before == write.end() || !(before->is_string() || before->is_null()))
                continue;
            ProfilePasswords::Made &entry_made = pending.made[QString::fromStdString(key)];
            entry_made.wrote = QString::fromStdString(wrote->get<std::string>());
            if (before->is_string())
                entry_made.before = QString::fromStdString(before->get<std::string>());
        }
    }
    return pending;
}

QString duration_text(std::chrono::milliseconds limit)
{
    if (limit % std::chrono::seconds(1) != std::chrono::milliseconds(0))
        return QStringLiteral("%1 ms").arg(limit.count());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

QString store_failure(const Slot &slot, const QString &reason)
{
    return QStringLiteral("Could not store the password of \"%1\": %2").arg(slot.name, reason);
}

} // namespace

struct ProfilePasswords::Write
{
    QString key;
    QString value;
    const Slot *slot = nullptr; // in the plan's entries
    bool required = false; // without it the new file crosses or loses a password
    bool hand_written = false; // the password is in the old file only
    Raw before; // what the key held, for taking a write back
    bool before_known = false;
    bool read_by_old = false; // the old file reads the key: written through the pending entry
};

struct ProfilePasswords::Plan
{
    QStringList errors;
    QStringList problems;
    bool keep_old_file = false;
    std::vector<Slot> entries; // the new list
    QString old_tag; // the file on disk's
    QString tag; // the new file's
    bool pending_doubt = false; // a pending entry that could not be read may be this tag's
    bool pending_in_way = false; // another file's pending entry is of this tag
    std::set<QString> kept; // the new file's keys
    std::vector<Write> early; // before the file is replaced, to keys the old file does not read
    std::vector<Write> late; // after it, through the pending entry
    std::vector<Write> early_done;
    std::set<QString> removals; // after the file is replaced
    std::optional<PendingEntry> carried; // an earlier save's for the same keys, not all made
    std::map<QString, Made> left_made; // what a stopped save wrote that could not be taken back
    bool direct = false; // the late writes need no pending entry
    std::optional<PendingEntry> pending; // this save's, once it is in the store
};

ProfilePasswords::ProfilePasswords(std::unique_ptr<CredentialStore> store, QString pending_key,
                                   std::chrono::milliseconds request_limit)
    : store_(std::move(store)), pending_key_(std::move(pending_key)), request_limit_(request_limit)
{ }

ProfilePasswords::~ProfilePasswords() = default;

const QStringList &ProfilePasswords::errors(const Plan &plan)
{
    return plan.errors;
}

bool ProfilePasswords::keeps_old_file(const Plan &plan)
{
    return plan.keep_old_file;
}

QString ProfilePasswords::failure_text() const
{
    return last_failure_.isEmpty() ? QStringLiteral("the credential store failed") : last_failure_;
}

void ProfilePasswords::begin_batch()
{
    pending_read_in_batch_ = false;
    batch_stop_.reset();
    last_failure_.clear();
    read_failures_.clear();
}

void ProfilePasswords::forget_disk(const QByteArray &bytes)
{
    disk_.clear();
    disk_bytes_ = bytes;
    raw_.clear();
    pending_state_ = PendingState::Unread;
    pending_ = {};
}

CredentialStore::Result
ProfilePasswords::call(const std::function<Result(QDeadlineTimer)> &operation)
{
    Result result;
    if (unavailable_) {
        result = {Status::TimedOut, {}, *unavailable_};
    } else if (batch_stop_) {
        result = *batch_stop_;
    } else {
        // Each request has the whole limit: many quick answers add up to no time-out.
        result = operation(QDeadlineTimer(request_limit_));
        if (result.status == Status::TimedOut) {
            unavailable_ = QStringLiteral("the credential store did not answer within %1")
                               .arg(duration_text(request_limit_));
            result.error = *unavailable_;
        } else if (result.status == Status::Locked) {
            batch_stop_ = result;
        }
    }
    if (result.status != Status::Ok && result.status != Status::NotFound)
        last_failure_ = result.error;
    return result;
}

CredentialStore::Result ProfilePasswords::write(const QString &key, const QString &value)
{
    const Result result
        = call([&](QDeadlineTimer deadline) { return store_->write(key, value, deadline); });
    if (result.status == Status::Ok)
        raw_[key] = {true, value};
    return result;
}

CredentialStore::Result ProfilePasswords::remove(const QString &key)
{
    const Result result
        = call([&](QDeadlineTimer deadline) { return store_->remove(key, deadline); });
    if (result.status == Status::Ok)
        raw_[key] = {false, {}};
    return result;
}

std::optional<ProfilePasswords::Raw> ProfilePasswords::lookup(const QString &key)
{
    if (const auto known = raw_.find(key); known != raw_.end())
        return known->second;
    const Result result
        = call([&](QDeadlineTimer deadline) { return store_->read(key, deadline); });
    switch (result.status) {
    case Status::Ok:
        return raw_[key] = {true, result.password};
    case Status::NotFound:
        return raw_[key] = {false, {}};
    default:
        if (!read_failures_.contains(result.error))
            read_failures_ << result.error;
        return std::nullopt;
    }
}

void ProfilePasswords::read_pending()
{
    if (pending_state_ != PendingState::Unread)
        return;
    pending_read_in_batch_ = true;
    const auto raw = lookup(pending_key_);
    if (!raw) {
        // A store that cannot be read now may hold one; one that fails outright holds none that
        // could be used.
        pending_state_ = unavailable_ || batch_stop_ ? PendingState::Unknown : PendingState::Absent;
        return;
    }
    if (!raw->exists) {
        pending_state_ = PendingState::Absent;
        return;
    }
    pending_state_ = PendingState::Present;
    pending_ = pending_from_text(raw->value);
}

// Makes the entry's writes and removals; false when not all of them could be made.
bool ProfilePasswords::make(const PendingEntry &pending, QStringList *problems,
                            const std::vector<Slot> *owners)
{
    bool all_made = true;
    for (const auto &[key, value] : pending.writes) {
        const Result result = write(key, value);
        if (result.status == Status::Ok)
            continue;
        all_made = false;
        if (problems) {
            const Slot *owner = nullptr;
            for (const Slot &slot : *owners)
                owner = slot.key == key ? &slot : owner;
            if (owner)
                *problems << store_failure(*owner, result.error);
        }
    }
    for (const QString &key : pending.removes) {
        const auto raw = raw_.find(key);
        if (raw != raw_.end() && !raw->second.exists)
            continue;
        const bool read_before = raw != raw_.end();
        const Result result = remove(key);
        if (result.status == Status::Ok) {
            left_over_.erase(key);
            continue;
        }
        left_over_.insert(key);
        all_made = false;
        // An entry that could not even be read was told of then.
        if (problems && read_before) {
            *problems << QStringLiteral("Could not remove the password of a profile gone from "
                                        "the list (%1): %2")
                             .arg(key, result.error);
        }
    }
    return all_made;
}

// A pending entry for the file on disk is made; one for any other file is dropped. Either way
// it then no longer stands in the way of this save's own. Gives false when the one for the
// file on disk could not all be made: the entries under its keys are then not what that file
// reads.
bool ProfilePasswords::settle_pending(const QString &old_tag, std::map<QString, Made> &left)
{
    if (pending_state_ != PendingState::Present)
        return true;
    if (pending_.tag == old_tag && !make(pending_))
        return false;
    if (pending_.tag != old_tag)
        left = undo_made(pending_);
    if (left.empty() && remove(pending_key_).status == Status::Ok) {
        pending_state_ = PendingState::Absent;
        pending_ = {};
    }
    return true;
}

// The entries that a save stopped before its file was in place wrote for that file: each goes
// back to what it held, unless the file on disk reads it or it changed since (another program
// wrote it, or could not be read): such an entry is left alone. Gives those that could not be
// taken back.
std::map<QString, ProfilePasswords::Made> ProfilePasswords::undo_made(const PendingEntry &pending)
{
    std::set<QString> read_by_disk;
    for (const Slot &slot : disk_) {
        if (slot.key && !slot.from_file)
            read_by_disk.insert(*slot.key);
    }
    std::map<QString, Made> left;
    for (const auto &[key, made] : pending.made) {
        if (read_by_disk.count(key) != 0)
            continue;
        const std::optional<Raw> now = lookup(key);
        if (!now || !now->exists || now->value != made.wrote)
            continue;
        const Result result = made.before ? write(key, *made.before) : remove(key);
        if (result.status != Status::Ok)
            left[key] = made;
    }
    return left;
}

// The password that the file on disk gives one of its profiles whose password could not be
// read, when the store gives it now: as a load would have found it, the entry of a save
// stopped half-way first. It is then the file's known password.
std::optional<QString> ProfilePasswords::read_unread(Slot &on_disk)
{
    if (!on_disk.key || on_disk.from_file)
        return std::nullopt;
    if (pending_state_ == PendingState::Unknown)
        pending_state_ = PendingState::Unread;
    read_pending();
    std::optional<QString> again;
    QString resolved;
    if (pending_state_ == PendingState::Present && pending_.tag == disk_tag(disk_)) {
        if (const auto it = pending_.writes.find(*on_disk.key); it != pending_.writes.end()) {
            again = it->second;
            resolved = *on_disk.key;
        }
    }
    if (!again) {
        const auto raw = lookup(*on_disk.key);
        if (raw && raw->exists) {
            again = raw->value;
            resolved = *on_disk.key;
        } else if (raw) {
            again = QString();
        }
    }
    if (again) {
        on_disk.password = again;
        on_disk.resolved = resolved;
        on_disk.unlooked = false;
    }
    return again;
}

bool ProfilePasswords::unread(const std::vector<ConnectionProfile> &list, std::size_t index) const
{
    if (index >= list.size() || list.size() != memory_.size())
        return false;
    const Slot &before = memory_[index];
    if (!before.key || before.password || !before.on_disk)
        return false;
    const Slot now = make_slots(list)[index];
    return now.key == before.key && same_profile(before, now);
}

void ProfilePasswords::read_again(std::vector<ConnectionProfile> &list, std::size_t index,
                                  const QByteArray &file_bytes)
{
    if (!unread(list, index) || file_bytes != disk_bytes_)
        return;
    begin_batch();
    Slot &slot = memory_[index];
    const auto again = read_unread(disk_[*slot.on_disk]);
    if (!again)
        return;
    slot.password = again;
    slot.resolved = disk_[*slot.on_disk].resolved;
    list[index].set_text("password", *again);
}

// The file on disk's slot, its entry looked up if it was not yet: the pending entry of a save
// stopped half-way first, as a load reads it.
Slot &ProfilePasswords::look_up(std::size_t index)
{
    Slot &slot = disk_[index];
    if (!slot.unlooked)
        return slot;
    slot.unlooked = false;
    read_pending();
    if (pending_state_ == PendingState::Present && pending_.tag == disk_tag(disk_)) {
        if (const auto it = pending_.writes.find(*slot.key); it != pending_.writes.end()) {
            slot.password = it->second;
            slot.resolved = *slot.key;
            return slot;
        }
    }
    const std::optional<Raw> raw = lookup(*slot.key);
    slot.password.reset();
    if (raw) {
        slot.password = raw->exists ? raw->value : QString();
        if (raw->exists)
            slot.resolved = *slot.key;
    }
    return slot;
}

std::vector<Slot> ProfilePasswords::resolve(const std::vector<ConnectionProfile> &profiles,
                                            bool now)
{
    std::vector<Slot> entries = make_slots(profiles);
    bool reads = false;
    for (Slot &slot : entries) {
        slot.from_file = slot.key && slot.password.has_value();
        reads = reads || (slot.key && !slot.from_file);
        slot.unlooked = !now && slot.key && !slot.from_file;
    }
    if (!reads || !now)
        return entries;
    read_pending();
    const bool overlay
        = pending_state_ == PendingState::Present && pending_.tag == credential_tag(profiles);
    for (Slot &slot : entries) {
        if (!slot.key || slot.from_file)
            continue;
        if (overlay) {
            if (const auto it = pending_.writes.find(*slot.key); it != pending_.writes.end()) {
                slot.password = it->second;
                slot.resolved = *slot.key;
                continue;
            }
        }
        const std::optional<Raw> raw = lookup(*slot.key);
        if (!raw) {
            slot.password.reset();
            continue;
        }
        slot.password = raw->exists ? raw->value : QString();
        if (raw->exists)
            slot.resolved = *slot.key;
    }
    return entries;
}

QStringList ProfilePasswords::fill(std::vector<ConnectionProfile> &profiles,
                                   const QByteArray &file_bytes)
{
    begin_batch();
    forget_disk(file_bytes);
    disk_ = resolve(profiles, true);
    memory_ = disk_;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        memory_[i].on_disk = i;
        if (disk_[i].key && !disk_[i].from_file)
            profiles[i].set_text("password", disk_[i].password.value_or(QString()));
    }
    return read_failures_;
}

// A save in steps: take in the file on disk, trace which profile each one of the new list
// was, settle what an earlier save left pending, plan the writes (and what would cross or be
// lost without them), plan the removals, and make what goes before the file.
std::shared_ptr<ProfilePasswords::Plan>
ProfilePasswords::prepare(std::vector<ConnectionProfile> &list, const OldFile &old,
                          const std::vector<Origin> &origins)
{
    auto plan = std::make_shared<Plan>();
    // The same save as take_in's, which read the pending entry as it is now, if at all.
    const bool pending_read = pending_read_in_batch_;
    begin_batch();
    pending_read_in_batch_ = pending_read;
    take_in_old_file(old);
    plan->old_tag = credential_tag(old.profiles);
    plan->tag = credential_tag(list);
    plan->entries = make_slots(list);
    trace_origins(*plan, origins);
    // Whatever becomes of this save, the next one goes on from this list.
    const auto remember = qScopeGuard([&] { memory_ = plan->entries; });

    if (!settle_earlier_save(*plan))
        return plan;
    plan_writes(*plan, list);
    plan_removals(*plan);
    if (!plan->errors.isEmpty())
        return plan;
    write_before_the_file(*plan);
    if (!plan->errors.isEmpty())
        abandon(*plan);
    return plan;
}

// What the file on disk finds: when another program wrote it since, what this run knew of the
// entries may be gone, and they are read again.
void ProfilePasswords::take_in_old_file(const OldFile &old)
{
    if (old.bytes == disk_bytes_)
        return;
    forget_disk(old.bytes);
    // Looked up as a save needs them: most profiles' entries are the same for both files.
    disk_ = resolve(old.profiles, false);
    for (Slot &slot : memory_)
        slot.on_disk.reset();
}

// Which profile of the file on disk each one of the new list is: a password that could not be
// read stays unknown while the profile shows the empty text that stands for it.
void ProfilePasswords::trace_origins(Plan &plan, const std::vector<Origin> &origins) const
{
    for (std::size_t j = 0; j < plan.entries.size() && j < origins.size(); ++j) {
        Slot &slot = plan.entries[j];
        if (origins[j].on_disk && *origins[j].on_disk < disk_.size()) {
            slot.on_disk = origins[j].on_disk;
            slot.keeps_disk_password = origins[j].password_of_disk;
        }
        if (slot.key && origins[j].unknown_password && slot.password->isEmpty())
            slot.password.reset();
    }
}

void ProfilePasswords::show_old_file()
{
    memory_ = disk_;
    for (std::size_t i = 0; i < memory_.size(); ++i)
        memory_[i].on_disk = i;
}

std::vector<std::optional<QString>>
ProfilePasswords::take_in(const OldFile &old, const std::vector<ConnectionProfile> &shown)
{
    begin_batch();
    take_in_old_file(old);
    // A profile that the window shows already keeps the password it shows; only the others are
    // asked for.
    std::map<QString, std::vector<std::size_t>> shown_at;
    for (std::size_t k = 0; k < shown.size() && k < memory_.size(); ++k)
        shown_at[content_text(memory_[k].record)].push_back(k);
    std::map<QString, std::size_t> seen;
    std::vector<std::optional<QString>> passwords;
    passwords.reserve(disk_.size());
    for (std::size_t i = 0; i < disk_.size(); ++i) {
        Slot &slot = disk_[i];
        const QString content = content_text(slot.record);
        const std::size_t turn = seen[content]++;
        const auto at = shown_at.find(content);
        if (slot.unlooked && at != shown_at.end() && turn < at->second.size()) {
            const std::size_t k = at->second[turn];
            passwords.push_back(memory_[k].password ? shown[k].text("password") : std::nullopt);
            continue;
        }
        passwords.push_back(slot.key && !slot.from_file ? look_up(i).password : slot.password);
    }
    return passwords;
}

// Makes or drops the pending entry of an earlier save (settle_pending), and decides what this
// save does with one that is left. False, with the error, when the save must not go on.
bool ProfilePasswords::settle_earlier_save(Plan &plan)
{
    // Read for every save, also of a list without server profiles: another window may have left
    // one since, a save that was stopped may have left entries to take back, and one that
    // could not be read before may be readable now.
    if (pending_state_ != PendingState::Unread && !pending_read_in_batch_) {
        raw_.erase(pending_key_);
        pending_state_ = PendingState::Unread;
        pending_ = {};
    }
    read_pending();
    const bool settled = settle_pending(plan.old_tag, plan.left_made);
    if (!settled && plan.tag != plan.old_tag) {
        // The file on disk reads its passwords through the pending entry, which the new file
        // would no longer find.
        plan.errors << QStringLiteral("Could not finish the passwords of an earlier save: %1")
                           .arg(failure_text());
        return false;
    }
    // Not all made, for a file of the same keys: they go on in this save's own.
    if (!settled)
        plan.carried = pending_;
    // A pending entry that could not be read may hold what a file of this tag needs.
    plan.pending_doubt = pending_state_ == PendingState::Unknown && plan.tag != plan.old_tag;
    // One left by a save of another file, which could not be dropped, would be read by a new
    // file of its tag: this save's own takes its place.
    plan.pending_in_way = pending_state_ == PendingState::Present && pending_.tag != plan.old_tag
        && pending_.tag == plan.tag;
    return true;
}

// The password of each server profile of the new list, where the new file would not give it
// without a write: early (a key the old file does not read) or late (through the pending
// entry). A password that could not be read is read again or left where it is.
void ProfilePasswords::plan_writes(Plan &plan, std::vector<ConnectionProfile> &list)
{
    bool doubt = false;
    for (std::size_t j = 0; j < plan.entries.size(); ++j) {
        Slot &slot = plan.entries[j];
        if (!slot.key)
            continue;
        plan.kept.insert(*slot.key);
        Slot *mine = slot.on_disk ? &disk_[*slot.on_disk] : nullptr;
        if (mine && slot.keeps_disk_password) {
            // The old file's profile as it was: nothing to do while it keeps its key, and the
            // old file's password (looked up only now) goes with it to a new one.
            if (!mine->from_file && mine->key == slot.key)
                continue;
            slot.password = mine->from_file ? mine->password : look_up(*slot.on_disk).password;
            if (slot.password)
                list[j].set_text("password", *slot.password);
        }

        if (!slot.password) {
            const std::optional<QString> again = mine ? read_unread(*mine) : std::nullopt;
            if (!again) {
                if (!mine || *mine->key != *slot.key) {
                    plan.errors << QStringLiteral("Could not read the password of \"%1\" to keep "
                                                  "it with the profile: %2")
                                       .arg(slot.name, failure_text());
                } else {
                    doubt = doubt || plan.pending_doubt;
                }
                continue;
            }
            slot.password = again;
            list[j].set_text("password", *again);
        }
        if (std::optional<Write> step = write_for(slot, mine))
            (step->read_by_old ? plan.late : plan.early).push_back(*step);
    }
    if (doubt && plan.errors.isEmpty()) {
        // The pending entry that could not be read may be what gives these profiles their
        // passwords; a file of other keys would no longer find it.
        plan.errors << QStringLiteral("Could not read the saved passwords, which this change "
                                      "of the server profiles must keep: %1")
                           .arg(failure_text());
    }
}

// The write that gives the slot's profile its password in the new file, if it needs one, and
// whether the new file crosses or loses a password without it. `mine` is the same profile in
// the file on disk.
std::optional<ProfilePasswords::Write> ProfilePasswords::write_for(const Slot &slot, Slot *mine)
{
    if (mine && mine->unlooked)
        mine = &look_up(std::size_t(mine - disk_.data()));
    const QString &value = *slot.password;
    // What the new file would give the profile without a write.
    const auto at_key = lookup(*slot.key);
    if (at_key && (at_key->exists ? at_key->value == value : value.isEmpty()))
        return std::nullopt;

    Write step;
    bool read_by_other = false;
    for (const Slot &old_slot : disk_) {
        if (!old_slot.key || old_slot.from_file || *old_slot.key != *slot.key)
            continue;
        step.read_by_old = true;
        read_by_other = read_by_other || &old_slot != mine;
    }
    step.key = *slot.key;
    step.value = value;
    step.slot = &slot;
    step.before_known = at_key.has_value();
    if (at_key)
        step.before = *at_key;
    // Without the write the new file would read another profile's entry, or one it cannot tell
    // is not another's; or the profile's password would stay where it can no longer be found.
    const bool crossing = read_by_other && !(at_key && !at_key->exists);
    const bool moving = mine && !mine->from_file && mine->password && !mine->password->isEmpty()
        && !mine->resolved.isEmpty() && mine->resolved != *slot.key;
    step.required = crossing || moving;
    step.hand_written = mine && mine->from_file;
    return step;
}

// Keys that only the old file reads go once the new file is in place, and so do those that an
// earlier save of the run could not remove.
void ProfilePasswords::plan_removals(Plan &plan) const
{
    for (const Slot &old_slot : disk_) {
        if (old_slot.key && !old_slot.from_file && plan.kept.count(*old_slot.key) == 0)
            plan.removals.insert(*old_slot.key);
    }
    for (const QString &key : left_over_) {
        if (plan.kept.count(key) == 0)
            plan.removals.insert(key);
    }
}

// The pending entry (what the new file reads through it, and what goes once it is in place; an
// earlier save's entry that this one carries on comes first), then the early writes. A write
// that the store does not take stops the save when it is required, and is told otherwise.
void ProfilePasswords::write_before_the_file(Plan &plan)
{
    const auto fail = [&](const Write &step, const QString &reason) {
        if (step.required) {
            plan.errors << store_failure(*step.slot, reason);
        } else {
            plan.problems << store_failure(*step.slot, reason);
            plan.keep_old_file = plan.keep_old_file || step.hand_written;
        }
    };
    if (plan.tag == plan.old_tag && !plan.carried && !plan.pending_in_way && plan.early.empty()
        && plan.removals.empty() && plan.left_made.empty()) {
        // Both files read the same keys for the same profiles: whichever of them is on disk
        // finds its passwords in place, and the writes go straight in after the file.
        plan.direct = true;
        return;
    }
    PendingEntry pending = plan.carried.value_or(PendingEntry {});
    pending.tag = plan.tag;
    for (const Write &step : plan.late)
        pending.writes[step.key] = step.value;
    pending.removes.insert(plan.removals.cbegin(), plan.removals.cend());
    // The early writes, so that the next save takes them back when this one stops before its
    // file is in place; and what an earlier stopped save left to take back.
    pending.made.insert(plan.left_made.cbegin(), plan.left_made.cend());
    for (const Write &step : plan.early) {
        if (!step.before_known)
            continue;
        Made &made = pending.made[step.key];
        made.wrote = step.value;
        made.before.reset();
        if (step.before.exists)
            made.before = step.before.value;
    }
    if (!pending.writes.empty() || !pending.removes.empty() || !pending.made.empty()
        || plan.pending_in_way) {
        const Result result = write(pending_key_, pending_text(pending));
        if (result.status == Status::Ok) {
            plan.pending = pending;
        } else {
            if (plan.pending_in_way)
                plan.errors << QStringLiteral("Could not replace the passwords left by an "
                                              "earlier save: %1")
                                   .arg(result.error);
            for (const Write &step : plan.late)
                fail(step, result.error);
            plan.late.clear();
        }
    }
    if (!plan.errors.isEmpty())
        return;
    for (const Write &step : plan.early) {
        const Result result = write(step.key, step.value);
        if (result.status == Status::Ok)
            plan.early_done.push_back(step);
        else
            fail(step, result.error);
    }
}

void ProfilePasswords::abandon(Plan &plan)
{
    for (auto it = plan.early_done.rbegin(); it != plan.early_done.rend(); ++it) {
        if (it->before_known && it->before.exists)
            write(it->key, it->before.value);
        else
            remove(it->key);
    }
    plan.early_done.clear();
    if (!plan.pending)
        return;
    // The pending entry goes, or goes back to the one the file on disk reads.
    const QString key = pending_key_;
    const Result result = plan.carried ? write(key, pending_text(*plan.carried)) : remove(key);
    pending_state_ = PendingState::Present;
    if (result.status != Status::Ok)
        pending_ = *plan.pending;
    else if (plan.carried)
        pending_ = *plan.carried;
    else
        pending_state_ = PendingState::Absent;
    plan.pending.reset();
}

QStringList ProfilePasswords::commit(Plan &plan, const QByteArray &written)
{
    QStringList problems = plan.problems;
    PendingEntry to_make;
    if (plan.pending) {
        to_make = *plan.pending;
    } else {
        to_make.removes = plan.removals;
        for (const Write &step : plan.late)
            to_make.writes[step.key] = step.value;
    }
    const bool all_made = make(to_make, &problems, &plan.entries);
    if (plan.pending) {
        // Kept until all of it is made: the new file reads it, and the next save makes the rest.
        pending_state_ = PendingState::Present;
        pending_ = *plan.pending;
        if (all_made && remove(pending_key_).status == Status::Ok) {
            pending_state_ = PendingState::Absent;
            pending_ = {};
        }
    }

    // The new file is the disk's now. A profile that kept its entry without it being looked up
    // shows the password the window had for it, which is not taken for the entry's.
    for (Slot &slot : plan.entries) {
        if (slot.keeps_disk_password && slot.on_disk && disk_[*slot.on_disk].unlooked
            && disk_[*slot.on_disk].key == slot.key)
            slot.unlooked = true;
    }
    disk_ = plan.entries;
    disk_bytes_ = written;
    for (std::size_t i = 0; i < disk_.size(); ++i) {
        Slot &slot = disk_[i];
        slot.from_file = false;
        slot.on_disk.reset();
        slot.resolved.clear();
        if (!slot.key)
            continue;
        const auto at_key = raw_.find(*slot.key);
        const bool pending
            = pending_state_ == PendingState::Present && pending_.writes.count(*slot.key) != 0;
        if (pending || (at_key != raw_.end() && at_key->second.exists))
            slot.resolved = *slot.key;
    }
    memory_ = disk_;
    for (std::size_t i = 0; i < memory_.size(); ++i)
        memory_[i].on_disk = i;
    return problems;
}

QStringList ProfilePasswords::once(const QStringList &problems)
{
    if (told_ || problems.isEmpty())
        return {};
    told_ = true;
    return problems;
}
