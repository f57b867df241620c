// Folders, environment and helper processes, in place of the system's
// application-data folders, environment expansion and process creation.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The user's configuration folder: XDG_CONFIG_HOME, else $HOME/.config;
// empty when neither is set.
std::string platformUserConfigDir();
// The machine's: the first folder of XDG_CONFIG_DIRS, else /etc/xdg.
std::string platformCommonConfigDir();
// Replaces each %NAME% of a set environment variable by its value; anything
// else (an unset name, a lone %) stays as it stands.
std::string platformExpandEnv(const char* text);

// Splits a command text into its arguments without a shell: blanks separate,
// double quotes group (and are removed), nothing is expanded.
std::vector<std::string> platformSplitCommand(const char* text);
// Starts argv[0] (a path: no search of PATH) with the arguments as given, with
// standard input from /dev/null. The process id, or 0 when it cannot start.
pid_t platformSpawn(const std::vector<std::string>& argv);
// Waits for the process to end; its exit status, or -1 when the wait fails.
int platformWait(pid_t pid);
