#pragma once

#include <string>
#include <vector>

// The command line's argument text and its name=value pairs.

// The argument text from the process arguments after the program path:
// joined by single spaces; a name=value argument whose value holds a space
// and is not quoted gets quotes around the value, so one argument stays one
// value whether or not a shell took its quotes away.
std::string CommandLine_FromArgs(int argc, const char* const* argv);

struct CommandLinePair {
  std::string sName;
  std::string sValue;
  std::size_t lValueStart;  // 0-based offset of the value in the argument text
};

// The pairs in their order, read as the automatic run reads them: a value
// starts right after "=", is quoted when a quote follows the "=", and
// otherwise ends at the next space.
std::vector<CommandLinePair> CommandLine_Pairs(const std::string& sArgs);

// The argument text as the log may show it. A password runs from "ftppwd="
// up to the next argument that starts a parameter the run knows (ftpurl,
// ftpusr, ftppwd, ftppath, msg, alarmimg, localpath), so that a badly quoted
// one ("ftppwd=my" "secret") is hidden whole; it is shown as "***". A server
// text keeps no user:password@.
std::string CommandLine_Masked(const std::string& sArgs);

// A server text such as ftp://user:secret@host with its credentials shown
// as "***"; any other text unchanged.
std::string CommandLine_MaskedServer(const std::string& sServer);
