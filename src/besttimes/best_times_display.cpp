// The best-times screen: the ten ranks with names and times, the name entry
// of a new entry, and the closing prompt.
#include "besttimes/best_times_display.h"

#include <algorithm>

#include "entry/line_editor.h"
#include "screens/frame.h"
#include "shell/console.h"
#include "shell/keys.h"
#include "shell/number_templates.h"
#include "sounds/sounds.h"

namespace toetsrap {

namespace {

using namespace keys;

constexpr std::int16_t kNameLength = 15;
constexpr int kNameColumn = 30;
// The most negative time that keeps to the row's six columns, in seconds.
constexpr std::int64_t kMostNegativeShownSeconds = -(99 * 60 + 59);

int rowOfRank(int rank) { return rank + 10; }

std::string secondsField(std::int64_t seconds) {
  return formatNumber(seconds < 10 ? "0#" : "##", static_cast<double>(seconds));
}

}  // namespace

std::string formatBestTime(std::int32_t seconds) {
  if (seconds >= 0) {
    return formatNumber("###:", static_cast<double>(seconds / 60)) + secondsField(seconds % 60);
  }
  const std::int64_t magnitude = -std::max<std::int64_t>(seconds, kMostNegativeShownSeconds);
  std::string minutes = formatNumber("###:", static_cast<double>(magnitude / 60));
  // At most two digits, so the field always has a blank left of them.
  minutes[minutes.find_first_not_of(' ') - 1] = '-';
  return minutes + secondsField(magnitude % 60);
}

void drawBestTimes(Shell& p, const BestTimesState& bestTimes, int newEntryRank) {
  drawFramedScreen(p);
  setColors(p, 15, 0);
  putTextAt(p, 9, 35, "BESTE TIJDEN");
  for (int rank = 1; rank <= kRecords; ++rank) {
    const BestTimeEntry& entry = bestTimes.bestTimesTable[rank];
    const int row = rowOfRank(rank);
    putTextAt(p, row, 25, formatNumber("##", rank) + ".");
    if (rank != newEntryRank) putTextAt(p, row, kNameColumn, entry.name);
    const std::string time = formatBestTime(entry.seconds);
    putTextAt(p, row, 50, time.substr(0, time.size() - 2));
    putTextAt(p, row, 54, time.substr(time.size() - 2));
  }
  setColors(p, 15, 0);
}

void showBestTimes(Shell& p, BestTimesState& bestTimes, int newEntryRank) {
  drawBestTimes(p, bestTimes, newEntryRank);
  if (newEntryRank == 0) return;

  putTextAt(p, 24, 33, " Voer uw naam in ");
  moveCursor(p, rowOfRank(newEntryRank), kNameColumn, false);
  std::string name;
  editLine(p, name, kNameLength, "");
  if (p.abandonFlag == 1) return;
  putTextAt(p, rowOfRank(newEntryRank), kNameColumn, name);
  bestTimes.bestTimesTable[newEntryRank].name = name;
  setColors(p, 7, 0);
  putTextAt(p, 24, 33, std::string(19, '.'));
}

void showSaving(Shell& p) {
  setColors(p, 15, 0);
  // Within the closing prompt's columns, which cover it when the save is done.
  putTextAt(p, 24, 31, " Bezig met opslaan ");
  showScreenNow(p);
}

void waitForSpaceOrEsc(Shell& p) {
  setColors(p, 15, 0);
  putTextAt(p, 24, 30, " Druk op de spatiebalk ");
  discardWaitingKeys(p);
  // Every refused key gets the tone, the first one read too.
  for (;;) {
    const std::string key = waitForKey(p);
    if (key == " " || key == kEscape) return;
    playErrorTone(p);
  }
}

}  // namespace toetsrap
