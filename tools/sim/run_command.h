// zentro-sim run: a program run against the simulator through the
// development runtime. See run_command.cpp.
#ifndef ZENTRO_TOOLS_SIM_RUN_COMMAND_H_
#define ZENTRO_TOOLS_SIM_RUN_COMMAND_H_

namespace zentro_sim {

// zentro-sim run [--port N] [--secret-file F] [--canned FILE]
//                [--inspect [ADDR:]PORT [--inspect-allow-remote]] [--inspect-keep N]
//                [--via-proxy [--proxy-require-auth USER:PASSWORD]] -- PROGRAM ARGS...
// |argv[1]| is "run". Returns the program's exit status (128 + the signal
// number when a signal ended it), 2 on a usage error, 1 when the gateway,
// the key file or the runtime cannot be set up, 127 when PROGRAM cannot be
// started.
int RunCommand(int argc, char** argv);

}  // namespace zentro_sim

#endif  // ZENTRO_TOOLS_SIM_RUN_COMMAND_H_
