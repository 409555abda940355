// The process-wide options: one immutable record, replaced whole by
// SpecSetOptions and read by every call and callback once, at its start.
//
// The record is published like the secret record: a shared reference swapped
// atomically, so a reader holds either the old or the new options for as long
// as it needs them, never a mixture, and a superseded record lives until its
// last reader lets it go.
#ifndef ZENTRO_SPEC_OPTIONS_H_
#define ZENTRO_SPEC_OPTIONS_H_

#include <cstdint>
#include <memory>

#include "ZentroSpecSdk.h"

namespace Velmora {
namespace Zentro {

using OptionsSnapshot = std::shared_ptr<const SpecOptions>;

// The options in force. Read it once per operation and keep the snapshot for
// the whole operation.
OptionsSnapshot CurrentOptions();

// 0 when |options| may be put in force, else kSpecErrInvalidOptions with a
// short English reason in |*reason| (when not null). Reads the CA file and
// folder named in it.
int32_t ValidateOptions(const SpecOptions& options, const char** reason);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_SPEC_OPTIONS_H_
