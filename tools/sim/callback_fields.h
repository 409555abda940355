// What a program's callback decoder makes of the fields "zentro-sim
// callback" sends. The decoder skips, without an error, a known field of
// another JSON type (an object for "data", the number 1 for "is_async") and
// any name it does not know, and takes the first of two equal names; the
// reply then looks right although the program saw an empty field. The
// sender can tell these from the fields alone.
#ifndef ZENTRO_TOOLS_SIM_CALLBACK_FIELDS_H_
#define ZENTRO_TOOLS_SIM_CALLBACK_FIELDS_H_

#include <string>
#include <vector>

namespace zentro_sim {

// One sentence per field the receiver cannot read as sent, naming the field,
// its getter and the form it must have; empty when every field is read.
std::vector<std::string> CallbackFieldProblems(const std::string& fields_json);

}  // namespace zentro_sim

#endif  // ZENTRO_TOOLS_SIM_CALLBACK_FIELDS_H_
