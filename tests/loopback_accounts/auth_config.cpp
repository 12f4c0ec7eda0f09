// The shipped account settings, pointed at the tests' stand-in account server on loopback.
#undef TOLVECAM_AUTH_URL
#define TOLVECAM_AUTH_URL LOOPBACK_AUTH_URL
#undef TOLVECAM_AUTH_ANON_KEY
#define TOLVECAM_AUTH_ANON_KEY LOOPBACK_AUTH_ANON_KEY
#include "auth/auth_config.cpp"
