// TheDate.Dat: whatever it holds, the daily check leaves it holding today's date alone, and a
// second check the same day runs the maintenance program no more.
#include <sys/stat.h>

#include "../tests/file_bytes.h"
#include "door/settings.h"
#include "door/startup.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InTempFolder in_temp_folder;
  fuzz::FreshDoor door;
  fuzz::write_file("TheDate.Dat", fuzz::as_text(data, size));
  fuzz::write_file("event", "#!/bin/sh\necho ran >> ran.log\n");
  chmod("event", 0700);
  door::host_settings() = door::HostSettings{};
  door::host_settings().event_program = (fuzz::temp_folder() / "event").string();

  const std::string today = host::clock().date_text();
  if (!fuzz::run([] { door::daily_maintenance_check(); })) return 0;
  fuzz::check(file_bytes("TheDate.Dat") == today + "\r\n", "today's date alone");
  const std::string runs = file_bytes("ran.log");
  fuzz::check(runs.empty() || runs == "ran\n", "at most one run");
  fuzz::check(fuzz::run([] { door::daily_maintenance_check(); }), "the second check");
  fuzz::check(file_bytes("ran.log") == runs, "no second run the same day");
  return 0;
}
