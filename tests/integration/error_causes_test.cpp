// The kind of an error that comes from outside: the account server's refusals and ffmpeg's.
#include <gtest/gtest.h>

#include "auth/auth_request.hpp"
#include "capture/capture_session.hpp"
#include "process/ffmpeg_process.hpp"
#include "support/await.hpp"
#include "support/fake_account_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

TEST(ErrorCauses, AccountServerRefusals) {
  test::FakeAccountServer fake;
  Runtime rt{2, 2};
  AuthConfig cfg = fake.config(test::make_temp_dir("tcm-kinds"));
  const std::string route = "/auth/v1/token?grant_type=password";
  // Each case pairs a status the fake server returns with the ErrorKind auth_request must report;
  // a redirect status counts as an outside failure, not as bad input.
  struct Case {
    int status;
    ErrorKind kind;
  };
  const Case cases[] = {
      {400, ErrorKind::invalid_input},  {401, ErrorKind::invalid_input},
      {422, ErrorKind::invalid_input},  {429, ErrorKind::busy},
      {500, ErrorKind::failed_outside}, {502, ErrorKind::failed_outside},
      {303, ErrorKind::failed_outside},
  };
  for (const Case& c : cases) {
    test::FakeReply reply;
    reply.status = c.status;
    // The refusal's "msg" field is what error() must return, whatever the status.
    reply.body = R"({"msg":"refused"})";
    fake.set_reply(route, reply);
    auto r = test::await_on(rt, auth_request(cfg, route, std::nullopt, {}));
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error_kind(), c.kind) << c.status;
    EXPECT_EQ(r.error(), "refused") << c.status;
  }
  // Port 1 on loopback is expected to have no listener, so the connection fails before any status
  // exists, and that too must be failed_outside.
  cfg.url = "http://127.0.0.1:1";
  auto refused = test::await_on(rt, auth_request(cfg, route, std::nullopt, {}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_kind(), ErrorKind::failed_outside);
}

TEST(ErrorCauses, FfmpegMissingOrFailing) {
  // ffmpeg starts but exits with an error on a missing input, which is failed_outside, unlike the
  // not_found given when the program itself cannot be started.
  auto failed =
      run_ffmpeg({"-hide_banner", "-v", "error", "-i", "/nonexistent/in.mp4", "-f", "null", "-"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error_kind(), ErrorKind::failed_outside) << failed.error();

  test::ScopedEnv env;
  env.set("TCM_FFMPEG", "/nonexistent/ffmpeg");
  auto run = run_ffmpeg({"-version"});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error_kind(), ErrorKind::not_found) << run.error();
  // The spawned session must classify a missing program the same way the blocking run does.
  auto spawn = spawn_ffmpeg({"-version"});
  ASSERT_FALSE(spawn.ok());
  EXPECT_EQ(spawn.error_kind(), ErrorKind::not_found) << spawn.error();
}

}  // namespace
}  // namespace tcm
