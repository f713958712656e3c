// The progress markers: the caller reads one after "ERROR code:" and the node log has it after
// `error`; each names the step of the visit that a run-time error came in. The table is in the
// order of the visit's steps, which is the order of docs/sysop.md's table of error codes.
#pragma once

namespace door {

struct ProgressStep {
  const char* marker;
  const char* step;
};

// The steps' markers, by name.
namespace marker {
inline constexpr const char* kOpening = "W2";    // the link, drop and SETUP files; the data files
inline constexpr const char* kTimeLeft = "RNG";  // reading the TimeLeft file
inline constexpr const char* kTables = "N3";     // setting up the fixed tables
inline constexpr const char* kNameList = "W1";   // NAMELIST.DAT made, and the W2 steps after it
inline constexpr const char* kMarking = "N7";    // marking the character as in the castle
inline constexpr const char* kFirstSave = "N6";  // the first save into PLAYERS.DAT
inline constexpr const char* kCastle = "N8";     // the Invent file, the screens, the visit
inline constexpr const char* kTimeWritten = "ONG";  // writing the TimeLeft file at the end
}  // namespace marker

inline constexpr ProgressStep kProgressSteps[] = {
    {marker::kOpening, "the link file and the drop file"},
    {marker::kOpening, "SETUP.CFG or SETUP.<node>"},
    {marker::kTimeLeft, "the TimeLeft file"},
    {marker::kTables, "the fixed tables"},
    {marker::kOpening, "the NAMELIST.DAT test, the daily maintenance check, the caller looked up"},
    {marker::kNameList, "NAMELIST.DAT made, and the same steps"},
    {marker::kMarking, "marking the character"},
    {marker::kFirstSave, "the first save of the character"},
    {marker::kCastle, "the Invent file, vocast.cfg, the welcome screen and the castle"},
    {marker::kTimeWritten, "writing the TimeLeft file at the end"},
};

}  // namespace door
