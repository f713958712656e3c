// NAMELIST.DAT: any contents give the caller's character name or nothing, and a search offers
// only players who have a record and whose names hold what was typed. The first byte gives the
// caller's answers at "Do you mean" (bit i: Y at the i-th question); the text up to the first
// line end is the name typed (and the caller's own name); the rest is the name list.
#include "fuzz_common.h"
#include "gamedata/name_list.h"
#include "term/text_output.h"

namespace {

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

const std::string& players_file() {
  static const std::string file = [] {
    std::string out;
    for (const char* name : {"Gandalf", "Merlin", "Bob", "`4Red", "Ann Lee"}) {
      gamedata::PlayerRecord record = gamedata::parse_record("");
      record.name = name;
      record.money_on_hand = "10";
      out += gamedata::build_record(record, "1");
    }
    return out;
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz::InTempFolder in_temp_folder;
  fuzz::FreshDoor door;
  for (int i = 0; i < 8; ++i) door.keys().push((data[0] >> i) & 1 ? "Y" : "N");
  std::string_view rest = fuzz::as_text(data + 1, size - 1);
  const std::size_t end = std::min(rest.find('\n'), rest.size());
  const std::string typed(rest.substr(0, end));
  rest.remove_prefix(std::min(end + 1, rest.size()));
  fuzz::write_file("PLAYERS.DAT", players_file());
  fuzz::write_file("NAMELIST.DAT", rest);
  door::visit().RealName = typed;

  std::string found;
  if (fuzz::run([&] { found = gamedata::find_game_name(); })) {
    fuzz::check(found.empty() || (found.front() != ' ' && found.back() != ' '),
                "a character name without outer blanks");
  }

  std::string accepted;
  if (!fuzz::run([&] { accepted = gamedata::search_player_name(typed); })) return 0;
  fuzz::check_console();
  if (accepted.empty()) return 0;
  fuzz::check(accepted == upper(accepted), "the accepted name in upper case");
  fuzz::check(upper(term::strip_codes(accepted)).find(upper(typed)) != std::string::npos,
              "the accepted name holds what was typed");
  const int number = gamedata::players().RecipientNumber;
  fuzz::check(number >= 1 && number <= 5, "RecipientNumber is a record");
  fuzz::check(gamedata::find_player(accepted) && gamedata::players().OtherNumber == number,
              "the accepted name is that record's");
  return 0;
}
