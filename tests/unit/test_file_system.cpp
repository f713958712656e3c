#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "door/file_system.h"

namespace {

using door::FileSystemKind;
using State = door::Requirement::State;

// A mount table as /proc/self/mountinfo gives it: a root, a home folder on its own disk, a
// GlusterFS client, an NFS client, and a path with a blank in it.
constexpr const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "30 22 8:17 / /home rw,relatime shared:2 - xfs /dev/sdb1 rw,attr2\n"
    "41 22 0:45 / /srv/bbs rw,relatime shared:20 - fuse.glusterfs 10.0.0.1:/game "
    "rw,user_id=0,group_id=0,default_permissions,allow_other,max_read=131072\n"
    "42 22 0:46 / /srv/bbsnfs rw,relatime shared:21 - nfs4 fs1:/export/game "
    "rw,vers=4.2,rsize=1048576,hard,proto=tcp,acregmin=0,acregmax=0,acdirmin=0,acdirmax=0,"
    "local_lock=none\n"
    "43 22 0:47 / /srv/my\\040game rw - tmpfs tmpfs rw\n"
    "44 22 0:48 / /srv/bbs rw - fuse.glusterfs 10.0.0.2:/game2 rw\n";

TEST(MountHolding, TheLongestMountPointAboveThePathAndTheLaterOfTwoOnOnePoint) {
  struct Case {
    const char* path;
    const char* point;
    const char* type;
    const char* source;
  };
  const Case cases[] = {
      {"/", "/", "ext4", "/dev/sda1"},
      {"/home/sysop/game", "/home", "xfs", "/dev/sdb1"},
      {"/homework", "/", "ext4", "/dev/sda1"},  // a name that only begins like a mount point
      {"/srv/bbs", "/srv/bbs", "fuse.glusterfs", "10.0.0.2:/game2"},
      {"/srv/bbs/NODE1", "/srv/bbs", "fuse.glusterfs", "10.0.0.2:/game2"},
      {"/srv/bbsnfs/data", "/srv/bbsnfs", "nfs4", "fs1:/export/game"},
      {"/srv/my game/x", "/srv/my game", "tmpfs", "tmpfs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<door::Mount> mount = door::mount_holding(kMountInfo, c.path);
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->point, c.point);
    EXPECT_EQ(mount->type, c.type);
    EXPECT_EQ(mount->source, c.source);
  }
  // The mount's own options and the super block's are both kept.
  const std::optional<door::Mount> home = door::mount_holding(kMountInfo, "/home/x");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->options, "rw,relatime,rw,attr2");
  EXPECT_FALSE(door::mount_holding("", "/srv"));
  EXPECT_FALSE(door::mount_holding("garbage\n1 2 3\n", "/srv"));
}

TEST(MountKind, NetworkAndUserSpaceFileSystemsAreToldFromLocalOnes) {
  const std::pair<const char*, FileSystemKind> cases[] = {
      {"ext4", FileSystemKind::Local},
      {"tmpfs", FileSystemKind::Local},
      {"overlay", FileSystemKind::Local},
      {"fuse.glusterfs", FileSystemKind::GlusterFs},
      {"nfs", FileSystemKind::Nfs},
      {"nfs4", FileSystemKind::Nfs},
      {"ceph", FileSystemKind::CephFs},
      {"fuse.ceph-fuse", FileSystemKind::CephFs},
      {"cifs", FileSystemKind::OtherNetwork},
      {"fuse.sshfs", FileSystemKind::OtherNetwork},
      {"fuseblk", FileSystemKind::OtherNetwork},
  };
  for (const auto& [type, kind] : cases) {
    EXPECT_EQ(door::kind_of(door::Mount{"/x", type, "", ""}), kind) << type;
  }
}

// A client's volume graph as GlusterFS writes it, with or without the caching translators and
// with the replicas' eager-lock as given.
std::string volfile(bool caches, const char* eager_lock) {
  std::string text =
      "volume game-client-0\n"
      "    type protocol/client\n"
      "    option remote-host 10.0.0.1\n"
      "    option remote-subvolume /bricks/game-1\n"
      "end-volume\n\n"
      "volume game-replicate-0\n"
      "    type cluster/replicate\n";
  if (eager_lock) text += std::string("    option eager-lock ") + eager_lock + "\n";
  text +=
      "    subvolumes game-client-0 game-client-1\n"
      "end-volume\n\n"
      "volume game-dht\n"
      "    type cluster/distribute\n"
      "    subvolumes game-replicate-0\n"
      "end-volume\n\n";
  if (caches) {
    for (const char* cache : {"write-behind", "readdir-ahead", "open-behind", "quick-read",
                              "io-cache", "read-ahead", "md-cache"}) {
      text += std::string("volume game-") + cache + "\n    type performance/" + cache +
              "\n    subvolumes game-dht\nend-volume\n\n";
    }
  }
  text +=
      "volume game\n"
      "    type debug/io-stats\n"
      "    subvolumes game-dht\n"
      "end-volume\n";
  return text;
}

constexpr const char* kDirectCmdline =
    "{\n    \"Cmdlinestr\": \"/usr/sbin/glusterfs --direct-io-mode=enable --process-name fuse "
    "--volfile-server=10.0.0.1 --volfile-id=/game /srv/bbs\"\n}\n";
constexpr const char* kPlainCmdline =
    "{\n    \"Cmdlinestr\": \"/usr/sbin/glusterfs --process-name fuse --volfile-server=10.0.0.1 "
    "--volfile-id=/game /srv/bbs\"\n}\n";

// The states of the requirements whose text contains `what`.
State state_of(const std::vector<door::Requirement>& requirements, const std::string& what) {
  for (const door::Requirement& r : requirements) {
    if (r.what.find(what) != std::string::npos) return r.state;
  }
  ADD_FAILURE() << "no requirement naming " << what;
  return State::NotVisible;
}

TEST(GlusterRequirements, TheProfileHoldsOnlyWithNoCacheEagerLockOffAndDirectIo) {
  constexpr const char* kProfile[] = {
      "performance.write-behind off",  "performance.quick-read off",
      "performance.io-cache off",      "performance.read-ahead off",
      "performance.stat-prefetch off", "performance.open-behind off",
      "performance.readdir-ahead off", "cluster.eager-lock off",
      "direct-io-mode=enable",
  };
  const auto coherent = door::gluster_requirements(kDirectCmdline, volfile(false, "off"));
  for (const char* what : kProfile) EXPECT_EQ(state_of(coherent, what), State::Holds) << what;
  // The bricks' keepalive is theirs alone: never claimed from a client's view.
  EXPECT_EQ(state_of(coherent, "server.keepalive-time 2"), State::NotVisible);

  const auto defaults = door::gluster_requirements(kPlainCmdline, volfile(true, nullptr));
  for (const char* what : kProfile) EXPECT_EQ(state_of(defaults, what), State::Missing) << what;

  // eager-lock is on unless the graph says off.
  EXPECT_EQ(state_of(door::gluster_requirements(kDirectCmdline, volfile(false, "on")),
                     "cluster.eager-lock off"),
            State::Missing);
  EXPECT_EQ(state_of(door::gluster_requirements(kDirectCmdline, volfile(false, "disable")),
                     "cluster.eager-lock off"),
            State::Holds);
  // --direct-io-mode=disable is no better than none.
  EXPECT_EQ(state_of(door::gluster_requirements("--direct-io-mode=disable /srv/bbs", ""),
                     "direct-io-mode=enable"),
            State::Missing);
  // What could not be read is not visible, never taken to hold.
  for (const door::Requirement& r : door::gluster_requirements("", "")) {
    EXPECT_EQ(r.state, State::NotVisible) << r.what;
  }
}

TEST(NfsRequirements, LocksToTheServerVersionFourAndNoAttributeCache) {
  struct Case {
    const char* type;
    const char* options;
    State locks, version, cache;
  };
  const Case cases[] = {
      {"nfs4", "rw,vers=4.2,acregmin=0,acregmax=0,local_lock=none", State::Holds, State::Holds,
       State::Holds},
      {"nfs4", "rw,vers=4.1,noac,local_lock=none", State::Holds, State::Holds, State::Holds},
      {"nfs4", "rw,vers=4.2,acregmin=3,acregmax=60,local_lock=none", State::Holds, State::Holds,
       State::Missing},
      {"nfs", "rw,vers=3,nolock,noac,local_lock=all", State::Missing, State::Missing, State::Holds},
      {"nfs", "rw,vers=3,noac,local_lock=posix", State::Missing, State::Missing, State::Holds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const auto r = door::nfs_requirements(door::Mount{"/srv", c.type, "fs1:/game", c.options});
    EXPECT_EQ(state_of(r, "record locks"), c.locks);
    EXPECT_EQ(state_of(r, "version 4"), c.version);
    EXPECT_EQ(state_of(r, "noac"), c.cache);
  }
}

TEST(InspectFolder, ATemporaryFolderIsFoundOnItsMountAndTheRoundTripWorks) {
  std::string name = (std::filesystem::temp_directory_path() / "vocast-fs-XXXXXX").string();
  ASSERT_NE(mkdtemp(name.data()), nullptr);
  const std::filesystem::path folder = name;
  const door::FolderFileSystem found = door::inspect_folder(folder.string());
  EXPECT_FALSE(found.mount.point.empty());
  EXPECT_FALSE(found.mount.type.empty());
  EXPECT_EQ(door::lock_append_round_trip(folder.string()), "");
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".vocast-check-", 0), std::string::npos)
        << "the scratch file was left behind: " << entry.path();
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  std::filesystem::remove_all(folder);
  EXPECT_NE(door::lock_append_round_trip(folder.string()), "");
}

}  // namespace
