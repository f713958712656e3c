// A bank transfer under a kill, shared by the end-to-end tests (on a local folder) and the cluster
// driver (on the GlusterFS mount, the next door on the other host): strace, attached to a running
// door, kills it or fails one of its system calls at the call the test picks, and the files are
// read back.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gamedata/player_record.h"
#include "harness.h"
#include "test_castle_visit.h"

namespace bank_kills {

inline constexpr const char* kMail = "`%Gandalf`7 sent `$$ 100`7 to your bank account.\r\n";

gamedata::PlayerRecord recipient(const std::string& name, const std::string& in_bank);
// Gandalf with 1000 on hand and Merewyn, record 2, with 2000 in the bank.
e2e::GameSpec bank_game(const std::string& data_dir = "");

// Where node `node`'s journal of a transfer from `sender` to `recipient` stands, in the game
// folder.
std::string node_journal(int node, const std::string& sender = "Gandalf",
                         const std::string& recipient = "Merewyn");
// The journals in the data folder and in its journals' folder.
std::vector<std::string> journals(const e2e::GameFolder& game, const std::string& data_dir = "");
// Those of them that hold anything.
std::vector<std::string> journals_with_bytes(const e2e::GameFolder& game,
                                             const std::string& data_dir = "");

// Reads the three changes of the transfer back: all of them or none. Returns whether it moved.
// No journal is left, or with `emptied`, none that holds anything (another node than the
// sender's finished it: the name stays for the sender's node to take away).
bool moved_whole(const castle_e2e::Visit& visit, const std::string& data_dir = "",
                 bool emptied = false);

// The system calls that change files (or open them), each of which is a moment to be killed at.
inline constexpr const char* kWriteCalls =
    "openat,write,pwrite64,fsync,fdatasync,ftruncate,unlink,unlinkat,rename,renameat2";

// strace attached to a running door.
class Strace {
 public:
  // Attaches strace to `pid`, tracing `calls` into `log` with the tampering `inject` ("" for
  // none). ok() is false when strace is missing or cannot attach here.
  // With `paths`, only the calls that touch those files are traced (and tampered with).
  Strace(pid_t pid, const std::string& calls, const std::string& inject, const std::string& log,
         const std::vector<std::string>& paths = {});
  ~Strace();
  Strace(const Strace&) = delete;
  Strace& operator=(const Strace&) = delete;
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  std::string why_ = "strace could not be started";
};

struct Call {
  std::string name;
  int nth;  // counted for this name alone, from the "y" that confirms the transfer
};
std::string describe(const Call& call);

// Where a case is played: the game folders are made in `parent`; the door that starts after the
// one that was killed (or that runs beside it) plays node `next_node` on `next_host`.
struct Place {
  std::filesystem::path parent = std::filesystem::temp_directory_path();
  e2e::Host next_host;
  int next_node = 1;
};

// The write system calls of one confirmed transfer, in order, up to the redrawn bank screen.
// Empty when strace cannot attach here (the reason in `why`).
std::vector<Call> transfer_calls(std::string& why, const Place& place = {});

// The door is killed at each write system call of a transfer in turn; the next door to start
// finishes or drops what it left: all or nothing moved each time. Skips when strace cannot
// attach.
void kill_at_every_write(const Place& place = {});

// A node is killed after its journal was written, before the records changed; another node that
// was running all along writes one of those records next and finishes the transfer first.
void next_node_finishes_a_killed_transfer(const Place& place = {});

// A door (on this host, in a game folder made in `parent`) finishes another node's journal that it
// opened before that node removed it, with its link count still saying the file is named (as a
// network file system's client may say for a while after the removal); meanwhile the node has
// renamed its next journal into the name, and is in the middle of that transfer. The door must
// leave the next journal under its name: the node is killed then, and the next start finishes
// its transfer.
void a_recovery_leaves_the_nodes_next_journal(
    const std::filesystem::path& parent = std::filesystem::temp_directory_path());

}  // namespace bank_kills
