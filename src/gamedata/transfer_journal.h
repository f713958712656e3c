// Bank transfers as one change: the sender's record, the recipient's record and the line in the
// recipient's mail file change together or not at all.
//
// Before anything of a transfer is changed, the node writes the whole change (both records as
// they stand and as they are to be, and the mail line) to its journal file in the journals'
// folder of the data folder, "vocast-transfers/vocast-transfer.<node>.<tags>", and makes it
// durable;
// then it appends the mail line, writes both records and removes the journal before it lets go
// of the records' locks. The records keep their layout, so the main game reads them
// as ever; it never needs the journal once a transfer is finished or recovered. A journal left
// behind (the node was killed, or a write failed and could not be taken back) is finished by the
// next door that starts on any node or makes a transfer or a save: under the journal's lock and
// the records' locks, each part is done unless it is done already. Only the journal's own node
// removes it; a door of another node empties it. The lock a node holds on its
// journal while it transfers is its sign of life; a journal is recovered only once its lock is
// free, that is once its writer is done or dead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime_error.h"

namespace gamedata {

// One record of a transfer: its name and its 240 bytes before and after.
struct JournalRecord {
  std::string name;
  std::string before;
  std::string after;
  bool operator==(const JournalRecord&) const = default;
};

struct TransferEntry {
  JournalRecord sender;
  JournalRecord recipient;
  std::string mail_name;          // the mail file in the data folder, e.g. "MAIL.7"
  std::uint64_t mail_length = 0;  // its length before the line
  std::string mail_line;          // the bytes appended, line end included
  std::string marks;              // the record writes made since the journal was written
  bool operator==(const TransferEntry&) const = default;
};

// After its checksum a journal gets one byte for each record write made for it, each written
// once the record's write has been made: the sender's record written in its after-state, or put
// back as before; the same for the recipient's. They tell a recovery whether a record that
// another program changed since holds the transfer already. They are not made durable: they
// speak of record writes that are not durable either until the transfer is done.
inline constexpr char kSenderAfter = 'S';
inline constexpr char kSenderBefore = 's';
inline constexpr char kRecipientAfter = 'R';
inline constexpr char kRecipientBefore = 'r';

// The journal's bytes, with a checksum after them and the marks after that.
std::string encode_transfer(const TransferEntry& entry);
// The entry of a whole journal; nothing when the bytes are cut short, damaged or not a journal.
std::optional<TransferEntry> decode_transfer(std::string_view bytes);
// Whether `bytes` are a beginning of a journal (nothing at all included): a journal cut short while
// it was written. Anything else in a journal's file is not the door's.
bool begins_as_journal(std::string_view bytes);
// The journals' folder of the data folder, as a host path.
std::string journal_folder();
// Whether a file of the data folder named `name` is a node's transfer journal.
bool is_journal_name(std::string_view name);
// A player's tag in the names of the journals of its transfers: 32 bits of a hash of the name
// with its letters folded as names are compared (same_name).
std::uint32_t name_tag(std::string_view name);
// The name of the journal file of `node` for a transfer from `sender` to `recipient`,
// "vocast-transfer.<node>.<sender's tag>.<recipient's tag>" (each tag in 8 hexadecimal digits),
// so that a check under other records' locks passes over it by its name.
std::string journal_name(int node, std::string_view sender, std::string_view recipient);
// Its host path in the journals' folder.
std::string journal_path(int node, std::string_view sender, std::string_view recipient);

// What became of one journal found in the data folder.
struct Recovered {
  enum How {
    Finished,  // a whole transfer: each part not yet done was done
    Dropped,   // cut short while it was written: nothing of its transfer had changed
    Empty,     // nothing in it (a node stopped between two transfers)
    Foreign,   // not a journal of the door's: left alone
    Held,      // its lock, or its records' locks, kept past host::kLockWait (a node on a host
               // that is hung or cut off): left for later
  };
  std::string path;  // the host path
  How how = Empty;
  std::string sender;  // the names of a finished transfer
  std::string recipient;
};

// In the journals' folder: a file left by a start-up whose listing of the data folder found there
// neither a journal of an earlier version of the door nor a copy of the journals' folder in
// another letter case. With it a start-up lists the journals' folder alone, not the data folder,
// which holds the files of every node. It holds nothing, and no journal has its name.
inline constexpr std::string_view kDataFolderChecked = "data-folder-checked";

// The host paths of the journal files: in the data folder itself (where an earlier version of
// the door wrote them), then in the journals' folder, then in any copy of it in another letter
// case. Every place is listed; nothing is changed.
std::vector<std::string> journal_files();
// Whether the journals' folder holds the mark a start-up leaves once it found no journal in the
// data folder itself and no copy of the journals' folder in another letter case: from then on a
// start-up lists the journals' folder alone.
bool data_folder_checked();

// Finishes (or, when it was never written whole, drops) every journal of journal_files(), waiting
// for the ones a running transfer holds; once the journals' folder holds the data folder's mark
// (data_folder_checked), only the journals in that folder. A start-up whose listing of the data
// folder found no journal and no copy of the journals' folder there leaves the mark. Raises the
// run-time error when a file cannot be read or written.
std::vector<Recovered> recover_transfers();

// The journals (their host paths) in the journals' folder that hold a whole transfer touching any
// of `names`, all but the ones this process holds; a journal whose name carries other players'
// tags is not opened. When `own_node` is given and the listing shows a journal of that node,
// `own_left` gets its path and nothing is read: a journal this node left there (see
// send_to_player).
std::vector<std::string> unfinished_journals_for(const std::vector<std::string>& names,
                                                 int own_node = 0, std::string* own_left = nullptr);
// Finishes the transfer of the journal at `host_path` once its lock is free, and removes it.
void finish_journal_at(const std::string& host_path);

// The mail line goes to the mail file of the record that gets the money: the recipient's record
// as found by name under its lock, MAIL.<its number>.
struct TransferOrder {
  int node = 0;                  // names this node's journal
  std::string recipient;         // the recipient's name as accepted
  std::size_t recipient_at = 0;  // where the name search found that record (0: not known)
  long long amount = 0;          // 0 or more
  std::string mail_text;         // the mail line without its end
};

enum class TransferResult {
  Sent,            // all three changed; the caller record and OtherPlayer hold what was written
  NotEnoughMoney,  // the purse as stored now (with this visit's change) holds less than the amount
  NotFound,        // the recipient's record is gone
  SharedMailFile,  // the recipient's record lies past the last one with a mail file of its own
                   // (LastOwnMailNumber): nothing moved
  WouldNotFit,     // a sum would not fit its 8-character field
  BadAmount,       // an amount below 0
  NotRecorded,     // a file could not be read, written or locked: nothing moved
  Busy,            // another process kept its lock on a record past host::kLockWait: nothing moved
  Pending,         // a write failed and could not be taken back: the journal finishes it later
};

// Sends money from the caller's purse into the recipient's bank. The purse test is made under the
// records' locks on the caller's money as stored at that moment, with this visit's own change
// laid over it the way a save lays it; a transfer that is sent also saves the caller record.
// When a file could not be read or written (NotRecorded, Pending), `why` gets the error.
TransferResult send_to_player(const TransferOrder& order,
                              std::optional<host::RuntimeError>* why = nullptr);

}  // namespace gamedata
