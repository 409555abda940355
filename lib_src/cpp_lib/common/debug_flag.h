// The one fact of the process-wide environment that the language bindings
// need: whether debug mode is open, which alone lets them log a decrypted
// answer. A door this narrow keeps the secret records out of their reach.
#ifndef ZENTRO_DEBUG_FLAG_H_
#define ZENTRO_DEBUG_FLAG_H_

namespace Velmora {
namespace Zentro {

// True once SpecOpenDebugMode has succeeded in this process. Thread-safe.
bool DebugModeIsOpen();

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_DEBUG_FLAG_H_
