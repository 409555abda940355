// The shipped library carries the endpoint constants of its CMake options:
// API_HOST is "https://" followed by the gateway host name, and the secret key
// file path is the configured one. Links the shipped library, not the local
// variant the other tests use.
#include <cstdio>
#include <cstring>
#include <string>

#include "ZentroSpecSdk.h"

int main() {
  const std::string want_host = std::string("https://") + ZENTRO_EXPECT_API_HOST;
  int failures = 0;
  if (want_host != Velmora::Zentro::API_HOST) {
    std::printf("API_HOST is %s, expected %s\n", Velmora::Zentro::API_HOST, want_host.c_str());
    ++failures;
  }
  if (std::strcmp(Velmora::Zentro::SECRET_KEY_FILE_PATH, ZENTRO_EXPECT_KEY_FILE) != 0) {
    std::printf("SECRET_KEY_FILE_PATH is %s, expected %s\n",
                Velmora::Zentro::SECRET_KEY_FILE_PATH, ZENTRO_EXPECT_KEY_FILE);
    ++failures;
  }
  std::printf("%d passed, %d failed\n", 2 - failures, failures);
  return failures == 0 ? 0 : 1;
}
