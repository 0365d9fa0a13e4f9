// How the running copy ends: closing for good, or stepping aside for a new
// version that may yet fail to start. Other starts reach this copy through
// its name on the session bus, so the name is held for as long as the copy
// uses the web storage: until its page has stopped, the storage has had its
// time to be written and the window is gone. The decisions are here; the
// shell carries out the steps.
#pragma once

#include <vector>

namespace orvantide {

enum class Phase {
  Running,
  HandingOver,  // window hidden, page stopped, storage being written
  HandedOver,   // name given up, the new version starting
  Closing,      // window hidden, page closed, storage being written
  Ended,        // window gone, name given up, the loop ending
};

enum class Cue {
  Present,         // another start, or the media controls' Raise
  Close,           // the close button, a signal, Quit, a started new version
  HandOver,        // the updater is about to start the new version
  StorageWritten,  // the grace period after the page stopped is over
  TakeBack,        // the new version did not start
  NameBack,        // ... and this copy has its name again
  NameTaken,       // ... but another copy took the name meanwhile
};

// In the order given.
enum class Step {
  ShowWindow,
  HideWindow,
  StopPage,         // unload the page; the view stays for a reload
  ClosePage,        // abandon downloads, destroy the view
  WaitForStorage,   // StorageWritten comes after the grace period
  ReleaseName,      // a start from now on is a copy of its own
  ReclaimName,      // answered with NameBack or NameTaken
  HandOverDone,     // the updater may start the new version
  HandOverRefused,  // it may not: this copy is closing
  ReloadPage,
  End,  // destroy the window, end the loop
};

struct Transition {
  Phase next;
  std::vector<Step> steps;
};

Transition next_phase(Phase phase, Cue cue);

// Whether another start should present this copy. One that comes while the
// copy is on its way out waits until the copy is gone and runs itself, as
// presenting would show nothing.
bool welcomes_starts(Phase phase);

}  // namespace orvantide
