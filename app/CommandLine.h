#pragma once

#include <string>
#include <vector>

// The command line's argument text and its name=value pairs.

// The argument text from the process arguments after the program path:
// joined by single spaces; a name=value argument whose value holds a space
// and is not quoted gets quotes around the value, so one argument stays one
// value whether or not a shell took its quotes away. One argument alone
// that is a whole command line (see CommandLine_Read) is the text as it is.
std::string CommandLine_FromArgs(int argc, const char* const* argv);

struct CommandLinePair {
  std::string sName;
  std::string sValue;
  std::size_t lValueStart;  // 0-based offset of the value in the argument text
};

// The pairs in their order, read from one text (the text form): a value
// starts right after "=", is quoted when a quote follows the "=", and
// otherwise ends at the next space.
std::vector<CommandLinePair> CommandLine_Pairs(const std::string& sArgs);

// The argument text as the log may show it. A password runs from "ftppwd="
// up to the next argument that starts a parameter the run knows (ftpurl,
// ftpusr, ftppwd, ftppath, msg, alarmimg, localpath), so that a badly quoted
// one ("ftppwd=my" "secret") is hidden whole; it is shown as "***". A server
// text keeps no user:password@. Names are matched whatever their case here
// (FTPPWD=secret is hidden too), although the run reads only lower case.
std::string CommandLine_Masked(const std::string& sArgs);

// A command line as the run takes it: the argument text, the same as the
// log may show it, and the pairs the run reads.
struct CommandLineArgs {
  CommandLineArgs() = default;
  // A command line given as one text, in the text form. Implicit: a text
  // is a command line.
  CommandLineArgs(std::string sCommandLine);  // NOLINT(google-explicit-constructor)
  CommandLineArgs(const char* szCommandLine) : CommandLineArgs(std::string(szCommandLine)) {}  // NOLINT

  std::string sText;    // empty for a start without parameters
  std::string sMasked;  // sText with its password and credentials masked
  std::vector<CommandLinePair> pairs;
};

// The process arguments after the program path, in one of two forms:
// - One argument alone that holds a space followed by a name the run knows
//   and "=" (in any case: "ftpurl=h ftpusr=u msg='Fire in hall 2'") is a
//   whole command line in the text form, as CommandLine_Pairs reads it.
// - Otherwise each argument is one pair: the name up to its first "=", the
//   value the rest as it stands, spaces and quotes included; only a value
//   that is wholly one quoted text ('Fire in hall 2', "Fire in hall 2",
//   with no such quote inside) loses those two quotes. An argument without
//   a name before its "=" is none.
// sText is the arguments as CommandLine_FromArgs joins them; sMasked shows
// "***" for a password (and for the arguments after it up to the next one
// that starts a parameter the run knows, as CommandLine_Masked does) and no
// credentials of a server text.
CommandLineArgs CommandLine_Read(int argc, const char* const* argv);

// A server text such as ftp://user:secret@host with its credentials shown
// as "***"; any other text unchanged.
std::string CommandLine_MaskedServer(const std::string& sServer);
