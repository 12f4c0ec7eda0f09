/*
 * Checks that resolve_asset_path serves only existing files below the scope folder. It must reject
 * traversal, encoded separators, symlinks that lead outside, folders sharing the scope's name as a
 * prefix, directories, bad escapes and relative input. It also checks that percent_decode decodes
 * exactly one level.
 */
#include <gtest/gtest.h>

#include "platform/shell/asset_path.hpp"
#include "support/temp_home.hpp"
#include "util/text.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;

TEST(AssetPath, ServesOnlyFilesBelowTheScope) {
  fs::path root = test::make_temp_dir("tcm-asset");
  fs::path scope = root / "Documents" / "Tolvecam";
  test::write_file(scope / "Recordings" / "a b.mp4", "clip");
  test::write_file(scope / "Recordings" / ".thumbs" / "a b.mp4.jpg", "jpg");
  test::write_file(root / "secret.txt", "secret");
  fs::create_symlink(root / "secret.txt", scope / "Recordings" / "link.mp4");
  // Tolvecam-evil starts with the scope's folder name, so serving it would mean paths were
  // compared as plain string prefixes.
  fs::create_directories(root / "Documents" / "Tolvecam-evil");
  test::write_file(root / "Documents" / "Tolvecam-evil" / "x.mp4", "x");

  // Percent-encodes each path component and rejoins them with slashes, skipping the root; for
  // example, /tmp/x y becomes /tmp/x%20y.
  auto enc = [&](const fs::path& p) {
    std::string out;
    for (auto& part : p)
      if (part != "/") out += "/" + percent_encode(part.string());
    return out;
  };
  std::string base = enc(scope);
  std::string up = enc(root);

  struct Case {
    std::string path;
    bool served;
  };
  const Case cases[] = {
      {base + "/Recordings/a%20b.mp4", true},
      {base + "/Recordings/.thumbs/a%20b.mp4.jpg", true},
      {base + "/Recordings/a b.mp4", true},
      {base + "/Recordings/../../../secret.txt", false},
      {base + "/Recordings/%2E%2E/%2E%2E/%2E%2E/secret.txt", false},
      {base + "/Recordings%2F..%2F..%2F..%2Fsecret.txt", false},
      {base + "/Recordings/link.mp4", false},
      {up + "/secret.txt", false},
      {up + "/Documents/Tolvecam-evil/x.mp4", false},
      {base + "/Recordings", false},
      {base + "/Recordings/missing.mp4", false},
      {base + "/Recordings/a%2", false},
      {base + "/Recordings/a%00b.mp4", false},
      {"relative/path", false},
  };
  for (const auto& c : cases) {
    auto r = resolve_asset_path(c.path, scope);
    EXPECT_EQ(r.ok(), c.served) << c.path;
  }
  fs::remove_all(root);
}

TEST(AssetPath, PercentDecodesOnce) {
  // %25 decodes to a literal % and the result is not decoded again, so %2541 yields %41 rather
  // than A.
  EXPECT_EQ(*percent_decode("a%2541"), "a%41");
  EXPECT_EQ(*percent_decode("%C3%A9"), "é");
  EXPECT_FALSE(percent_decode("%G1").ok());
  EXPECT_FALSE(percent_decode("abc%").ok());
}

}  // namespace
}  // namespace tcm
