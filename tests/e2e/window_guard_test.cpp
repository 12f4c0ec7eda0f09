#include <gtest/gtest.h>

#include <thread>

#include "support/app_driver.hpp"
#include "support/logged_lines.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"
#include "util/json_depth.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A document that, if it ever ran in the window with the bridge, would delete the clip.
const char* kHostileDocument =
    "<!doctype html><title>hostile</title><script>"
    "window.__TOLVECAM__ && window.__TOLVECAM__.invoke('library_delete', {name: 'x.mp4'});"
    "</script><p>not the page</p>";

class WindowGuardTest : public ::testing::Test {
 protected:
  XServer x{false};
  TempHome home;
  fs::path hostile = home.root() / "hostile.html";
  std::unique_ptr<AppDriver> app;

  void SetUp() override {
    fs::create_directories(home.clips_dir());
    write_file(home.clips_dir() / "x.mp4", "clip x");
    write_file(hostile, kHostileDocument);
    app = std::make_unique<AppDriver>(
        AppDriver::Options{home.home(), {{"TCM_DEBUG", "1"}}, "/dev/null"});
    app->wait_ready();
    // Gone with the document if anything replaced it.
    app->execute_async("window.__mark = 'ours'; done(true);");
  }

  // The page is still the one shown at start, its bridge answers and the clip is there.
  void expect_page_unchanged() {
    json page = app->execute_async("done([window.__mark || null, location.href]);");
    EXPECT_EQ(page, json::array({"ours", "tolvecam://localhost/index.html"}));
    EXPECT_TRUE(app->invoke("app_info").contains("ok"));
    EXPECT_TRUE(fs::exists(home.clips_dir() / "x.mp4"));
  }
};

TEST_F(WindowGuardTest, NavigationAwayFromThePageIsRefused) {
  // The page cannot even ask for a file: WebKit refuses that before we are asked; a drop can
  // (below).
  const std::string data_url = std::string("data:text/html,") + kHostileDocument;
  struct Case {
    const char* what;
    std::string script;   // run in the page
    std::string refused;  // the start of the refused address
  };
  const Case cases[] = {
      {"a script sets the location to a data document", "location.href = arguments[0];",
       "data:text/html,"},
      {"a script sets the location to the web", "location.href = 'https://example.invalid/a';",
       "https://example.invalid/a"},
      {"a form posts elsewhere",
       "const f = document.createElement('form'); f.method = 'post';"
       "f.action = 'https://example.invalid/b'; document.body.appendChild(f); f.submit();",
       "https://example.invalid/b"},
      {"a link clicked by a script",
       "const a = document.createElement('a'); a.href = 'https://example.invalid/c';"
       "document.body.appendChild(a); a.click();",
       "https://example.invalid/c"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    app->execute_async(k.script + "done(true);", json::array({data_url}));
    EXPECT_TRUE(app->wait_stderr("[window] refused navigation to " + k.refused, 30s));
    expect_page_unchanged();
  }
}

void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_EQ(run_command(argv).status, 0);
}

// A file manager's drag of an HTML file, from another X client, dropped on the window.
TEST_F(WindowGuardTest, DroppedHtmlFileChangesNothing) {
  json rect = app->window_rect();
  const int source_x = rect["x"].get<int>() + rect["width"].get<int>() + 100, source_y = 100;
  const int target_x = rect["x"].get<int>() + 600, target_y = rect["y"].get<int>() + 400;
  const std::string file_url = "file://" + hostile.string();
  fs::path log = home.root() / "drag.log";
  Child source({TOLVECAM_TEST_DIR "/support/drag_source.py", log.string(), std::to_string(source_x),
                std::to_string(source_y), file_url});
  ASSERT_TRUE(wait_for_line(log, "ready", 30s));
  // Dropped on a text field the path would only be typed into it: drop on plain page instead,
  // whatever screen the page shows.
  app->execute_async(
      "const d = document.createElement('div'); d.style.cssText = 'position:fixed;inset:0;"
      "z-index:2147483647'; document.body.appendChild(d);"
      "window.__over = false; document.addEventListener('dragenter', () => { window.__over = true; "
      "});"
      "requestAnimationFrame(() => done(true));");

  xdotool({"mousemove", std::to_string(source_x + 100), std::to_string(source_y + 100), "mousedown",
           "1"});
  xdotool({"mousemove", std::to_string(source_x + 130), std::to_string(source_y + 130)});
  ASSERT_TRUE(wait_for_line(log, "drag-begin", 30s));
  xdotool({"mousemove", std::to_string(target_x), std::to_string(target_y)});
  // The page sees the drag, and the window takes it, before the button is let go.
  ASSERT_EQ(app->execute_async(
                "(function wait() { window.__over ? done(true) : setTimeout(wait, 20); })();"),
            true);
  ASSERT_TRUE(wait_for_line(log, "accepted", 30s));
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(wait_for_line(log, "finished", 30s));
  bool refused = app->wait_stderr("[window] refused navigation to " + file_url, 15s);
  expect_page_unchanged();
  // Under Xvfb WebKit now and then finishes a synthetic drop (about one in three here) without
  // acting on it at all, and then ignores every later drag: nothing reached the program, so
  // there is nothing to check.
  if (!refused) GTEST_SKIP() << "WebKit took the drop but did nothing with it";
}

// A link to the web that the user clicks opens in the browser; the window stays on the page.
TEST_F(WindowGuardTest, WebLinkClickedByTheUserGoesToTheBrowser) {
  fs::path launched = home.root() / "browser.log";
  fs::path browser = home.root() / "browser.sh";
  write_file(browser, "#!/bin/sh\necho \"$1\" >> '" + launched.string() + "'\n");
  fs::permissions(browser, fs::perms::owner_all);
  write_file(home.home() / ".local/share/applications/tcm-fake-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + browser.string() +
                 " %u\nMimeType=x-scheme-handler/https;\n");
  write_file(home.home() / ".config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=tcm-fake-browser.desktop\n");

  app->execute_async(
      "const a = document.createElement('a'); a.href = 'https://example.invalid/clicked';"
      "a.textContent = 'web'; a.style.cssText = 'position:fixed;left:0;top:0;width:300px;"
      "height:200px;display:block;z-index:2147483647;background:#fff';"
      "document.body.appendChild(a); requestAnimationFrame(() => done(true));");
  json rect = app->window_rect();
  xdotool({"mousemove", std::to_string(rect["x"].get<int>() + 100),
           std::to_string(rect["y"].get<int>() + 100), "click", "1"});
  EXPECT_TRUE(wait_for_line(launched, "https://example.invalid/clicked", 30s));
  EXPECT_TRUE(
      app->wait_stderr("[window] refused navigation to https://example.invalid/clicked", 30s));
  expect_page_unchanged();
}

// Arguments nested up to the limit reach the command; deeper ones are refused before anything
// copies them, however deep, and the program goes on answering.
TEST_F(WindowGuardTest, CommandArgumentsNestedAtAndBeyondTheLimit) {
  const std::string too_deep = "arguments nested too deeply";
  // {"patch": {"note": <n arrays>}} nests n + 2 deep.
  const std::string send = "const n = arguments[0];"
                           "const note = JSON.parse('['.repeat(n) + ']'.repeat(n));"
                           "window.__TOLVECAM__.invoke('settings_set', {patch: {note: note}})"
                           "  .then(v => done({ok: v}), e => done({error: String(e)}));";
  json at_limit = app->execute_async(send, json::array({kMaxJsonDepth - 2}));
  ASSERT_TRUE(at_limit.contains("ok")) << at_limit.dump();
  EXPECT_EQ(at_limit["ok"]["clipSeconds"], 30);

  // Much deeper, the page itself cannot write them out; the raw message below goes deeper.
  for (int n : {kMaxJsonDepth - 1, 1000}) {
    SCOPED_TRACE(n);
    json r = app->execute_async(send, json::array({n}));
    EXPECT_EQ(r, json({{"error", too_deep}}));
  }
  // Sent straight to the handler, not through the bridge.
  json raw = app->execute_async(
      "const n = 100000;"
      "window.webkit.messageHandlers.tolvecam.postMessage("
      "  '{\"cmd\":\"settings_set\",\"args\":{\"patch\":' + '['.repeat(n) + ']'.repeat(n) + '}}')"
      "  .then(r => done(JSON.parse(r)), e => done({error: String(e)}));");
  EXPECT_EQ(raw, json({{"error", too_deep}}));
  expect_page_unchanged();
}

}  // namespace
}  // namespace tcm::test
