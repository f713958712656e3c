#include "gamedata/transfer_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gamedata/mail_news.h"
#include "gamedata/player_record.h"
#include "host/dos_path.h"
#include "host/durable_file.h"
#include "host/hash.h"
#include "host/record_file.h"
#include "host/runtime_error.h"
#include "host/text.h"
#include "term/text_output.h"
#include "term/visit_calls.h"

namespace gamedata {
namespace {

constexpr std::string_view kMagic = "vocast transfer 1\n";
constexpr std::string_view kJournalPrefix = "vocast-transfer.";
constexpr std::string_view kJournalFolder = "vocast-transfers";
// In the journals' folder: where a node's journal is written before it takes its name. Journals
// that wait there for their records' locks are not among those a locked check reads.
constexpr std::string_view kPendingFolder = "pending";
constexpr std::string_view kPendingPrefix = "vocast-pending.";
constexpr std::string_view kSum = "sum ";

// FNV-1a, 64 bits: enough to tell a journal cut short or overwritten from a whole one.
std::uint64_t checksum(std::string_view bytes) {
  return host::fnv1a(bytes);
}

// `value` in `digits` lower-case hexadecimal digits (at most 16).
std::string hex(std::uint64_t value, int digits = 16) {
  char text[17];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// What a journal's file name says: its node and, in the names this version gives, the tags of
// the transfer's two players (see name_tag). A name of an earlier version has the node alone.
struct JournalName {
  int node = 0;
  bool tagged = false;
  std::array<std::uint32_t, 2> tags{};
};

// A name as this door spells it: the prefix, the node, and the players' tags when given.
std::string spelled_journal_name(const JournalName& name) {
  std::string out = std::string(kJournalPrefix) + std::to_string(name.node);
  if (name.tagged) out += "." + hex(name.tags[0], 8) + "." + hex(name.tags[1], 8);
  return out;
}

bool take_decimal(std::string_view& in, int& value) {
  const auto [end, error] = std::from_chars(in.data(), in.data() + in.size(), value);
  if (error != std::errc() || end == in.data() || value < 0) return false;
  in.remove_prefix(static_cast<std::size_t>(end - in.data()));
  return true;
}

// A dot and a tag's 8 hexadecimal digits (in either letter case).
bool take_tag(std::string_view& in, std::uint32_t& tag) {
  if (in.size() < 9 || in[0] != '.') return false;
  const char* digits = in.data() + 1;
  const auto [end, error] = std::from_chars(digits, digits + 8, tag, 16);
  if (error != std::errc() || end != digits + 8) return false;
  in.remove_prefix(9);
  return true;
}

// The parts of a journal's file name (the prefix in any letter case): the node's number, then,
// in this version's names, the two players' tags; nothing for any other name.
std::optional<JournalName> parse_journal_name(std::string_view name) {
  if (name.size() <= kJournalPrefix.size() ||
      !same_name(name.substr(0, kJournalPrefix.size()), kJournalPrefix)) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(kJournalPrefix.size());
  if (rest.empty() || rest[0] < '0' || rest[0] > '9') return std::nullopt;
  JournalName parts;
  if (!take_decimal(rest, parts.node)) return std::nullopt;
  if (rest.empty()) return parts;
  if (!take_tag(rest, parts.tags[0]) || !take_tag(rest, parts.tags[1]) || !rest.empty()) {
    return std::nullopt;
  }
  parts.tagged = true;
  return parts;
}

std::string_view file_name_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A field: its length in decimal, a colon, its bytes, a line end.
void put_field(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
  out += '\n';
}

bool take_field(std::string_view& in, std::string& out) {
  const auto colon = in.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 12) return false;
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(in.data(), in.data() + colon, length);
  if (error != std::errc() || end != in.data() + colon) return false;
  in.remove_prefix(colon + 1);
  if (in.size() < length + 1 || in[length] != '\n') return false;
  out.assign(in.substr(0, length));
  in.remove_prefix(length + 1);
  return true;
}

std::string data_file(std::string_view name) {
  return data_folder() + std::string(name);
}

// The host path of the data folder, looked up (letter case included) once for each data folder
// and, for a relative one, each current folder.
std::string data_folder_host() {
  static std::string dos, cwd, host;
  const std::string now = data_folder();
  std::string here = host::current_folder();
  if (!host.empty() && now == dos && here == cwd) return host;
  std::string found = host::folder_of(data_file("PLAYERS.DAT"));
  if (found.empty() || here.empty()) return found;
  dos = now;
  cwd = std::move(here);
  host = found;
  return host;
}

}  // namespace

// The journals' own folder in the data folder, as a host path: the door makes it under exactly
// this name, so it is named as spelled, with no look-up of letter case (which would list the data
// folder whenever it does not exist yet, under the records' locks). Only journals of transfers in
// progress (or left by a node that stopped) stand in it, so looking into it under the records'
// locks costs the same however many other files the data folder holds. (A copy of the folder
// whose name's letter case was changed is still found at start-up: see find_journals.)
std::string journal_folder() {
  return data_folder_host() + "/" + std::string(kJournalFolder);
}

namespace {

// Makes `folder` in `parent`, durably (its name in `parent` too); one that exists is left as it
// is.
void make_folder(const std::string& folder, const std::string& parent) {
  if (::mkdir(folder.c_str(), 0777) == 0) {
    host::sync_folder(parent);
  } else if (errno != EEXIST) {
    host::raise_runtime_error("cannot make the folder " + folder + ": " + std::strerror(errno),
                              host::full_host_path(folder), errno);
  }
}

// Makes the journals' folder and the folder of journals being written in it.
void make_journal_folder() {
  const std::string folder = journal_folder();
  make_folder(folder, data_folder_host());
  make_folder(folder + "/" + std::string(kPendingFolder), folder);
}

// Where this node's journal is written before it takes its name (journal_path).
std::string pending_path(int node) {
  return journal_folder() + "/" + std::string(kPendingFolder) + "/" + std::string(kPendingPrefix) +
         std::to_string(node);
}

// What a listing of a folder found.
struct Listed {
  bool there = false;    // the folder exists
  bool checked = false;  // it holds the data folder's mark (kDataFolderChecked)
};

// The journals in `folder` (nothing when it does not exist); the names of folders that are the
// journals' folder but for letter case go to `variants`, when given.
Listed journals_in(const std::string& folder, std::vector<std::string>& paths,
                   std::vector<std::string>* variants = nullptr) {
  const std::optional<std::vector<std::string>> names = host::folder_entries_if_there(folder);
  if (!names) return {};
  Listed listed{.there = true};
  for (const std::string& name : *names) {
    if (is_journal_name(name)) paths.push_back(folder + "/" + name);
    if (variants && name != kJournalFolder && same_name(name, kJournalFolder))
      variants->push_back(folder + "/" + name);
    if (name == kDataFolderChecked) listed.checked = true;
  }
  return listed;
}

// The journals the start-up finishes, and whether the data folder was listed and held none.
struct JournalsFound {
  std::vector<std::string> paths;
  bool journal_folder = false;     // the journals' folder exists
  bool checked = false;            // it holds the data folder's mark
  bool data_folder_clean = false;  // listed now: no journal there, no copy of the folder
};

// The journals: those in the data folder itself, where an earlier version of the door wrote them,
// then those in the journals' folder, then those in any copy of the journals' folder whose name a
// copy made in another letter case (the door itself only ever makes it as spelled). With
// `trust_mark`, when the journals' folder holds the data folder's mark, only the journals'
// folder is listed.
JournalsFound find_journals(bool trust_mark) {
  JournalsFound found;
  std::vector<std::string> in_folder;
  const Listed listed = journals_in(journal_folder(), in_folder);
  found.journal_folder = listed.there;
  found.checked = listed.checked;
  if (!(trust_mark && listed.checked)) {
    std::vector<std::string> variants;
    journals_in(data_folder_host(), found.paths, &variants);
    found.data_folder_clean = found.paths.empty() && variants.empty();
    found.paths.insert(found.paths.end(), in_folder.begin(), in_folder.end());
    for (const std::string& folder : variants) journals_in(folder, found.paths);
  } else {
    found.paths = std::move(in_folder);
  }
  return found;
}

// Leaves the data folder's mark in the journals' folder. A mark that cannot be made costs only
// the listing of the data folder at the next start.
void mark_data_folder_checked() {
  const std::string path = journal_folder() + "/" + std::string(kDataFolderChecked);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
}

// Whether the mail file holds `line` as a whole line somewhere from `offset` on.
bool mail_has_line(const TransferEntry& entry) {
  const std::string tail =
      host::read_from_or_empty(data_file(entry.mail_name), entry.mail_length, host::kListTextBytes);
  for (std::size_t at = tail.find(entry.mail_line); at != std::string::npos;
       at = tail.find(entry.mail_line, at + 1)) {
    if (at == 0 || tail[at - 1] == '\n') return true;
  }
  return false;
}

// The two money fields of a record: money on hand from byte 15, money in bank after it.
constexpr std::size_t kMoneyFields[] = {15, 23};
constexpr std::size_t kMoneyWidth = 8;

// The field's text as a record holds it: the number, blanks after it. A sum past what the field
// can hold stops at its end.
std::string money_field(long long value) {
  constexpr long long kLowest = -9999999;
  constexpr long long kHighest = 99999999;
  std::string text = whole_text(std::clamp(value, kLowest, kHighest));
  text.resize(kMoneyWidth, ' ');
  return text;
}

// Whether the node's last write to record `i` (0 the sender, 1 the recipient) was its after-state,
// by the marks that follow the journal's sum.
bool last_write_was_after(std::string_view marks, std::size_t i) {
  const char after = i == 0 ? kSenderAfter : kRecipientAfter;
  const char before = i == 0 ? kSenderBefore : kRecipientBefore;
  const auto last = marks.find_last_of(std::string{after, before});
  return last != std::string_view::npos && marks[last] == after;
}

// Appends one mark to the journal, whose bytes end at `length`.
void put_mark(host::LockedFile& journal, std::uint64_t& length, char mark) {
  journal.write_at(length, std::string_view(&mark, 1));
  ++length;
}

// What record `i` of a journal (0 the sender, 1 the recipient) is to become to hold the
// transfer; nothing when it holds it already or is gone. A record that still stands as before
// becomes its after-state. One that another program rewrote after the node stopped keeps that
// program's change: when the node had written the record's after-state (its mark says so), that
// state with the change on top is left as it is; otherwise each money field the transfer changes
// gets the transfer's difference (after minus before) added to what is stored now, the way a save
// lays a visit's change over the money.
std::optional<std::string> finished_record(const HeldRecords& held, std::size_t i,
                                           const JournalRecord& record, std::string_view marks) {
  if (!held.found(i)) return std::nullopt;  // removed from the file meanwhile: nothing to change
  const std::string& now = held.raw(i);
  if (now == record.after) return std::nullopt;
  if (now == record.before) return record.after;
  if (last_write_was_after(marks, i)) return std::nullopt;
  std::string changed = now;
  for (std::size_t at : kMoneyFields) {
    const long long change = whole_value(std::string_view(record.after).substr(at, kMoneyWidth)) -
                             whole_value(std::string_view(record.before).substr(at, kMoneyWidth));
    if (change == 0) continue;
    const long long stored = whole_value(std::string_view(now).substr(at, kMoneyWidth));
    long long sum = 0;
    if (__builtin_add_overflow(stored, change, &sum)) sum = change < 0 ? LLONG_MIN : LLONG_MAX;
    changed.replace(at, kMoneyWidth, money_field(sum));
  }
  if (changed == now) return std::nullopt;
  return changed;
}

// Whether this door may take the name of the journal at `path` away: the name of its own node's
// journal, or a name no door of this version gives a journal (one in the data folder itself, where
// an earlier version wrote them, in a copy of the journals' folder in another letter case, or
// spelled otherwise than the door spells it).
bool name_is_ours(const std::string& path) {
  const std::string folder = journal_folder() + "/";
  if (!path.starts_with(folder)) return true;
  const std::string_view name = std::string_view(path).substr(folder.size());
  const std::optional<JournalName> parts = parse_journal_name(name);
  if (!parts || name != spelled_journal_name(*parts)) return true;
  return parts->node == term::visit_calls().node_number();
}

// Done with the journal held in `journal`, whose transfer is finished or never changed anything:
// its name goes when it is ours (name_is_ours), or else its bytes.
//
// Only a journal's own node takes the name of a journal away. A name is looked up when the
// unlink reaches the file system, while what this door knows of it may be old: a network file
// system's client keeps a file's attributes and the file a name stands for for a while (GlusterFS
// keeps both for up to a second by default: attribute-timeout, entry-timeout). So the link count
// of the file held here can still say 1 after its node removed it, and a fresh stat or open of
// the name can still give the file held here after the node renamed its next journal into the
// name; no check by name here can tell. And a node's next journal stands under that name from its
// rename until its removal, locked by the node while it writes the records: an unlink of the name
// then would take the only record of that transfer away, to be left half done by a kill. The
// node's own removals cannot hit another's file: only that node (one door to a node) ever puts a
// file under its name, one call after another.
//
// Any other door empties the file through the descriptor it holds (ftruncate and fsync act on the
// file opened, whatever the name stands for now). That is safe for a file the name no longer
// stands for too: its lock is held here, so its node is done with it or dead, and what it holds is
// finished already. An emptied file stays under the name until its node's next door starts or
// makes a transfer (either removes it). Until then each check under the records' locks whose
// players' tags its name carries reads it (an open, one read, a close: about a millisecond on a
// GlusterFS mount); one stands there only after a node died in a transfer that another node
// finished, or after a recovery took a journal that its node had just removed.
void retire_journal(host::LockedFile& journal, bool has_bytes) {
  if (name_is_ours(journal.path())) {
    journal.remove();
  } else if (has_bytes) {
    journal.clear();
  }
}

// Finishes the journal held in `journal` and retires it (retire_journal). A journal that was
// never written whole is retired as it is: nothing of its transfer was changed before it was. A
// file that is not a journal of the door's is left as it is.
Recovered finish_journal(host::LockedFile& journal) {
  const std::string bytes = journal.read_all(host::kSmallTextBytes);
  std::optional<TransferEntry> entry = decode_transfer(bytes);
  if (!entry) {
    // Not whole: empty, or cut short while it was written. Anything else is not ours to remove.
    if (!begins_as_journal(bytes)) return {journal.path(), Recovered::Foreign, {}, {}};
    retire_journal(journal, !bytes.empty());
    return {journal.path(), bytes.empty() ? Recovered::Empty : Recovered::Dropped, {}, {}};
  }
  HeldRecords held({entry->sender.name, entry->recipient.name});
  // Its records kept locked by another process past the wait: the journal stays, to be finished
  // by the next recovery.
  if (held.busy()) {
    host::raise_files_busy("the records of the transfer in " + journal.path(), journal.path());
  }
  if (!mail_has_line(*entry)) host::append_durably(data_file(entry->mail_name), entry->mail_line);
  std::array<JournalRecord*, 2> records = {&entry->sender, &entry->recipient};
  std::array<std::optional<std::string>, 2> finished;
  bool moved_on = false;
  for (std::size_t i = 0; i < 2; ++i) {
    finished[i] = finished_record(held, i, *records[i], entry->marks);
    moved_on = moved_on || (finished[i] && *finished[i] != records[i]->after);
  }
  std::uint64_t length = bytes.size();
  if (moved_on) {
    // The journal first takes the records as they stand now and as they are to be, durably:
    // a recovery cut short after this finds them as this one does, and adds nothing twice.
    for (std::size_t i = 0; i < 2; ++i) {
      if (!finished[i] || *finished[i] == records[i]->after) continue;
      records[i]->before = held.raw(i);
      records[i]->after = *finished[i];
      entry->marks += i == 0 ? kSenderBefore : kRecipientBefore;
    }
    const std::string rebased = encode_transfer(*entry);
    journal.replace(rebased);
    length = rebased.size();
  }
  for (std::size_t i = 0; i < 2; ++i) {
    if (!finished[i]) continue;
    held.write(i, *finished[i]);
    put_mark(journal, length, i == 0 ? kSenderAfter : kRecipientAfter);
  }
  retire_journal(journal, true);
  return {journal.path(), Recovered::Finished, entry->sender.name, entry->recipient.name};
}

// This node's journal, locked, under its name of a journal being written (see pending_path): the
// transfer names it a journal once it holds the whole transfer (replace_as). Only journals that
// hold a transfer stand under journal names, so the check under the records' locks (see
// unfinished_journals_for) reads no journal of a node that still waits for its records. A file
// there holds no transfer that touched the records: the records are written only once the
// journal has its name.
host::LockedFile pending_journal(int node) {
  for (bool folder_made = false;;) {
    // Opened by the name the door gives it: no look-up of its letter case.
    std::optional<host::LockedFile> journal =
        host::LockedFile::open_exact(pending_path(node), true);
    if (!journal && folder_made) {
      host::raise_file_error("cannot open", pending_path(node), ENOENT);
    }
    if (!journal) {
      // The journals' folders are made by the first transfer made in the data folder.
      make_journal_folder();
      folder_made = true;
      continue;
    }
    // What an earlier door of this node left there is written over (its length is known now).
    journal->read_all(host::kSmallTextBytes);
    return std::move(*journal);
  }
}

// Finishes the journal at `path` that an earlier door of this node left under a journal name (one
// that stopped in a transfer, or a transfer of this visit that could not be finished or taken
// back), which the new journal's rename could otherwise replace; one that holds something else is
// not the door's and stays.
void finish_left_journal(const std::string& path) {
  std::optional<host::LockedFile> left = host::LockedFile::open_exact(path, false);
  if (left && finish_journal(*left).how == Recovered::Foreign) {
    host::raise_runtime_error(
        "cannot write the bank's transfer journal " + left->path() + ": it holds something else",
        host::full_host_path(left->path()), 0,
        "move that file out of the data folder: the door writes its "
        "bank transfers there");
  }
}

// Drops a journal whose transfer was taken back; false when neither removing nor emptying it
// worked (then it still holds the transfer, and recovery will finish it).
bool drop_journal(host::LockedFile& journal) {
  try {
    journal.remove();
    return true;
  } catch (const host::RuntimeError&) {
  }
  try {
    journal.clear();
    return true;
  } catch (const host::RuntimeError&) {
    return false;
  }
}

// Puts everything of a transfer back as it was before; false when that failed. The journal's
// bytes end at `length`.
bool take_back(const TransferEntry& entry, HeldRecords& held, host::LockedFile& journal,
               std::uint64_t& length) {
  try {
    held.write(0, entry.sender.before);
    put_mark(journal, length, kSenderBefore);
    held.write(1, entry.recipient.before);
    put_mark(journal, length, kRecipientBefore);
    if (!host::take_back_append(data_file(entry.mail_name), entry.mail_length, entry.mail_line)) {
      return false;
    }
    return true;
  } catch (const host::RuntimeError&) {
    return false;
  }
}

}  // namespace

std::string encode_transfer(const TransferEntry& entry) {
  std::string out(kMagic);
  for (const JournalRecord* record : {&entry.sender, &entry.recipient}) {
    put_field(out, record->name);
    put_field(out, record->before);
    put_field(out, record->after);
  }
  put_field(out, entry.mail_name);
  put_field(out, std::to_string(entry.mail_length));
  put_field(out, entry.mail_line);
  out += std::string(kSum) + hex(checksum(out)) + "\n";
  out += entry.marks;
  return out;
}

std::optional<TransferEntry> decode_transfer(std::string_view bytes) {
  const std::size_t sum_line = kSum.size() + 16 + 1;
  if (bytes.size() < kMagic.size() + sum_line || bytes.substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  // The sum line ends the body; only marks follow it.
  const std::size_t sum_at = bytes.rfind("\n" + std::string(kSum));
  if (sum_at == std::string_view::npos || bytes.size() - (sum_at + 1) < sum_line) {
    return std::nullopt;
  }
  const std::string_view body = bytes.substr(0, sum_at + 1);
  if (bytes.substr(body.size(), sum_line) != std::string(kSum) + hex(checksum(body)) + "\n") {
    return std::nullopt;
  }
  std::string_view in = body.substr(kMagic.size());
  TransferEntry entry;
  std::string length;
  for (JournalRecord* record : {&entry.sender, &entry.recipient}) {
    if (!take_field(in, record->name) || !take_field(in, record->before) ||
        !take_field(in, record->after) || record->before.size() != RecordLength ||
        record->after.size() != RecordLength) {
      return std::nullopt;
    }
  }
  if (!take_field(in, entry.mail_name) || !take_field(in, length) ||
      !take_field(in, entry.mail_line) || !in.empty()) {
    return std::nullopt;
  }
  const auto [end, error] =
      std::from_chars(length.data(), length.data() + length.size(), entry.mail_length);
  if (error != std::errc() || end != length.data() + length.size()) return std::nullopt;
  // Anything else after the sum (a page the file system had not written when the power went)
  // is no mark.
  for (char c : bytes.substr(body.size() + sum_line)) {
    if (c == kSenderAfter || c == kSenderBefore || c == kRecipientAfter || c == kRecipientBefore) {
      entry.marks += c;
    }
  }
  return entry;
}

bool begins_as_journal(std::string_view bytes) {
  const std::string_view start = bytes.substr(0, kMagic.size());
  return kMagic.substr(0, start.size()) == start;
}

bool is_journal_name(std::string_view name) {
  return parse_journal_name(name).has_value();
}

std::uint32_t name_tag(std::string_view name) {
  return static_cast<std::uint32_t>(host::fnv1a(host::ascii_upper(name)));
}

std::string journal_name(int node, std::string_view sender, std::string_view recipient) {
  return spelled_journal_name({node, true, {name_tag(sender), name_tag(recipient)}});
}

std::string journal_path(int node, std::string_view sender, std::string_view recipient) {
  return journal_folder() + "/" + journal_name(node, sender, recipient);
}

std::vector<std::string> journal_files() {
  return find_journals(false).paths;
}

bool data_folder_checked() {
  std::vector<std::string> ignored;
  return journals_in(journal_folder(), ignored).checked;
}

void finish_journal_at(const std::string& host_path) {
  std::optional<host::LockedFile> journal = host::LockedFile::open_exact(host_path, false);
  if (journal) finish_journal(*journal);
}

std::vector<Recovered> recover_transfers() {
  std::vector<Recovered> done;
  const JournalsFound found = find_journals(true);
  if (found.journal_folder && found.data_folder_clean) mark_data_folder_checked();
  for (const std::string& path : found.paths) {
    try {
      std::optional<host::LockedFile> journal = host::LockedFile::open_exact(path, false);
      if (journal) done.push_back(finish_journal(*journal));
    } catch (const host::RuntimeError& error) {
      if (!host::files_busy(error)) throw;
      // Its node, or its records' holders, keep their locks past the wait: the first door that
      // touches its players once the locks go finishes it (see HeldRecords); a start goes on.
      done.push_back({path, Recovered::Held, {}, {}});
    }
  }
  return done;
}

std::vector<std::string> unfinished_journals_for(const std::vector<std::string>& names,
                                                 int own_node, std::string* own_left) {
  std::vector<std::string> found;
  // Only the journals' folder: one listing of the transfers in progress, never of the data
  // folder (whose other nodes' files would make it longer while the records are locked). A
  // journal an earlier version left in the data folder is finished at the next start.
  std::vector<std::string> listed;
  journals_in(journal_folder(), listed);
  std::vector<std::uint32_t> tags;
  for (const std::string& name : names) tags.push_back(name_tag(name));
  // The journals of other players' transfers (the ones in progress on other nodes, each holding
  // its own records) are passed over by their names' tags, unopened; a tag shared by chance only
  // costs a read. A journal of this node's own is looked for first, before anything is read.
  std::vector<std::string> to_read;
  for (const std::string& path : listed) {
    const std::optional<JournalName> parts = parse_journal_name(file_name_of(path));
    if (own_node > 0 && parts && parts->node == own_node) {
      *own_left = path;
      return {};
    }
    if (parts && parts->tagged && std::none_of(tags.begin(), tags.end(), [&](std::uint32_t tag) {
          return tag == parts->tags[0] || tag == parts->tags[1];
        })) {
      continue;
    }
    to_read.push_back(path);
  }
  for (const std::string& path : to_read) {
    if (host::LockedFile::held_at(path)) continue;  // this process's own
    // Read without its lock: a whole transfer in a journal is written by a node that held these
    // records until it finished or died, so none of ours can be half-written now.
    const std::optional<TransferEntry> entry =
        decode_transfer(host::read_from_or_empty(path, 0, host::kSmallTextBytes));
    if (!entry) continue;
    for (const std::string& name : names) {
      if (same_name(name, entry->sender.name) || same_name(name, entry->recipient.name)) {
        found.push_back(path);
        break;
      }
    }
  }
  return found;
}

namespace {

// The transfer with this node's journal held. `written` tells whether the journal got the
// transfer.
TransferResult send_with_journal(const TransferOrder& order, host::LockedFile& journal,
                                 std::optional<HeldRecords>& held, bool& written, std::string& left,
                                 std::optional<host::RuntimeError>& error) {
  Players& p = players();
  TransferEntry entry;
  CallerSave save;
  PlayerRecord recipient;
  std::optional<MailAppend> mail;
  std::uint64_t length = 0;
  try {
    // Where both records were found before (the caller's at its load or save, the recipient's by
    // the name search): each is locked and read again there, with no scan of the file.
    // The journals' folder, listed under the locks, also shows whether this node left a journal
    // there.
    held.emplace(std::vector<std::string>{p.Caller.name, order.recipient},
                 std::vector<std::size_t>{p.CallerFoundAt, order.recipient_at}, order.node);
    if (held->busy()) return TransferResult::Busy;
    if (!held->journal_left().empty()) {
      left = held->journal_left();
      return TransferResult::NotRecorded;
    }
    if (!held->found(0)) return TransferResult::NotRecorded;
    if (!held->found(1)) return TransferResult::NotFound;
    // The mail goes to the file of the record found here, the one that gets the money.
    const auto mail_number = static_cast<long long>(held->number(1));
    if (mail_number > LastOwnMailNumber) return TransferResult::SharedMailFile;

    save = merge_caller(held->raw(0));
    if (!save.money_merged) return TransferResult::WouldNotFit;
    const long long hand = whole_value(save.record.money_on_hand);
    if (hand < order.amount) {
      adopt_caller(save, false);
      return TransferResult::NotEnoughMoney;
    }
    recipient = read_slot(held->raw(1));
    long long balance = 0;
    if (__builtin_add_overflow(whole_value(recipient.money_in_bank), order.amount, &balance) ||
        !set_whole_field(recipient.money_in_bank, balance, MoneyWidth)) {
      return TransferResult::WouldNotFit;
    }
    save.record.money_on_hand = whole_text(hand - order.amount);

    entry.sender = {p.Caller.name, held->raw(0), build_record(save.record, save.record.level)};
    entry.recipient = {order.recipient, held->raw(1), build_record(recipient, recipient.level)};
    // Opened now, its length before the line known with the open; the line goes in once the
    // journal is durable.
    mail.emplace(mail_number);
    entry.mail_name = mail->name();
    entry.mail_length = mail->length();
    entry.mail_line = order.mail_text + term::CRLF;
    written = true;
    const std::string bytes = encode_transfer(entry);
    journal.replace_as(bytes, journal_path(order.node, entry.sender.name, entry.recipient.name));
    length = bytes.size();
  } catch (const host::RuntimeError& failed) {
    error = failed;
    return TransferResult::NotRecorded;
  }
  // From here on the journal holds the transfer: it is finished, or taken back whole.
  try {
    mail->append(order.mail_text);
    held->write(0, entry.sender.after);
    put_mark(journal, length, kSenderAfter);
    held->write(1, entry.recipient.after);
    put_mark(journal, length, kRecipientAfter);
  } catch (const host::RuntimeError& failed) {
    error = failed;
    return take_back(entry, *held, journal, length) ? TransferResult::NotRecorded
                                                    : TransferResult::Pending;
  }
  adopt_caller(save, true);
  p.OtherPlayer = recipient;
  p.OtherNumber = static_cast<int>(held->number(1));
  return TransferResult::Sent;
}

}  // namespace

TransferResult send_to_player(const TransferOrder& order, std::optional<host::RuntimeError>* why) {
  std::optional<host::RuntimeError> ignored;
  std::optional<host::RuntimeError>& error = why ? *why : ignored;
  error.reset();
  if (order.amount < 0) return TransferResult::BadAmount;
  // No look at other nodes' journals here: the records held below are checked for an unfinished
  // transfer under their locks (see HeldRecords), and every start finishes what stopped nodes
  // left.
  std::optional<host::LockedFile> journal;
  try {
    journal.emplace(pending_journal(order.node));
  } catch (const host::RuntimeError& failed) {
    error = failed;
    return TransferResult::NotRecorded;
  }
  // The records stay locked until the journal is gone: a node that takes them next finds no
  // journal of a transfer already done, and waits for none.
  std::optional<HeldRecords> held;
  bool written = false;
  TransferResult result = TransferResult::NotRecorded;
  for (int tries = 0;; ++tries) {
    std::string left;
    result = send_with_journal(order, *journal, held, written, left, error);
    if (left.empty()) break;
    // A journal this node left stands under the new one's name: it is finished (with the
    // records let go) before the transfer is tried again.
    held.reset();
    try {
      if (tries == 1) {
        host::raise_runtime_error("cannot write the bank's transfer journal " + left +
                                  ": an earlier one stays there");
      }
      finish_left_journal(left);
    } catch (const host::RuntimeError& failed) {
      error = failed;
      drop_journal(*journal);
      return host::files_busy(failed) ? TransferResult::Busy : TransferResult::NotRecorded;
    }
  }
  if (result == TransferResult::Pending) return result;
  if (result == TransferResult::Sent) {
    try {
      journal->remove();
    } catch (const host::RuntimeError&) {
      // The transfer is whole; a journal left behind finds everything done when it is recovered.
    }
    return result;
  }
  // Refused or taken back: the journal goes. One that held the transfer and cannot go is
  // finished later.
  return drop_journal(*journal) || !written ? result : TransferResult::Pending;
}

}  // namespace gamedata
