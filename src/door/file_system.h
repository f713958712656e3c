// The file system a folder lies on, and, when it is a network file system shared by several board
// hosts, whether what keeps the door's record locks meaningful there holds: the locks must reach
// the server, and no client cache may serve bytes (or a file length) that a lock does not cover.
// What this host can see is read from /proc/self/mountinfo and, for a GlusterFS client, from the
// files its meta translator shows under the mount point (.meta/cmdline, the client's command line,
// and .meta/graphs/active/volfile, the volume graph in force). What only the servers know is
// named as not visible from here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace door {

struct Mount {
  std::string point;    // the mount point
  std::string type;     // "ext4", "fuse.glusterfs", "nfs4", "ceph", ...
  std::string source;   // "server:/volume", "/dev/sda1", ...
  std::string options;  // the mount's and the super block's options, comma-separated
};

// The mount that holds `path` (absolute, without symbolic links) in a /proc/self/mountinfo text:
// the one with the longest mount point above it, the later one where two share a point.
std::optional<Mount> mount_holding(std::string_view mountinfo, std::string_view path);

// One thing a shared folder needs.
struct Requirement {
  enum class State { Holds, Missing, NotVisible };
  std::string what;  // in the words of the file system's own set-up: "performance.quick-read off"
  State state = State::NotVisible;
};

enum class FileSystemKind {
  Local,         // one host only: every node must run on this host
  GlusterFs,     // the FUSE client
  Nfs,           // NFS, any version
  CephFs,        // the kernel client or ceph-fuse
  OtherNetwork,  // a network or FUSE file system the door knows nothing about
};

struct FolderFileSystem {
  Mount mount;
  FileSystemKind kind = FileSystemKind::Local;
  std::vector<Requirement> requirements;  // empty for a local file system
};

// What a mount's type says about it.
FileSystemKind kind_of(const Mount& mount);

// A GlusterFS FUSE client's set-up from its command line (.meta/cmdline) and its volume graph
// (.meta/graphs/active/volfile); either may be empty when it could not be read.
std::vector<Requirement> gluster_requirements(std::string_view cmdline, std::string_view volfile);
// An NFS client's set-up from its mount (type and options).
std::vector<Requirement> nfs_requirements(const Mount& mount);

// Inspects the folder (which must exist): the mount that holds it and what it needs.
FolderFileSystem inspect_folder(const std::string& folder);

// A short lock and append round trip in `folder`: makes a scratch file of its own there, locks
// it, appends a line with O_APPEND, reads it back, unlocks it and removes it. An empty text when
// all went well; otherwise what failed, with the operating system's reason.
std::string lock_append_round_trip(const std::string& folder);

}  // namespace door
