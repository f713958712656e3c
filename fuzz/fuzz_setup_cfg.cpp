// SETUP.CFG: any bytes read as the settings give fight limits held within their ranges, or the
// door's own run-time error.
#include "door/setup.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InTempFolder in_temp_folder;
  fuzz::FreshDoor door;
  fuzz::write_file("SETUP.CFG", fuzz::as_text(data, size));
  if (!fuzz::run([] { door::read_setup(); })) return 0;
  const door::Visit& v = door::visit();
  const double forest = gamedata::text_value(v.MaxForestFights);
  const double player = gamedata::text_value(v.MaxPlayerFights);
  fuzz::check(forest >= 10 && forest <= 50, "MaxForestFights within 10..50");
  fuzz::check(player >= 1 && player <= 5, "MaxPlayerFights within 1..5");
  fuzz::check(v.DataDir.size() <= 80 && v.NewsFile.size() <= 80, "a value is one record");
  return 0;
}
