// Calls a few server APIs through one client handle and prints the answers.
// The secret comes from the secret key file the library was built to read.
#include <cstdio>
#include <string>

#include "ZentroSpecSdk.h"

using Velmora::Zentro::SpecSDK;

int main() {
  SpecSDK sdk("demo-corp", 1000001, "demo-ability", "demo-job");
  struct Call {
    const char* api;
    const char* request;
  };
  const Call calls[] = {
      {"sync_msg", R"({"cursor":"","limit":2})"},
      {"knowledge_base_create", R"({"name":"release notes","desc":"demo"})"},
      {"knowledge_base_list", R"({"offset":0,"limit":10})"},
  };
  int failures = 0;
  for (const Call& call : calls) {
    std::string answer;
    const int32_t rc = sdk.Invoke(call.api, call.request, &answer);
    std::printf("== %s -> %d\n%s\n", call.api, rc, rc == 0 ? answer.c_str() : "");
    if (rc != 0) ++failures;
  }
  std::string ignored;
  const int32_t unknown = sdk.Invoke("no_such_api", "{}", &ignored);
  std::printf("== no_such_api -> %d (unknown API names never leave the process)\n",
              unknown);
  return failures == 0 ? 0 : 1;
}
