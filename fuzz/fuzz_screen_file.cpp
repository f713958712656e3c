// Screen files: any bytes are shown on the console within its bounds, through page breaks (a
// few keys are queued), or end in the door's own ways.
#include "fuzz_common.h"
#include "term/screen_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InTempFolder in_temp_folder;
  fuzz::FreshDoor door;
  for (int i = 0; i < 4; ++i) door.keys().push(" ");
  fuzz::write_file("SCREEN.CNS", fuzz::as_text(data, size));
  fuzz::run([] { term::show_screen_file("SCREEN.CNS"); });
  fuzz::check_console();
  return 0;
}
