// What a watcher sends down the node's watch socket: any bytes arrive as keys of the node's
// keyboard, each an ordinary key (one character) or an extended key (character 0 and a scan
// code), never more keys than bytes, and the watcher stays attached.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "fuzz_common.h"
#include "host/event_loop.h"
#include "sysop/watch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InTempFolder in_temp_folder;
  fuzz::FreshDoor door;
  const std::string path = (fuzz::temp_folder() / "node.sock").string();
  sysop::WatchEndpoint watch;
  fuzz::check(watch.open(path), "the endpoint listens");

  const int watcher = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  fuzz::check(connect(watcher, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
              "the watcher connects");
  host::EventLoop& loop = host::event_loop();
  loop.wait_until(host::clock().monotonic());  // the door accepts the watcher
  fuzz::check(watch.watchers() == 1, "the watcher is attached");
  fuzz::check(send(watcher, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size),
              "the bytes are sent");

  std::size_t keys = 0;
  for (int turn = 0; turn < 16; ++turn) {
    loop.wait_until(host::clock().monotonic());
    for (std::string key = sysop::keyboard().read_key(); !key.empty();
         key = sysop::keyboard().read_key()) {
      ++keys;
      fuzz::check(key.size() == 1 || (key.size() == 2 && key[0] == '\0'),
                  "an ordinary key or an extended one");
    }
  }
  fuzz::check(keys <= size, "no more keys than bytes");
  fuzz::check(watch.watchers() == 1, "the watcher is still attached");
  close(watcher);
  return 0;
}
