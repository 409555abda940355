// The process-wide options: one immutable record, replaced by SpecSetOptions
// or SpecUpdateOptions and read by every call and callback once, at its start.
//
// The record is published like the secret record: a shared reference swapped
// atomically, so a reader holds either the old or the new options for as long
// as it needs them, never a mixture, and a superseded record lives until its
// last reader lets it go.
//
// The library reads the record's plain fields (OptionValues); the public
// SpecOptions class is the program's side of the same values.
#ifndef ZENTRO_SPEC_OPTIONS_H_
#define ZENTRO_SPEC_OPTIONS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "ZentroSpecSdk.h"

// The C++ type of each kind of option (see spec_options.inc), as stored, as
// a setter takes it and as a getter returns it.
#define ZT_OPTION_TYPE_TEXT std::string
#define ZT_OPTION_TYPE_BOOL bool
#define ZT_OPTION_TYPE_UINT32 uint32_t
#define ZT_OPTION_TYPE_LEVEL LogLevel
#define ZT_OPTION_ARG_TEXT const std::string&
#define ZT_OPTION_ARG_BOOL bool
#define ZT_OPTION_ARG_UINT32 uint32_t
#define ZT_OPTION_ARG_LEVEL LogLevel

namespace Velmora {
namespace Zentro {

// The value of every option, one field per row of spec_options.inc (and a
// context beside each function), holding the protocol's defaults when
// default-constructed.
struct OptionValues {
#define ZT_OPTION(kind, name, c_name, java_name, log_key, default_value, doc) \
  ZT_OPTION_TYPE_##kind name = default_value;
#define ZT_OPTION_FUNCTION(name, type, c_name, c_param, log_key, doc) \
  type name = nullptr;                                                \
  void* name##_context = nullptr;
#include "common/spec_options.inc"
#undef ZT_OPTION
#undef ZT_OPTION_FUNCTION
};

using OptionsSnapshot = std::shared_ptr<const OptionValues>;

// The options in force. Read it once per operation and keep the snapshot for
// the whole operation.
OptionsSnapshot CurrentOptions();

// Called once new options are in force, outside the options lock, with the
// record they replaced and the one now in force. The layers that keep state
// made under the options (the exchange's idle connections) register here, so
// the options need not know them.
using OptionsChangeListener = void (*)(const OptionValues& before,
                                       const OptionValues& after);

// Registers |listener| for the life of the process; meant for the static
// initialisers of the layers above. At most a handful are kept.
void ListenToOptionChanges(OptionsChangeListener listener);

// Checks options that a layer above understands (the replay store's URL):
// returns null when |options| suit it, else a short English reason, which
// must not quote a secret. Registered like a listener, for the life of the
// process; at most a handful are kept.
using OptionsValidator = const char* (*)(const OptionValues& options);
void CheckOptionsWith(OptionsValidator validator);

// 0 when |options| may be put in force, else kSpecErrInvalidOptions with a
// short English reason in |*reason| (when not null). Reads the CA file and
// folder named in it, and asks the validators of the layers above.
int32_t ValidateOptions(const OptionValues& options, const char** reason);

// The text of the "options set" line after its prefix: "key=value" for each
// option, in the table's order, separated by commas. The password of a URL
// ("scheme://user:PASSWORD@host") shows as "***".
std::string OptionsLogText(const OptionValues& options);

// |text| with the password of a URL in it replaced by "***": the part after
// the first ':' of the user information before the authority's last '@'.
// Any other text is returned as it is.
std::string MaskUrlPassword(const std::string& text);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_SPEC_OPTIONS_H_
