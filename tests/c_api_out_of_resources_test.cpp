// The C interface when memory runs out inside a call: the call returns its
// own status, not the network's -10002 (whose advice, retry with back-off,
// would mislead), and says so in one ERR line. The program replaces the
// global allocation functions so that allocations fail on demand; it is a
// program of its own so that no other test runs with them.
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "ZentroSpecSdk.h"
#include "ZentroSpecSdk_C.h"
#include "platform_sim.h"

namespace {
bool g_fail_allocations = false;

void* Allocate(std::size_t size) {
  if (g_fail_allocations) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Every form, so that sanitizers see malloc and free on both sides.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

TEST(CApiOutOfResourcesTest, InvokeReportsItsOwnStatus) {
  // Debug mode gives the handle a complete record without a key file, so
  // the call gets past the secret check into the work that allocates.
  const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(
      "7,oom-sign-key,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,prog-oom");
  ASSERT_TRUE(SpecOpenDebugModeNative(secret.DebugToken().c_str(), "oom-token"));
  SpecSDKHandle sdk = SpecSdk1("corp-1", 1000001);
  ASSERT_NE(sdk, nullptr);
  char sentinel[] = "caller's own";
  char* response = sentinel;

  testing::internal::CaptureStdout();
  g_fail_allocations = true;
  const int32_t status = Invoke(sdk, "sync_msg", "{}", &response);
  g_fail_allocations = false;
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(status, SPEC_ERR_OUT_OF_RESOURCES);
  EXPECT_EQ(status, Velmora::Zentro::kSpecErrOutOfResources);
  EXPECT_NE(status, SPEC_ERR_NO_RESPONSE);
  EXPECT_EQ(response, sentinel);
  EXPECT_NE(out.find(",ERR,"), std::string::npos) << out;
  EXPECT_NE(out.find("C interface Invoke failed"), std::string::npos) << out;
  EXPECT_STREQ(SpecStatusTextC(status),
               "call not carried out: memory or a system resource ran out");

  // Memory back, the same handle works on (here: refused by name, since no
  // gateway runs for this program).
  EXPECT_EQ(Invoke(sdk, "no_such_api", "{}", &response), SPEC_ERR_UNKNOWN_API);
  DeleteSpecSDK(sdk);
}

}  // namespace
