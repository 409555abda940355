// Keeps a copy of every text a test captures from standard output, for the
// secrets audit (tests/secrets_audit). The tests read the library's log
// lines back through testing::internal::GetCapturedStdout, which consumes
// them; every test program is linked with --wrap for that function, so the
// call lands here first. When ZENTRO_LOG_AUDIT_FILE names a file, the
// captured text is appended to it; otherwise this does nothing.
#include <cstdio>
#include <cstdlib>
#include <string>

std::string RealGetCapturedStdout() __asm__("__real__ZN7testing8internal17GetCapturedStdoutB5cxx11Ev");
std::string WrappedGetCapturedStdout() __asm__("__wrap__ZN7testing8internal17GetCapturedStdoutB5cxx11Ev");

std::string WrappedGetCapturedStdout() {
  std::string captured = RealGetCapturedStdout();
  const char* path = std::getenv("ZENTRO_LOG_AUDIT_FILE");
  if (path != nullptr && *path != '\0') {
    if (std::FILE* f = std::fopen(path, "ab")) {
      std::fwrite(captured.data(), 1, captured.size(), f);
      std::fclose(f);
    }
  }
  return captured;
}
