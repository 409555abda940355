// The command-line conveniences every zentro-sim command shares: the
// information flags, values read from files, and the usage text.
#ifndef ZENTRO_SIM_CLI_OPTIONS_H_
#define ZENTRO_SIM_CLI_OPTIONS_H_

#include <cstdio>
#include <map>
#include <string>

namespace zentro_sim {

// Writes the usage of every command to |out|.
void PrintUsage(FILE* out);

// "--help", "-h" or "help" prints the usage on standard output, "--version"
// the program's version; both set |*exit_code| to 0 and return true. Any
// other first argument returns false.
bool HandleInfoArgument(const char* first, int* exit_code);

// Replaces, in the parsed options of "serve" or "callback":
//   --secret-file F   by --secret with the first line of F (so the secret
//                     need not show in the process list);
//   --fields @F       by --fields with the contents of F ("@@..." stands for
//                     a text that starts with one "@").
// Returns false with |*error| set when a file cannot be read, or when both
// --secret and --secret-file are given.
bool ExpandFileOptions(std::multimap<std::string, std::string>* opts, std::string* error);

}  // namespace zentro_sim

#endif  // ZENTRO_SIM_CLI_OPTIONS_H_
