#include "lifecycle.hpp"

namespace orvantide {

Transition next_phase(Phase phase, Cue cue) {
  using enum Step;
  // The updater asks once; any later or untimely ask is answered at once.
  if (cue == Cue::HandOver && phase != Phase::Running) return {phase, {HandOverRefused}};
  switch (phase) {
    case Phase::Running:
      switch (cue) {
        case Cue::Present:
          return {phase, {ShowWindow}};
        case Cue::Close:
          return {Phase::Closing, {HideWindow, ClosePage, WaitForStorage}};
        case Cue::HandOver:
          return {Phase::HandingOver, {HideWindow, StopPage, WaitForStorage}};
        default:
          return {phase, {}};
      }
    case Phase::HandingOver:
      switch (cue) {
        case Cue::StorageWritten:
          return {Phase::HandedOver, {ReleaseName, HandOverDone}};
        // The storage is still being written: closing waits for the same
        // grace period, and nothing new starts.
        case Cue::Close:
          return {Phase::Closing, {HandOverRefused, ClosePage}};
        default:
          return {phase, {}};
      }
    case Phase::HandedOver:
      switch (cue) {
        // Written already, and the name is given up: nothing to wait for.
        case Cue::Close:
          return {Phase::Ended, {ClosePage, End}};
        case Cue::TakeBack:
          return {phase, {ReclaimName}};
        case Cue::NameBack:
          return {Phase::Running, {ReloadPage, ShowWindow}};
        // Whoever took the name is the running copy now, on the same storage.
        case Cue::NameTaken:
          return {Phase::Ended, {ClosePage, End}};
        default:
          return {phase, {}};
      }
    case Phase::Closing:
      if (cue == Cue::StorageWritten) return {Phase::Ended, {End, ReleaseName}};
      return {phase, {}};
    case Phase::Ended:
      return {phase, {}};
  }
  return {phase, {}};
}

bool welcomes_starts(Phase phase) { return phase == Phase::Running; }

}  // namespace orvantide
