/*
 * Covers the updater's dialog texts, its event payloads and run_update_flow driven through fake
 * ports. The Flow fixture serves a manifest for release 0.2.0 and an archive signed by its own
 * Signer, whose public key is also the configured one. run() wires each port to a lambda that
 * records calls in log_, events_, prompts_ and notices_, and returns results the test set
 * beforehand. The tests then check the FlowEnd, the order of port calls, the events sent to the
 * page, and whether the staged archive store was released.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "updater/flow.hpp"
#include "updater/prompts.hpp"
#include "updater/status.hpp"
#include "updater_fixtures.hpp"

namespace orvantide::updater {
namespace {

using testing::Signer;

// The title keeps a trailing space, and empty notes still leave the "Release Notes:" heading and
// its newline.
TEST(UpdatePrompts, ExactTexts) {
  Prompt install = install_prompt("Orvantide App", "0.2.0", "0.1.4", "Faster start\n- fixes");
  EXPECT_EQ(install.title, "A new version of Orvantide App is available! ");
  EXPECT_EQ(install.text,
            "Orvantide App 0.2.0 is now available -- you have 0.1.4.\n\n"
            "Would you like to install it now?\n\nRelease Notes:\nFaster start\n- fixes");
  EXPECT_EQ(install_prompt("Orvantide App", "0.2.0", "0.1.4", "").text,
            "Orvantide App 0.2.0 is now available -- you have 0.1.4.\n\n"
            "Would you like to install it now?\n\nRelease Notes:\n");
  Prompt restart = restart_prompt();
  EXPECT_EQ(restart.title, "Ready to Restart");
  EXPECT_EQ(restart.text,
            "The installation was successful, do you want to restart the application now?");
}

// The error text is JSON-escaped, quotes and newline included, and an unknown content length is
// written as null.
TEST(UpdateStatus, Payloads) {
  EXPECT_EQ(status_payload(Status::Downloaded), R"({"status":"DOWNLOADED"})");
  EXPECT_EQ(status_payload(Status::Done), R"({"status":"DONE"})");
  EXPECT_EQ(status_payload(Status::UpToDate), R"({"status":"UPTODATE"})");
  EXPECT_EQ(status_payload(Status::Error, "bad \"x\"\n"),
            R"({"status":"ERROR","error":"bad \"x\"\n"})");
  EXPECT_EQ(progress_payload(16384, 1000000), R"({"chunkLength":16384,"contentLength":1000000})");
  EXPECT_EQ(progress_payload(5, std::nullopt), R"({"chunkLength":5,"contentLength":null})");
}

// The flow over fakes: a manifest server, an archive server, scripted dialog
// answers, and a record of what reached the page, the disk and the process.
class Flow : public ::testing::Test {
 public:
  // Reruns for each case in EveryFailureIsOneErrorEvent, restoring settings and the served
  // release. signer_ is built once per fixture, so its key is the same across reruns.
  void SetUp() override {
    settings_ = {.product_name = "Orvantide App",
                 .current_version = *SemVer::parse("0.1.4"),
                 .endpoints = {"https://host/desktop-bundles/latest.json"},
                 .pubkey = signer_.public_key_base64(),
                 .appimage = std::string("/apps/Orvantide.AppImage")};
    serve_release("0.2.0", archive_, signer_.signature_base64(archive_));
  }

  // The manifest has the static shape with a single `linux-x86_64` entry; the archive is served as
  // the 200 body of the download.
  void serve_release(const std::string& version, const std::string& archive,
                     const std::string& signature) {
    manifest_ = HttpResponse{
        200, "OK",
        R"({"version":")" + version +
            R"(","notes":"New things","platforms":{"linux-x86_64":{"url":"https://host/r.tar.gz","signature":")" +
            signature + R"("}}})"};
    download_ = HttpResponse{200, "OK", archive};
  }

  FlowEnd run() {
    FlowPorts ports;
    ports.fetch_manifest = [this](const std::string& url) -> Result<HttpResponse> {
      log_.push_back("fetch " + url);
      return manifest_;
    };
    // With stage_result_ unset to an error, this creates a MemoryStore over stored_ and marks that
    // something was staged.
    ports.stage = [this](const std::string& target) -> Result<std::unique_ptr<ArchiveStore>> {
      log_.push_back("stage " + target);
      if (!stage_result_) return stage_result_.error();
      staged_ = true;
      return std::unique_ptr<ArchiveStore>(std::make_unique<MemoryStore>(stored_));
    };
    // Records the requested byte limit. A 200 body goes to the sink in two halves: the 21-byte
    // default archive is sent as 10 then 11 bytes, with a progress call after each. Any other
    // status returns without a body.
    ports.download = [this](const HttpRequest& request, const BodySink& sink,
                            const OnChunk& on_chunk) -> Result<HttpStatus> {
      log_.push_back("download " + request.url);
      limits_.push_back(request.max_bytes);
      if (!download_) return download_.error();
      if (download_->status == 200) {
        const std::string& body = download_->body;
        const std::size_t half = body.size() / 2;
        for (auto [at, n] : {std::pair{std::size_t{0}, half}, {half, body.size() - half}}) {
          if (auto kept = sink(testing::bytes(body.substr(at, n))); !kept) return kept.error();
          on_chunk(n, body.size());
        }
      }
      return HttpStatus{download_->status, download_->reason};
    };
    // Scripted answers are used in order; once they run out every question is answered no.
    ports.ask = [this](const Prompt& p) {
      prompts_.push_back(p);
      bool yes = answers_.empty() ? false : answers_.front();
      if (!answers_.empty()) answers_.pop_front();
      return yes;
    };
    ports.tell = [this](const Prompt& p) { notices_.push_back(p); };
    ports.emit = [this](std::string_view event, const std::string& payload) {
      events_.push_back(std::string(event) + " " + payload);
    };
    // The log line holds the archive bytes as text, so a test can see exactly what reached
    // install. throw_in_install_ raises bad_alloc to check that the flow turns an exception into a
    // failure.
    ports.install = [this](const std::string& target, std::span<const std::uint8_t> archive) {
      log_.push_back("install " + target + " " +
                     std::string(reinterpret_cast<const char*>(archive.data()), archive.size()));
      if (throw_in_install_) throw std::bad_alloc();
      return install_result_;
    };
    ports.restart = [this](const std::string& appimage) {
      log_.push_back("restart " + appimage);
      return restart_result_;
    };
    return run_update_flow(settings_, ports);
  }

  // The expected progress event for one chunk, always against the full archive size.
  std::string progress(std::size_t chunk) const {
    return std::string(bridge::kUpdateDownloadProgress) + " " +
           progress_payload(chunk, archive_.size());
  }
  static std::string status(Status s, std::string_view error = {}) {
    return std::string(bridge::kUpdateStatus) + " " + status_payload(s, error);
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const Prompt& p : prompts_) out.push_back(p.title);
    return out;
  }

  // Keeps the archive in a string that outlives it, so a test can see
  // whether the store was let go.
  class MemoryStore final : public ArchiveStore {
   public:
    // Clearing on construction keeps bytes from an earlier run out of this archive.
    explicit MemoryStore(std::shared_ptr<std::string> kept) : kept_(std::move(kept)) {
      kept_->clear();
    }
    // This marker shows a test that the flow let the store go.
    ~MemoryStore() override { *kept_ = "(released)"; }
    Result<void> write(std::span<const std::uint8_t> chunk) override {
      kept_->append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return {};
    }
    Result<std::span<const std::uint8_t>> bytes() override { return testing::bytes(*kept_); }

   private:
    std::shared_ptr<std::string> kept_;
  };

  Signer signer_;
  std::string archive_ = "release archive bytes";
  FlowSettings settings_;
  // These read as errors until SetUp serves a release.
  Result<HttpResponse> manifest_ = Error{"unset"};
  Result<HttpResponse> download_ = Error{"unset"};
  Result<void> stage_result_;
  bool staged_ = false;
  // Shared with each MemoryStore so that the contents, and the release marker, stay readable after
  // the store is destroyed.
  std::shared_ptr<std::string> stored_ = std::make_shared<std::string>();
  std::vector<std::uint64_t> limits_;
  Result<void> install_result_;
  bool throw_in_install_ = false;
  Result<void> restart_result_;
  std::deque<bool> answers_;
  std::vector<Prompt> prompts_;
  std::vector<Prompt> notices_;
  std::vector<std::string> events_;
  std::vector<std::string> log_;
};

const std::string kInstallTitle = "A new version of Orvantide App is available! ";

// Progress events come first, then Downloaded, then Done, with nothing in between. The download is
// requested once, capped at kArchiveLimit.
TEST_F(Flow, YesYesInstallsAndRestarts) {
  answers_ = {true, true};
  EXPECT_EQ(run(), FlowEnd::Restarting);
  ASSERT_EQ(prompts_.size(), 2u);
  EXPECT_EQ(prompts_[0].title, kInstallTitle);
  EXPECT_EQ(prompts_[0].text, install_prompt("Orvantide App", "0.2.0", "0.1.4", "New things").text);
  EXPECT_EQ(prompts_[1].title, "Ready to Restart");
  const std::size_t half = archive_.size() / 2;
  EXPECT_EQ(events_, (std::vector<std::string>{progress(half), progress(archive_.size() - half),
                                               status(Status::Downloaded), status(Status::Done)}));
  EXPECT_EQ(log_,
            (std::vector<std::string>{
                "fetch https://host/desktop-bundles/latest.json", "stage /apps/Orvantide.AppImage",
                "download https://host/r.tar.gz", "install /apps/Orvantide.AppImage " + archive_,
                "restart /apps/Orvantide.AppImage"}));
  EXPECT_EQ(limits_, std::vector<std::uint64_t>{kArchiveLimit});
  // The work file is gone before the restart question.
  EXPECT_EQ(*stored_, "(released)");
  EXPECT_TRUE(notices_.empty());
}

// Declining the install question stops after the manifest fetch, with no events. Accepting the
// install but declining the restart still installs and ends with Done.
TEST_F(Flow, AnswersNo) {
  answers_ = {false};
  EXPECT_EQ(run(), FlowEnd::Declined);
  EXPECT_EQ(titles(), std::vector<std::string>{kInstallTitle});
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(log_.size(), 1u);  // the manifest only

  log_.clear();
  events_.clear();
  prompts_.clear();
  answers_ = {true, false};
  EXPECT_EQ(run(), FlowEnd::KeptOld);
  EXPECT_EQ(titles(), (std::vector<std::string>{kInstallTitle, "Ready to Restart"}));
  EXPECT_EQ(events_.back(), status(Status::Done));
  EXPECT_EQ(log_.back(), "install /apps/Orvantide.AppImage " + archive_);
}

// Both a 204 reply and a manifest for the running version end as UpToDate, with exactly one event
// and no dialog, even though answers are scripted.
TEST_F(Flow, NoUpdateIsOneUpToDateEventWithoutDialog) {
  for (Result<HttpResponse> answer :
       {Result<HttpResponse>(HttpResponse{204, "No Content", ""}),
        Result<HttpResponse>(HttpResponse{
            200, "OK", R"({"version":"0.1.4","url":"https://h/a","signature":"s"})"})}) {
    manifest_ = answer;
    events_.clear();
    answers_ = {true, true};
    EXPECT_EQ(run(), FlowEnd::UpToDate);
    EXPECT_EQ(events_, std::vector<std::string>{status(Status::UpToDate)});
    EXPECT_TRUE(prompts_.empty());
  }
}

// Every failure: one ERROR event with the message, no dialog after it, and
// the disk untouched unless the installation itself failed.
TEST_F(Flow, EveryFailureIsOneErrorEvent) {
  struct Case {
    const char* name;
    std::function<void(Flow&)> arrange;
    std::string error;
    // The install question counts as one dialog; manifest failures happen before it.
    std::size_t prompts;  // dialogs shown before the failure
    bool installs;        // the install step was reached
  };
  const Case cases[] = {
      {"manifest unreachable", [](Flow& f) { f.manifest_ = Error{"timeout"}; },
       "Could not fetch a valid release JSON from the remote", 0, false},
      {"manifest not JSON",
       [](Flow& f) {
         f.manifest_ = HttpResponse{200, "OK", "<html>"};
       },
       "the release manifest is not JSON", 0, false},
      {"platform missing",
       [](Flow& f) {
         f.manifest_ = HttpResponse{200, "OK", R"({"version":"0.2.0","platforms":{}})"};
       },
       "the platform `linux-x86_64` was not found in the response `platforms` object", 0, false},
      {"not an AppImage run", [](Flow& f) { f.settings_.appimage.reset(); },
       "Cannot run updater on this Linux package. Currently only an AppImage can be updated.", 1,
       false},
      {"no work directory",
       [](Flow& f) {
         f.stage_result_ = Error{"temp directory is not on the same mount point as the AppImage"};
       },
       "temp directory is not on the same mount point as the AppImage", 1, false},
      {"download over the cap",
       [](Flow& f) { f.download_ = Error{"the response is larger than the limit of 9 bytes"}; },
       "Network error: the response is larger than the limit of 9 bytes", 1, false},
      {"download refused",
       [](Flow& f) {
         f.download_ = HttpResponse{404, "Not Found", "nope"};
       },
       "Network error: Download request failed with status: 404 Not Found", 1, false},
      {"download broken", [](Flow& f) { f.download_ = Error{"Connection reset by peer"}; },
       "Network error: Connection reset by peer", 1, false},
      {"signature of other data",
       [](Flow& f) { f.serve_release("0.2.0", f.archive_, f.signer_.signature_base64("other")); },
       "Verify signature error: ", 1, false},
      {"signature garbled", [](Flow& f) { f.serve_release("0.2.0", f.archive_, "%%%"); },
       "Signature decoding error: ", 1, false},
      // An older release, validly signed, offered as the newer one.
      {"older release offered as newer",
       [](Flow& f) {
         // Validly signed, but the trusted comment names the 0.1.3 archive, so only comparing it
         // with the manifest's version catches this.
         f.serve_release("0.2.0", f.archive_,
                         f.signer_.signature_base64(
                             f.archive_, true,
                             "timestamp:1700000000\tfile:Orvantide_0.1.3_x86_64.AppImage.tar.gz"));
       },
       "Verify signature error: the archive is signed as release 0.1.3, not 0.2.0", 1, false},
      {"a port throws",
       [](Flow& f) {
         f.install_result_ = Error{"unused"};
         f.throw_in_install_ = true;
       },
       "The update failed: std::bad_alloc", 1, true},
      {"install fails", [](Flow& f) { f.install_result_ = Error{"Extraction error: disk full"}; },
       "Extraction error: disk full", 1, true},
  };
  // SetUp is rerun because some cases change settings_ or the served release; the rest of the
  // state is reset by hand before each case.
  for (const Case& c : cases) {
    SetUp();
    events_.clear();
    prompts_.clear();
    log_.clear();
    install_result_ = {};
    stage_result_ = {};
    staged_ = false;
    throw_in_install_ = false;
    answers_ = {true, true};
    c.arrange(*this);
    EXPECT_EQ(run(), FlowEnd::Failed) << c.name;
    ASSERT_FALSE(events_.empty()) << c.name;
    // The last two characters of the expected payload, the closing quote and brace, are cut off so
    // that messages which only start with c.error, such as "Verify signature error: ", still
    // match.
    EXPECT_TRUE(events_.back().starts_with(
        status(Status::Error, c.error).substr(0, status(Status::Error, c.error).size() - 2)))
        << c.name << ": " << events_.back();
    // Exactly one ERROR event per failure, whatever came before it.
    long errors = std::count_if(events_.begin(), events_.end(), [](const std::string& e) {
      return e.find("\"ERROR\"") != std::string::npos;
    });
    EXPECT_EQ(errors, 1) << c.name;
    EXPECT_EQ(prompts_.size(), c.prompts) << c.name;
    EXPECT_TRUE(notices_.empty()) << c.name;
    bool installed = std::any_of(log_.begin(), log_.end(),
                                 [](const std::string& l) { return l.starts_with("install "); });
    EXPECT_EQ(installed, c.installs) << c.name;
    // Whatever was staged is let go with the failure.
    if (staged_) {
      EXPECT_EQ(*stored_, "(released)") << c.name;
    }
  }
}

// A failed restart happens after installing, so the flow still ends as Failed, reports the cause
// in the ERROR event, and shows one "Could Not Restart" notice that carries the same cause.
TEST_F(Flow, RestartFailureKeepsRunningAndTellsTheUser) {
  answers_ = {true, true};
  restart_result_ = Error{"Failed to execute child process (Exec format error)"};
  EXPECT_EQ(run(), FlowEnd::Failed);
  EXPECT_EQ(events_.back(),
            status(Status::Error, "Failed to execute child process (Exec format error)"));
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].title, "Could Not Restart");
  EXPECT_NE(notices_[0].text.find("Exec format error"), std::string::npos);
}

}  // namespace
}  // namespace orvantide::updater
