// Internal logging helpers of the core: the request-id overload that takes a
// std::string and the common routine behind every SpecLog overload.
#ifndef ZENTRO_SPEC_LOG_H_
#define ZENTRO_SPEC_LOG_H_

#include <sys/time.h>

#include <cstdarg>
#include <cstddef>
#include <string>

#include "ZentroSpecSdk.h"

namespace Velmora {
namespace Zentro {

void SpecLog(const std::string& req_id, LogLevel level, const char* file,
             int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// The routine every overload ends in: formats the message, reads the clock,
// builds the line with FormatLogLine and writes it in one call, then
// flushes.
void SpecLogV(const char* req_id, LogLevel level, const char* file, int line,
              const char* format, va_list args);

// Where lines go: those of a level less severe than |min_level| are dropped
// before they are formatted; the rest go to |sink| (with |context|) or, when
// it is null, to standard output. Returns once no thread is still inside a
// sink that this call replaced.
void SetLogRouting(LogLevel min_level, SpecLogSink sink, void* context);

// True while the calling thread is running a log sink.
bool InsideLogSink();

// The printed name of a level: "ERR", "INFO", "DBG" or "UNKNOWN".
const char* LogLevelName(int level);

// The base name of |file|: the text after its last '/'.
const char* LogFileBaseName(const char* file);

// Formats the whole line for the given clock reading and ids into |out|
// (capacity |cap|); SpecLogV writes exactly this line. Returns the length of
// the whole line (which may exceed |cap| - 1, as with snprintf), or a
// negative value on an encoding error. Split out so the format can be
// checked with a fixed clock.
int FormatLogLine(char* out, size_t cap, int pid, int tid,
                  const struct timeval& now, const char* level_name,
                  const char* req_id, const char* file_base, int line,
                  const char* message);

}  // namespace Zentro
}  // namespace Velmora

#define ZT_LOG(level, ...) \
  ::Velmora::Zentro::SpecLog((level), __FILE__, __LINE__, __VA_ARGS__)
#define ZT_LOG_ID(req_id, level, ...) \
  ::Velmora::Zentro::SpecLog((req_id), (level), __FILE__, __LINE__, __VA_ARGS__)

#endif  // ZENTRO_SPEC_LOG_H_
