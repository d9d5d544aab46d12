#include "CommandLine.h"

#include <gtest/gtest.h>

namespace {

std::string FromArgs(std::vector<const char*> args) {
  args.insert(args.begin(), "OrvFtpUploader");
  return CommandLine_FromArgs(static_cast<int>(args.size()), args.data());
}

CommandLineArgs Read(std::vector<const char*> args) {
  args.insert(args.begin(), "OrvFtpUploader");
  return CommandLine_Read(static_cast<int>(args.size()), args.data());
}

std::vector<std::pair<std::string, std::string>> PairsOf(const CommandLineArgs& o) {
  std::vector<std::pair<std::string, std::string>> v;
  for (const CommandLinePair& pair : o.pairs) {
    v.emplace_back(pair.sName, pair.sValue);
    EXPECT_EQ(o.sText.compare(pair.lValueStart, pair.sValue.size(), pair.sValue), 0) << pair.sName;
  }
  return v;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(CommandLine, EachArgumentIsOnePairWithItsValueAsPassed) {
  const CommandLineArgs o = Read({"ftppwd=\"abc", "ftppath=in", "msg='Fire' in hall 2", "ftpusr=a' \"b"});
  EXPECT_EQ(PairsOf(o),
            (Pairs{{"ftppwd", "\"abc"}, {"ftppath", "in"}, {"msg", "'Fire' in hall 2"}, {"ftpusr", "a' \"b"}}));
  EXPECT_EQ(o.sText, "ftppwd=\"abc ftppath=in msg='Fire' in hall 2 ftpusr='a' \"b'");
  EXPECT_EQ(o.sMasked, "ftppwd=*** ftppath=in msg='Fire' in hall 2 ftpusr='a' \"b'");
  // A value that is wholly one quoted text comes without those quotes.
  EXPECT_EQ(PairsOf(Read({"msg='Fire in hall 2'", "ftpusr=\"u\"", "ftppath=''", "alarmimg='a'b'"})),
            (Pairs{{"msg", "Fire in hall 2"}, {"ftpusr", "u"}, {"ftppath", ""}, {"alarmimg", "'a'b'"}}));
  // Words without a name before "=" set nothing; a stray word joins the name.
  EXPECT_EQ(PairsOf(Read({"two words", "=a b", "x ftpurl=host", "msg=a=b"})),
            (Pairs{{"x ftpurl", "host"}, {"msg", "a=b"}}));
}

TEST(CommandLine, OneArgumentHoldingAWholeCommandLineIsReadAsText) {
  const char* szLine = "ftpurl=host ftpusr=u FTPPWD='p w' msg='Fire in hall 2'";
  const CommandLineArgs o = Read({szLine});
  EXPECT_EQ(o.sText, szLine);
  EXPECT_EQ(PairsOf(o), (Pairs{{"ftpurl", "host"}, {"ftpusr", "u"}, {"FTPPWD", "p w"}, {"msg", "Fire in hall 2"}}));
  EXPECT_EQ(o.sMasked, "ftpurl=host ftpusr=u FTPPWD=*** msg='Fire in hall 2'");
  EXPECT_EQ(FromArgs({szLine}), szLine);
  EXPECT_EQ(PairsOf(Read({"x ftpurl=host"})), (Pairs{{"x ftpurl", "host"}}));
  EXPECT_EQ(PairsOf(Read({"msg='open ftpurl=x"})), (Pairs{{"msg", "open ftpurl=x"}}));
  // No known name after a space: one pair, as from any other caller.
  EXPECT_EQ(PairsOf(Read({"msg=Fire in hall 2 x=y"})), (Pairs{{"msg", "Fire in hall 2 x=y"}}));
  // The same text as a text is a command line too.
  EXPECT_EQ(PairsOf(CommandLineArgs(szLine)), PairsOf(o));
}

TEST(CommandLine, ArgumentTextFromProcessArguments) {
  EXPECT_EQ(FromArgs({}), "");
  EXPECT_EQ(FromArgs({"ftpurl=host", "ftpusr=u"}), "ftpurl=host ftpusr=u");
  // What a shell hands over after taking the quotes away.
  EXPECT_EQ(FromArgs({"msg=Fire in hall 2"}), "msg=\"Fire in hall 2\"");
  EXPECT_EQ(FromArgs({"msg=say \"hi\" now"}), "msg='say \"hi\" now'");
  // Already quoted values and plain words stay as they are.
  EXPECT_EQ(FromArgs({"msg='Fire in hall 2'"}), "msg='Fire in hall 2'");
  EXPECT_EQ(FromArgs({"two words"}), "two words");
  EXPECT_EQ(FromArgs({"=a b"}), "=a b");
}

TEST(CommandLine, ShellAndNoShellGiveTheSameValue) {
  auto valueOf = [](const std::string& sArgs) {
    auto pairs = CommandLine_Pairs(sArgs);
    return pairs.empty() ? std::string("<none>") : pairs.back().sValue;
  };
  EXPECT_EQ(valueOf(FromArgs({"msg=Fire in hall 2"})), "Fire in hall 2");
  EXPECT_EQ(valueOf(FromArgs({"msg='Fire in hall 2'"})), "Fire in hall 2");
  EXPECT_EQ(valueOf(FromArgs({"msg=\"Fire in hall 2\""})), "Fire in hall 2");
}

TEST(CommandLine, PairsAsTheAutomaticRunReadsThem) {
  auto pairs = CommandLine_Pairs("  ftpurl=host  ftppath=pub\\in msg='a b' x ftpusr=u ftppwd=\"p w\" ");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0].sName, "ftpurl");
  EXPECT_EQ(pairs[0].sValue, "host");
  EXPECT_EQ(pairs[1].sValue, "pub\\in");
  EXPECT_EQ(pairs[2].sValue, "a b");
  EXPECT_EQ(pairs[3].sName, "x ftpusr");  // a leading word joins the name
  EXPECT_EQ(pairs[4].sValue, "p w");

  auto open = CommandLine_Pairs("msg='open ftpurl=x");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].sValue, "open ftpurl=x");

  auto empty = CommandLine_Pairs("ftppath= msg=''");
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[0].sValue, "");
  EXPECT_EQ(empty[1].sValue, "");

  EXPECT_TRUE(CommandLine_Pairs("no pairs here").empty());
  // A tab does not end a value.
  EXPECT_EQ(CommandLine_Pairs("msg=a\tb c=d")[0].sValue, "a\tb");
}

TEST(CommandLine, PasswordsAreMasked) {
  EXPECT_EQ(CommandLine_Masked("ftpurl=h ftppwd=secret ftpusr=u"), "ftpurl=h ftppwd=*** ftpusr=u");
  EXPECT_EQ(CommandLine_Masked("ftppwd=one ftppwd=two"), "ftppwd=*** ftppwd=***");
  EXPECT_EQ(CommandLine_Masked("ftppwd='unclosed secret"), "ftppwd=***");
  EXPECT_EQ(CommandLine_Masked("ftppwd="), "ftppwd=***");
  EXPECT_EQ(CommandLine_Masked("msg=ftppwd"), "msg=ftppwd");
  // Everything up to the next parameter the run knows may be password.
  EXPECT_EQ(CommandLine_Masked("ftppwd=\"a secret\" x=1"), "ftppwd=***");
  // "ftppwd=my" "secret": the shell's quotes split one password in two.
  EXPECT_EQ(CommandLine_Masked("ftppwd=my secret"), "ftppwd=***");
  EXPECT_EQ(CommandLine_Masked("ftppwd=my secret half=2 ftpusr=u msg=x"), "ftppwd=*** ftpusr=u msg=x");
  EXPECT_EQ(CommandLine_Masked("ftppwd=\"my ftpusr=x\"localpath=/a"), "ftppwd=*** localpath=/a");
  EXPECT_EQ(CommandLine_Masked("stray ftppwd=s ftppath=in"), "stray ftppwd=*** ftppath=in");
  // Credentials written into the server text.
  EXPECT_EQ(CommandLine_Masked("ftpurl=ftp://alarm:s3cret@host:21/ ftpusr=u"), "ftpurl=ftp://***@host:21/ ftpusr=u");
  EXPECT_EQ(CommandLine_Masked("ftpurl=\"u:p w@host\""), "ftpurl=\"***@host\"");
  // Whatever the case of the name.
  EXPECT_EQ(CommandLine_Masked("FTPPWD=secret FtpPwd='a b' ftpUSR=u"), "FTPPWD=*** FtpPwd=*** ftpUSR=u");
  EXPECT_EQ(CommandLine_Masked("FTPURL=ftp://u:p@h"), "FTPURL=ftp://***@h");
  // Passed as arguments: the same, and a password split by a shell is hidden whole.
  EXPECT_EQ(Read({"FTPPWD=secret", "FtpUrl=ftp://u:p@h", "ftppwd=my", "secret", "MSG=x"}).sMasked,
            "FTPPWD=*** FtpUrl=ftp://***@h ftppwd=*** MSG=x");
  EXPECT_EQ(Read({"x ftppwd=secret", "msg=ftppwd=a"}).sMasked, "x ftppwd=*** msg=ftppwd=a");
}

}  // namespace
