/*
 * Drives the application's page through WebDriver commands sent with app_.call, and runs
 * JavaScript through eval for anything that needs the DOM. The kFindByName script locates controls
 * by accessible name, and the element references it returns are passed back into clicks, typing
 * and further scripts. Waits poll every 100 ms until a condition holds or a deadline passes.
 * Pointer and key sequences are released after each use, so no button or key stays down into the
 * next call.
 */
#include "support/page.hpp"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/servers.hpp"

namespace tcm::test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The key under which a WebDriver reply carries an element's id; a reply that holds it is taken as
// a found element.
const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

std::string element_id(const Element& e) { return e.at(kElementKey).get<std::string>(); }

// The accessible name as browsers compute it for the controls this page uses.
const char* kFindByName = R"JS(
const [name, within] = arguments;
function text(el) { return (el.textContent || '').replace(/\s+/g, ' ').trim(); }
function accName(el) {
  const label = el.getAttribute('aria-label');
  if (label !== null) return label.trim();
  const by = el.getAttribute('aria-labelledby');
  if (by) return by.split(/\s+/).map((id) => document.getElementById(id)).filter(Boolean).map(text).join(' ');
  if (el.labels && el.labels.length) return text(el.labels[0]);
  if (el.matches('button, a, summary, option, [role=button], [role=radio], [role=tab], [role=link]')) return text(el);
  return '';
}
function visible(el) {
  if (!el.getClientRects().length) return false;
  for (let n = el; n; n = n.parentElement) {
    const s = getComputedStyle(n);
    if (s.visibility === 'hidden' || s.display === 'none') return false;
  }
  return true;
}
const all = (root) => Array.from(root.querySelectorAll('*'));
let root = document;
if (within) {
  root = all(document).find((el) => visible(el) && accName(el) === within);
  if (!root) return null;
}
return all(root).find((el) => visible(el) && accName(el) === name) || null;
)JS";

}  // namespace

fs::path test_output_dir() {
  // Not under the temporary folder: the throw-away HOME points TMPDIR at itself and is removed.
  const char* d = std::getenv("TCM_TEST_OUTPUT");
  // An unset or empty variable falls back to test-output under the current directory, and the
  // folder is created if it is missing.
  fs::path p = d && *d ? fs::path(d) : fs::current_path() / "test-output";
  fs::create_directories(p);
  return p;
}

json Page::eval(const std::string& body, const json& args) {
  return app_.call("POST", "/execute/sync", {{"script", body}, {"args", args}});
}

std::optional<Element> Page::find(const std::string& name, const std::string& within,
                                  std::chrono::milliseconds timeout) {
  // The script runs at least once, even with a zero timeout. The deadline is checked only after a
  // miss, so a search can outlast `timeout` by one script run.
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    json v = eval(kFindByName, json::array({name, within}));
    if (v.is_object() && v.contains(kElementKey)) return v;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

Element Page::get(const std::string& name, const std::string& within) {
  auto e = find(name, within);
  if (!e)
    throw std::runtime_error("no visible control named \"" + name + "\"" +
                             (within.empty() ? "" : " in \"" + within + "\""));
  return *e;
}

std::optional<Element> Page::css(const std::string& selector,
                                 const std::optional<Element>& parent) {
  // With a parent, the search is limited to the parent's descendants through that element's own
  // find endpoint.
  std::string path = parent ? "/element/" + element_id(*parent) + "/element" : "/element";
  json v = app_.call("POST", path, {{"using", "css selector"}, {"value", selector}});
  if (v.is_object() && v.contains(kElementKey)) return v;
  return std::nullopt;
}

void Page::click_element(const Element& e) {
  json v = app_.call("POST", "/element/" + element_id(e) + "/click", json::object());
  // On failure, the first 160 characters of the element's HTML go into the message to show which
  // element refused the click.
  if (v.is_object() && v.contains("error")) {
    json what = eval("return arguments[0].outerHTML.slice(0, 160);", json::array({e}));
    throw std::runtime_error("click failed: " + v.dump() + " on " + what.dump());
  }
}

json Page::perform(const std::string& type, const json& source, const json& actions) {
  json sequence = source;
  sequence["type"] = type;
  sequence["actions"] = actions;
  json v = app_.call("POST", "/actions", {{"actions", json::array({sequence})}});
  // Releasing the input state after each sequence keeps a key or button that is still held from
  // carrying into the next action.
  app_.call("DELETE", "/actions");
  return v;
}

void Page::pointer_actions(const json& actions, const std::string& what) {
  json v =
      perform("pointer", {{"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}}, actions);
  if (v.is_object() && v.contains("error")) throw std::runtime_error(what + " failed: " + v.dump());
}

void Page::held_click(const Element& e, std::chrono::milliseconds hold) {
  pointer_actions(
      json::array({{{"type", "pointerMove"}, {"duration", 0}, {"origin", e}, {"x", 0}, {"y", 0}},
                   {{"type", "pointerDown"}, {"button", 0}},
                   {{"type", "pause"}, {"duration", hold.count()}},
                   {{"type", "pointerUp"}, {"button", 0}}}),
      "held click");
}

void Page::double_click(const Element& e) {
  pointer_actions(
      json::array({{{"type", "pointerMove"}, {"duration", 0}, {"origin", e}, {"x", 0}, {"y", 0}},
                   {{"type", "pointerDown"}, {"button", 0}},
                   {{"type", "pointerUp"}, {"button", 0}},
                   {{"type", "pointerDown"}, {"button", 0}},
                   {{"type", "pointerUp"}, {"button", 0}}}),
      "double click");
}

void Page::choose(const std::string& name, const std::string& value) {
  Element select = get(name);
  // The option is looked up only inside the select found by its accessible name.
  auto option = css("option[value=\"" + value + "\"]", select);
  if (!option) throw std::runtime_error("no option " + value + " in " + name);
  click_element(*option);
}

void Page::type(const Element& e, const std::string& text) {
  json v = app_.call("POST", "/element/" + element_id(e) + "/value", {{"text", text}});
  if (v.is_object() && v.contains("error")) throw std::runtime_error("typing failed: " + v.dump());
}

void Page::clear(const Element& e) {
  app_.call("POST", "/element/" + element_id(e) + "/clear", json::object());
}

void Page::press(const std::vector<std::string>& keys) {
  json actions = json::array();
  // Keys go down in the given order and come up in reverse: {Control, Shift, "a"} presses Control,
  // Shift, a and then releases a, Shift, Control.
  for (const auto& k : keys) actions.push_back({{"type", "keyDown"}, {"value", k}});
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    actions.push_back({{"type", "keyUp"}, {"value", *it}});
  perform("key", {{"id", "keyboard"}}, actions);
}

void Page::keys(const std::string& text) {
  json actions = json::array();
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    auto c = static_cast<unsigned char>(text[i]);
    // The UTF-8 lead byte gives the length of one character, so "é", two bytes starting at 0xC3,
    // goes out as one key; each key is pressed and released before the next.
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    std::string key = text.substr(i, n);
    actions.push_back({{"type", "keyDown"}, {"value", key}});
    actions.push_back({{"type", "keyUp"}, {"value", key}});
    i += n;
  }
  perform("key", {{"id", "keyboard"}}, actions);
}

bool Page::wait_for(const std::string& expression, std::chrono::milliseconds timeout,
                    const json& args) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The !! wrapper turns any truthy result into true, and only a reply of true counts as
    // success.
    json v = eval("return !!(" + expression + ");", args);
    if (v == true) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::string Page::text(const Element& e) {
  json v = eval("return arguments[0].textContent.replace(/\\s+/g, ' ').trim();", json::array({e}));
  // Runs of whitespace collapse to one space, as in kFindByName's text(), and a reply that is not
  // a string gives an empty string.
  return v.is_string() ? v.get<std::string>() : "";
}

json Page::property(const Element& e, const std::string& name) {
  return eval("return arguments[0][arguments[1]];", json::array({e, name}));
}

json Page::toasts() {
  return eval("return Array.from(document.querySelectorAll('#toasts .toast')).map((t) => "
              "({kind: t.dataset.kind, message: t.querySelector('.toast-message').textContent}));");
}

bool Page::wait_toast(const std::string& kind, const std::string& part,
                      std::chrono::milliseconds timeout) {
  return wait_for("Array.from(document.querySelectorAll('#toasts .toast')).some((t) => "
                  "t.dataset.kind === arguments[0] "
                  "&& t.querySelector('.toast-message').textContent.includes(arguments[1]))",
                  timeout, json::array({kind, part}));
}

void Page::dismiss_toasts() {
  while (auto close = css("#toasts .toast:not(.leaving) .toast-close")) click_element(*close);
  wait_for("document.querySelectorAll('#toasts .toast').length === 0", std::chrono::seconds(2));
}

bool Page::wait_buffer_running(std::chrono::milliseconds timeout) {
  return wait_for("(() => { const s = document.getElementById('buffer-switch');"
                  " return s.checked && !s.disabled &&"
                  " document.querySelector('.capture-buffer').classList.contains('on'); })()",
                  timeout);
}

bool Page::wait_buffer_off(std::chrono::milliseconds timeout) {
  return wait_for("(() => { const s = document.getElementById('buffer-switch'); return !s.checked "
                  "&& !s.disabled; })()",
                  timeout);
}

bool Page::turn_buffer_on(std::chrono::milliseconds timeout) {
  // The Clips control appearing within find's default 10 seconds is taken as the page being ready;
  // otherwise nothing is clicked.
  if (!find("Clips")) return false;
  click("Replay buffer");
  return wait_buffer_running(timeout);
}

void Page::screenshot(const std::string& file_name) {
  // Taken from the X server rather than through WebKitWebDriver, whose screenshot can stall for
  // many seconds, or for good, after typing into a field.
  // Let the page paint what the last action changed before the X server is read.
  app_.execute_async("requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => "
                     "done(true), 100)));");
  // The window's position and size from WebDriver become ImageMagick's WxH+X+Y crop of a grab of
  // the whole root window, and +repage drops the crop offset from the saved image.
  json rect = app_.window_rect();
  std::string crop = std::to_string(rect.value("width", 0)) + "x" +
                     std::to_string(rect.value("height", 0)) + "+" +
                     std::to_string(rect.value("x", 0)) + "+" + std::to_string(rect.value("y", 0));
  run_command({"import", "-window", "root", "-crop", crop, "+repage",
               (test_output_dir() / file_name).string()});
}

}  // namespace tcm::test
