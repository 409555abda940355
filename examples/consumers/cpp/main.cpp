// Calls one server API through the C++ interface and checks the answer.
// Against the simulator (zentro-sim run -- ./cpp_consumer) the answer of an
// API without a canned answer is the request envelope the gateway received,
// so the request's marker must come back.
#include <ZentroSpecSdk.h>

#include <cstdio>
#include <string>

int main() {
  Velmora::Zentro::SpecSDK sdk("consumer-corp", 1000001, "consumer-ability", "consumer-job");
  std::string answer;
  const int32_t rc = sdk.Invoke("sync_msg", R"({"cursor":"cpp-consumer"})", &answer);
  std::printf("sync_msg -> %d\n%s\n", rc, answer.c_str());
  if (rc != 0 || answer.find("cpp-consumer") == std::string::npos) {
    std::fprintf(stderr, "cpp_consumer: unexpected result\n");
    return 1;
  }
  return 0;
}
