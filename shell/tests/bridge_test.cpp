// The bridge scripts run in a bare JavaScriptCore context standing in for
// the page, so what is checked is what a page would see.
#include "bridge.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "gref.hpp"

namespace orvantide::bridge {
namespace {

// Each test gets a fresh JavaScriptCore context, so a bridge installed in one test cannot carry
// over into the next.
class Page : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.reset(jsc_context_new());
    // A bare context has no window object; aliasing it to globalThis lets the scripts and the
    // checks use window as a page would.
    run("var window = globalThis;");
  }

  // Evaluates and fails the test on an uncaught exception.
  std::string run(const std::string& script) {
    g_autoptr(JSCValue) value =
        jsc_context_evaluate(ctx_.get(), script.c_str(), static_cast<gssize>(script.size()));
    // The exception is cleared after being reported so that later run calls in the same test still
    // evaluate.
    if (JSCException* e = jsc_context_get_exception(ctx_.get())) {
      ADD_FAILURE() << "script threw: " << jsc_exception_get_message(e) << "\n" << script;
      jsc_context_clear_exception(ctx_.get());
    }
    g_autofree gchar* text = jsc_value_to_string(value);
    // Results come back in JavaScript's string form, so numbers and booleans are compared as text
    // such as "800" and "true".
    return text != nullptr ? text : "";
  }

  // Injects the bridge built from app_ and state_, as a document start would.
  void install() { run(init_script(app_, state_)); }

  GRef<JSCContext> ctx_;
  AppInfo app_{"Orvantide App", "0.1.4", "2.50.6"};
  WindowState state_{
      .label = "main", .title = "Orvantide", .width = 800, .height = 600, .visible = true};
};

TEST_F(Page, DefinesTheReadOnlyBridgeOnce) {
  install();
  EXPECT_EQ(run("Object.prototype.hasOwnProperty.call(window, '__ORVANTIDE_SHELL__')"), "true");
  EXPECT_EQ(run("__ORVANTIDE_SHELL__.app.getName()"), "Orvantide App");
  EXPECT_EQ(run("__ORVANTIDE_SHELL__.app.getVersion()"), "0.1.4");
  EXPECT_EQ(run("__ORVANTIDE_SHELL__.app.getShellVersion()"), "2.50.6");
  EXPECT_EQ(run("JSON.stringify([__ORVANTIDE_SHELL__.window.getState().width, "
                "__ORVANTIDE_SHELL__.window.getState().label])"),
            "[800,\"main\"]");

  // The page cannot replace or extend it, and a second injection (another
  // document start) leaves the first one in place.
  run("var first = window.__ORVANTIDE_SHELL__; try { window.__ORVANTIDE_SHELL__ = 1; } catch (e) {}"
      "try { first.app.getName = null; } catch (e) {}");
  // After the page's attempts above, a second install must leave the very same object in place
  // with its function intact.
  install();
  EXPECT_EQ(run("window.__ORVANTIDE_SHELL__ === first && typeof first.app.getName"), "function");
  // No native commands: nothing that could reach the shell.
  EXPECT_EQ(run("Object.keys(__ORVANTIDE_SHELL__).sort().join()"), "app,event,window");
}

TEST_F(Page, DeliversEventsToListenersUntilUnlistened) {
  install();
  // Two listeners share file-drop and the second throws; the first must still receive the event,
  // and the hover listener must not.
  run("var got = [];"
      "var stop = __ORVANTIDE_SHELL__.event.listen('orvantide://file-drop', function (e) { "
      "got.push(e); });"
      "__ORVANTIDE_SHELL__.event.listen('orvantide://file-drop', function () { throw new "
      "Error('bad listener'); });"
      "var others = 0;"
      "__ORVANTIDE_SHELL__.event.listen('orvantide://file-drop-hover', function () { others++; "
      "});");

  run(emit_script(kFileDrop, paths_payload({"/home/ada/a.pdf"})));
  EXPECT_EQ(run("JSON.stringify(got)"),
            R"([{"event":"orvantide://file-drop","payload":{"paths":["/home/ada/a.pdf"]}}])");
  EXPECT_EQ(run("others"), "0");

  // listen returned the function that removes its listener; after calling it, the next drop must
  // not reach got.
  run("stop();");
  run(emit_script(kFileDrop, paths_payload({"/b"})));
  EXPECT_EQ(run("got.length"), "1");

  // The page's own emit reaches the page's listeners.
  run("__ORVANTIDE_SHELL__.event.emit('orvantide://file-drop-hover', {x: 1});");
  EXPECT_EQ(run("others"), "1");
}

TEST_F(Page, PathsArriveExactlyAsNamed) {
  install();
  run("var paths = null; __ORVANTIDE_SHELL__.event.listen('orvantide://file-drop', function (e) { "
      "paths = e.payload.paths; });");
  // Each name holds something that would break a naive splice into script text: a quote, a
  // backslash, a newline, a tab, multibyte text, a string-closing sequence or a closing script
  // tag.
  const std::vector<std::string> paths = {
      "/tmp/quote\"d.pdf",         "/tmp/back\\slash.pdf",
      "/tmp/new\nline.pdf",        "/tmp/tab\t.pdf",
      "/tmp/sep\xe2\x80\xa8.pdf",  "/tmp/\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\x84.pdf",
      "/tmp/'); alert(1); ('.pdf", "/tmp/</script>.pdf",
  };
  run(emit_script(kFileDrop, paths_payload(paths)));
  // ASSERT rather than EXPECT, so the loop below never indexes past a shorter array.
  ASSERT_EQ(run("paths.length"), std::to_string(paths.size()));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(run("paths[" + std::to_string(i) + "]"), paths[i]);
  }

  // A file name that is not UTF-8 still arrives, with U+FFFD in its place.
  run(emit_script(kFileDrop, paths_payload({std::string("/tmp/bad\xff.pdf")})));
  EXPECT_EQ(run("paths[0]"), "/tmp/bad\xef\xbf\xbd.pdf");
}

TEST_F(Page, WindowStateFollowsTheShell) {
  install();
  run("var s = __ORVANTIDE_SHELL__.window.getState(); s.width = 1;");
  EXPECT_EQ(run("__ORVANTIDE_SHELL__.window.getState().width"), "800") << "the page gets a copy";

  WindowState next = state_;
  next.width = 1280;
  next.maximized = true;
  next.title = "T\"itle";
  // The pushed state replaces the stored one; the quote in the title checks that
  // window_state_script escapes its strings.
  run(window_state_script(next));
  EXPECT_EQ(run("JSON.stringify([__ORVANTIDE_SHELL__.window.getState().width, "
                "__ORVANTIDE_SHELL__.window.getState().maximized, "
                "__ORVANTIDE_SHELL__.window.getState().title])"),
            R"([1280,true,"T\"itle"])");
}

TEST_F(Page, ShellScriptsAreHarmlessWithoutTheBridge) {
  // Without install these must still run without throwing, since run would record a failure, and
  // they must not create the bridge themselves.
  run(emit_script(kFileDropCancelled, "null"));
  run(window_state_script(state_));
  EXPECT_EQ(run("typeof window.__ORVANTIDE_SHELL__"), "undefined");
}

}  // namespace
}  // namespace orvantide::bridge
