/*
 * Drives next_phase, the shell's lifecycle state machine, with sequences of cues and checks the
 * phase it ends in and the steps it asks for. The first test replays fixed scripts. The second
 * test uses explore to try every order of cues up to a depth, tracking the window, page, storage
 * and bus name in a World. After each step it checks that the name is released only once the page
 * is stopped, its storage is written and the window is hidden. It also checks that the window is
 * shown only while the name is held and a page runs.
 */
#include "lifecycle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace orvantide {

// Lets gtest print phases and steps by name in failure messages; each table is indexed by the
// enum's integer value, so its order must follow the enum's declaration order.
void PrintTo(Phase phase, std::ostream* out) {
  static constexpr const char* kNames[] = {"Running", "HandingOver", "HandedOver", "Closing",
                                           "Ended"};
  *out << kNames[static_cast<int>(phase)];
}

void PrintTo(Step step, std::ostream* out) {
  static constexpr const char* kNames[] = {
      "ShowWindow",      "HideWindow",  "StopPage",    "ClosePage",
      "WaitForStorage",  "ReleaseName", "ReclaimName", "HandOverDone",
      "HandOverRefused", "ReloadPage",  "End"};
  *out << kNames[static_cast<int>(step)];
}

namespace {

struct Played {
  Phase phase = Phase::Running;
  std::vector<Step> steps;
};

// Starts in Running, feeds each cue to next_phase from the phase reached so far and appends that
// transition's steps, so the result holds the whole run's step list and final phase.
Played play(std::initializer_list<Cue> cues) {
  Played run;
  for (Cue cue : cues) {
    Transition t = next_phase(run.phase, cue);
    run.phase = t.next;
    run.steps.insert(run.steps.end(), t.steps.begin(), t.steps.end());
  }
  return run;
}

TEST(Lifecycle, TheNameGoesOnlyAfterThePageAndItsStorageAndTheWindowComeBackOnlyWithIt) {
  using enum Cue;
  using enum Step;
  struct Case {
    const char* name;
    std::initializer_list<Cue> cues;
    Phase phase;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"another start presents the window", {Present}, Phase::Running, {ShowWindow}},
      {"a close keeps the name until the storage is written and the window destroyed",
       {Close, StorageWritten},
       Phase::Ended,
       {HideWindow, ClosePage, WaitForStorage, End, ReleaseName}},
      {"starts, Raise and a second close during the close change nothing",
       {Close, Present, Close, StorageWritten, Present},
       Phase::Ended,
       {HideWindow, ClosePage, WaitForStorage, End, ReleaseName}},
      {"a restart stops the page and waits before it lets the new version start",
       {HandOver, Present, StorageWritten, Close},
       Phase::Ended,
       {HideWindow, StopPage, WaitForStorage, ReleaseName, HandOverDone, ClosePage, End}},
      {"closing during the hand-over refuses it and still waits for the storage",
       {HandOver, Close, StorageWritten},
       Phase::Ended,
       {HideWindow, StopPage, WaitForStorage, HandOverRefused, ClosePage, End, ReleaseName}},
      {"a hand-over asked for during a close is refused",
       {Close, HandOver, StorageWritten, HandOver},
       Phase::Ended,
       {HideWindow, ClosePage, WaitForStorage, HandOverRefused, End, ReleaseName, HandOverRefused}},
      {"a late take-back while running does nothing",
       {TakeBack, Present},
       Phase::Running,
       {ShowWindow}},
  };
  for (const Case& c : cases) {
    Played run = play(c.cues);
    EXPECT_EQ(run.phase, c.phase) << c.name;
    EXPECT_EQ(run.steps, c.steps) << c.name;
  }

  // A new version that did not start: the answer to reclaiming the name
  // decides between the window and page back, and ending.
  Played back = play({HandOver, StorageWritten, TakeBack, NameBack, Present});
  EXPECT_EQ(back.phase, Phase::Running);
  // Only the tail is compared. With the name back, the page reloads and the window shows, and the
  // final Present adds one more ShowWindow.
  EXPECT_EQ(std::vector<Step>(back.steps.end() - 4, back.steps.end()),
            (std::vector<Step>{ReclaimName, ReloadPage, ShowWindow, ShowWindow}));
  // When the name was taken meanwhile, the copy closes its page and ends. The later Present adds
  // no step, so these three steps are last.
  Played taken = play({HandOver, StorageWritten, TakeBack, NameTaken, Present});
  EXPECT_EQ(taken.phase, Phase::Ended);
  EXPECT_EQ(std::vector<Step>(taken.steps.end() - 3, taken.steps.end()),
            (std::vector<Step>{ReclaimName, ClosePage, End}));
}

// What the shell's world looks like after each step, for every order in
// which the cues can come (a reclaim answered either way).
struct World {
  Phase phase = Phase::Running;
  bool page_running = true;
  bool window_shown = true;
  // Becomes false only at End; after that, ShowWindow copies it and can no longer make
  // window_shown true.
  bool window_exists = true;
  bool name_held = true;
  bool waiting = false;      // a grace period runs
  bool written = false;      // one has run out since the page stopped
  bool handed_over = false;  // the updater was told it may start
  // The numbers of the cues delivered so far, printed with a failure to show which order broke a
  // rule.
  std::string trail;
};

// Depth-first search over every cue allowed at each level. Worlds are passed by value, so each
// branch starts from its own copy. Depth counts cues, so 6 means sequences of up to six cues; an
// answer to a reclaim takes the place of the cue that caused it and uses no extra depth.
void explore(World world, int depth, const std::function<void(const World&, Step)>& check) {
  if (depth == 0) return;
  for (Cue cue : {Cue::Present, Cue::Close, Cue::HandOver, Cue::StorageWritten, Cue::TakeBack}) {
    // The grace period's end only comes from its timer; a take-back only
    // after the updater was let go.
    if (cue == Cue::StorageWritten && !world.waiting) continue;
    if (cue == Cue::TakeBack && !world.handed_over) continue;
    // A std::function rather than a plain lambda so it can call itself: a ReclaimName step
    // delivers both answers as new cues.
    std::function<void(World, Cue)> deliver = [&](World w, Cue c) {
      w.trail.push_back(' ');
      w.trail.append(std::to_string(static_cast<int>(c)));
      // The grace period is marked over before next_phase sees the cue, so the steps it triggers
      // are checked with written already true.
      if (c == Cue::StorageWritten) {
        w.waiting = false;
        w.written = true;
      }
      Transition t = next_phase(w.phase, c);
      w.phase = t.next;
      for (std::size_t i = 0; i < t.steps.size(); ++i) {
        Step step = t.steps[i];
        check(w, step);
        switch (step) {
          case Step::ShowWindow:
            // Has no effect once End has destroyed the window.
            w.window_shown = w.window_exists;
            break;
          case Step::HideWindow:
            w.window_shown = false;
            break;
          case Step::StopPage:
          case Step::ClosePage:
            w.page_running = false;
            // Stopping or closing the page starts a new write, so a grace period that ran out
            // earlier no longer counts.
            w.written = false;
            break;
          case Step::WaitForStorage:
            w.waiting = true;
            break;
          case Step::ReleaseName:
            w.name_held = false;
            break;
          case Step::HandOverDone:
            w.handed_over = true;
            break;
          case Step::ReloadPage:
            w.page_running = true;
            break;
          case Step::End:
            w.window_exists = w.window_shown = false;
            break;
          case Step::ReclaimName:
            // ReclaimName must end its transition, because the rest of this transition is dropped
            // once the answers are delivered.
            ASSERT_EQ(i + 1, t.steps.size());
            w.handed_over = false;
            // Both answers are explored: NameBack with the name held again, NameTaken with it
            // still released.
            deliver(
                [&] {
                  World got = w;
                  got.name_held = true;
                  return got;
                }(),
                Cue::NameBack);
            deliver(w, Cue::NameTaken);
            // Skips the invariant check and further search for this world; each answer branch does
            // both itself.
            return;
          case Step::HandOverRefused:
            break;
        }
      }
      // A start that is welcomed is shown this copy's window and page.
      EXPECT_TRUE(!welcomes_starts(w.phase) || (w.page_running && w.name_held && w.window_exists))
          << "welcomes starts with nothing to show:" << w.trail;
      explore(w, depth - 1, check);
    };
    deliver(world, cue);
  }
}

TEST(Lifecycle, InEveryOrderOfEventsTheNameIsHeldWhileThisCopyUsesTheStorageAndStartsFindIt) {
  int checked = 0;
  // check sees the world before the step takes effect, so ReleaseName is judged against what the
  // earlier steps left.
  explore(World{}, 6, [&](const World& w, Step step) {
    ++checked;
    if (step == Step::ReleaseName) {
      EXPECT_FALSE(w.page_running) << w.trail;
      EXPECT_TRUE(w.written) << "released before the grace period ran out:" << w.trail;
      EXPECT_FALSE(w.window_shown) << w.trail;
    }
    if (step == Step::ShowWindow) {
      EXPECT_TRUE(w.name_held) << "shown without the name:" << w.trail;
      EXPECT_TRUE(w.page_running) << "shown without a page:" << w.trail;
    }
    if (step == Step::ReloadPage) {
      EXPECT_TRUE(w.name_held) << w.trail;
    }
  });
  // A lower bound on checked steps shows the search really ran rather than being cut short by the
  // cue filters.
  EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace orvantide
