#pragma once
// The page as a user meets it: controls found by their accessible names, clicked and typed into
// through WebDriver, so a test breaks when a person could not find or use a control either.
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/app_driver.hpp"

namespace tcm::test {

// A WebDriver element reference.
using Element = nlohmann::json;

class Page {
 public:
  explicit Page(AppDriver& app) : app_(app) {}

  // The first visible element whose accessible name is `name`, inside the visible element named
  // `within` when that is given; waits up to `timeout`. Nothing when none appears.
  std::optional<Element> find(const std::string& name, const std::string& within = "",
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Like find(), but a missing element throws.
  Element get(const std::string& name, const std::string& within = "");
  // The first element matching a CSS selector below `parent` (or the document).
  std::optional<Element> css(const std::string& selector,
                             const std::optional<Element>& parent = {});

  void click_element(const Element& e);
  void click(const std::string& name, const std::string& within = "") {
    click_element(get(name, within));
  }
  // Presses the mouse on the middle of the element, holds it for `hold` and lets go there, as a
  // person's slower click does.
  void held_click(const Element& e, std::chrono::milliseconds hold);
  // Two quick clicks in one place, as a double click.
  void double_click(const Element& e);
  // Picks the <option> with this value of the select named `name`, by clicking it.
  void choose(const std::string& name, const std::string& value);
  void type(const Element& e, const std::string& text);
  void clear(const Element& e);
  // Presses keys together (WebDriver key codes, e.g. "\uE009" for Control) and releases them in
  // reverse order; the focused element receives them.
  void press(const std::vector<std::string>& keys);
  // Types text key by key into the focused element, as a keyboard does.
  void keys(const std::string& text);

  // Runs `body` synchronously in the page (arguments[0..]) and answers its return value.
  nlohmann::json eval(const std::string& body,
                      const nlohmann::json& args = nlohmann::json::array());
  // Polls a JavaScript expression until it is truthy; answers whether it became so in time.
  bool wait_for(const std::string& expression,
                std::chrono::milliseconds timeout = std::chrono::seconds(15),
                const nlohmann::json& args = nlohmann::json::array());
  // Text and properties of an element.
  std::string text(const Element& e);
  nlohmann::json property(const Element& e, const std::string& name);

  // Messages of the toasts on screen, with their kinds.
  nlohmann::json toasts();
  // Waits for a toast of this kind whose message contains `part`.
  bool wait_toast(const std::string& kind, const std::string& part,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // Closes every toast with its own Dismiss button, as a user clears what covers a control.
  void dismiss_toasts();

  // The replay buffer's switch is on and settled and its card shows the buffer running; the
  // status line says "Keeping" only once the buffer is full, so it is no sign of a start.
  bool wait_buffer_running(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The switch is off and settled.
  bool wait_buffer_off(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Once the page is up, turns the replay buffer on with its switch and waits until it runs.
  bool turn_buffer_on(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  void screenshot(const std::string& file_name);

 private:
  // Runs one WebDriver action sequence of this source type ("pointer" or "key") and lets go of
  // what it still holds; answers the WebDriver reply.
  nlohmann::json perform(const std::string& type, const nlohmann::json& source,
                         const nlohmann::json& actions);
  void pointer_actions(const nlohmann::json& actions, const std::string& what);

  AppDriver& app_;
};

// Where tests leave screenshots for a reviewer: $TCM_TEST_OUTPUT, or test-output in the working
// folder (build/tests under ctest).
std::filesystem::path test_output_dir();

// WebDriver key codes.
namespace keys {
inline const std::string Control = "\xEE\x80\x89";     // U+E009
inline const std::string Shift = "\xEE\x80\x88";       // U+E008
inline const std::string Alt = "\xEE\x80\x8A";         // U+E00A
inline const std::string Enter = "\xEE\x80\x87";       // U+E007
inline const std::string Escape = "\xEE\x80\x8C";      // U+E00C
inline const std::string ArrowRight = "\xEE\x80\x94";  // U+E014
inline const std::string F5 = "\xEE\x80\xB5";          // U+E035
inline const std::string Numpad7 = "\xEE\x80\xA1";     // U+E021
inline const std::string Meta = "\xEE\x80\xBD";        // U+E03D
}  // namespace keys

}  // namespace tcm::test
