// Purchases and sales of the castle, made on the caller's record as it is stored.
#pragma once

#include <functional>
#include <string_view>

#include "gamedata/player_record.h"

namespace castle {

enum class Deal {
  Made,         // the record was written with the deal
  Refused,      // the deal's own test refused it on the record as stored: nothing changed
  NotRecorded,  // the record could not be changed: nothing changed, and the caller was told
};

// Makes a purchase or a sale on the caller's record as it is stored now (another node of the same
// character, or the main game, may have changed it since the caller was shown it), in one step
// under the record's lock (gamedata::save_caller_with): `deal` gets the record with this visit's
// own change laid over it, tests it, and changes it, or returns false to leave it as it is. The
// lock is never held across a wait for the caller. Afterwards the caller record holds the record
// as stored, so the end of the visit applies nothing twice. When the record cannot be changed
// (the files are busy, a write failed, the record is gone) nothing changes, the caller is told so
// in one line with a wait, and the node log says why; `what` names the deal there ("the sale of
// the weapon").
Deal make_deal(const std::function<bool(gamedata::PlayerRecord& record)>& deal,
               std::string_view what);

}  // namespace castle
