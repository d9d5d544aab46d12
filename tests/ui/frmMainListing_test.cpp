// How the window turns listings into tree nodes and list entries, and how
// the tree and the remote list answer clicks, driven by scripted directory
// events.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RecordingApp.h"
#include "TempFolder.h"
#include "WidgetProbes.h"
#include "frmMain.h"

namespace {

// A node's children as key=text, in tree order.
std::vector<std::string> Children(const QTreeWidgetItem* p) {
  std::vector<std::string> vs;
  for (int i = 0; i < p->childCount(); ++i)
    vs.push_back(frmMain::FtpNodeKey(p->child(i)) + "=" + p->child(i)->text(0).toStdString());
  return vs;
}

// Every node of the tree, depth first.
int NodeCount(const QTreeWidget* pTree) {
  int n = 0;
  for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(pTree)); *it; ++it) ++n;
  return n;
}

class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oWindow.Load();
    m_oWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_oWindow));
  }

  void Dir(const std::string& sDirList, long lErrCode = 0) { m_oWindow.m_oFtpClient_DirEvent(sDirList, "", lErrCode); }
  QTreeWidgetItem* Node(const std::string& sKey) { return m_oWindow.FtpNode(sKey); }
  QTreeWidgetItem* Root() { return Node("ROOT"); }
  void Select(const std::string& sKey) { m_oWindow.tvFtpDirs->setCurrentItem(Node(sKey)); }
  void ClickNode(const std::string& sKey) {
    QTreeWidgetItem* p = Node(sKey);
    ASSERT_NE(p, nullptr) << sKey;
    m_oWindow.tvFtpDirs->scrollToItem(p);
    QTest::mouseClick(m_oWindow.tvFtpDirs->viewport(), Qt::LeftButton, Qt::NoModifier,
                      m_oWindow.tvFtpDirs->visualItemRect(p).center());
  }
  void ClickFile(int iRow) {
    QListWidget* p = m_oWindow.lbFtpFiles;
    QTest::mouseClick(p->viewport(), Qt::LeftButton, Qt::NoModifier, p->visualItemRect(p->item(iRow)).center());
  }
  void ExpectConnectedControls(bool bEnabled) {
    frmMain& w = m_oWindow;
    for (QWidget* p : std::initializer_list<QWidget*>{w.cbGet, w.cbPut, w.cbMkDir, w.cbReName, w.cbSize, w.cbDelete,
                                                      w.tvFtpDirs, w.lbFtpFiles}) {
      EXPECT_EQ(p->isEnabled(), bEnabled) << p->objectName().toStdString();
    }
  }

  RecordingApp m_oApp;
  frmMain m_oWindow;
};

TEST_F(Listing, FoldersGoUnderTheSelectedNodeAndFilesIntoTheList) {
  Dir("pub/\r\nincoming/\r\nreadme.txt\r\n");
  EXPECT_EQ(Children(Root()), (std::vector<std::string>{"/pub=pub", "/incoming=incoming"}));
  EXPECT_EQ(frmMain::FtpNodeImage(Node("/pub")), "CloseFld");
  EXPECT_EQ(frmMain::FtpNodeImage(Root()), "OpenFld");
  EXPECT_TRUE(Root()->isExpanded());
  EXPECT_EQ(Entries(m_oWindow.lbFtpFiles), std::vector<std::string>{"readme.txt"});
  EXPECT_EQ(Text(m_oWindow.labFtpFileCnt), "1 files");
  EXPECT_EQ(Text(m_oWindow.labStatus), "FTP-DIR OK");
  EXPECT_EQ(Colour(m_oWindow.cbConnect), kGreen);
  ExpectConnectedControls(true);
  EXPECT_TRUE(m_oApp.messages.empty());
  ASSERT_FALSE(m_oApp.logs.empty());
  EXPECT_EQ(m_oApp.logs.back().s, "FTP-DIR OK");
  EXPECT_EQ(m_oApp.logs.back().eTyp, 24);
  EXPECT_EQ(m_oWindow.tvFtpDirs->currentItem(), Root()) << "the selection stays";
}

// Folders keep the listing's order; files are sorted as people sort names:
// case aside, umlauts and "ß" beside their base letters, numbers by value.
TEST_F(Listing, FilesAreSortedAsPeopleSortFoldersKeepTheListingsOrder) {
  Dir("zeta/\r\nalpha/\r\nb.txt\r\nüber uns.html\r\nfile10.txt\r\nStraße.csv\r\n"
      "a.txt\r\nfile2.txt\r\nC.txt\r\nbig 50MB.iso\r\nUmbau.txt\r\nSta.txt\r\n");
  EXPECT_EQ(Children(Root()), (std::vector<std::string>{"/zeta=zeta", "/alpha=alpha"}));
  EXPECT_EQ(Entries(m_oWindow.lbFtpFiles),
            (std::vector<std::string>{"a.txt", "b.txt", "big 50MB.iso", "C.txt", "file2.txt", "file10.txt", "Sta.txt",
                                      "Straße.csv", "über uns.html", "Umbau.txt"}));
}

TEST_F(Listing, DotEntriesEmptyLinesAndAnUnterminatedTailAreSkipped) {
  Dir("./\r\n../\r\n\r\npub/\r\n\r\nfile.txt\r\ntail without line end");
  EXPECT_EQ(Children(Root()), std::vector<std::string>{"/pub=pub"});
  EXPECT_EQ(NodeCount(m_oWindow.tvFtpDirs), 2);
  EXPECT_EQ(Entries(m_oWindow.lbFtpFiles), std::vector<std::string>{"file.txt"});
  EXPECT_EQ(Text(m_oWindow.labFtpFileCnt), "1 files");
  // Only the exact lines are skipped.
  Dir("../x/\r\n.hidden\r\n ./\r\n");
  EXPECT_NE(Node("/../x"), nullptr);
  EXPECT_NE(Node("/ ."), nullptr);
  EXPECT_EQ(Entries(m_oWindow.lbFtpFiles), std::vector<std::string>{".hidden"});
}

TEST_F(Listing, TheSameListingTwiceAddsNoNodesAndReplacesTheList) {
  const std::string sList = "pub/\r\nincoming/\r\nreadme.txt\r\nindex.html\r\n";
  Dir(sList);
  Dir(sList);
  EXPECT_EQ(Children(Root()), (std::vector<std::string>{"/pub=pub", "/incoming=incoming"}));
  EXPECT_EQ(NodeCount(m_oWindow.tvFtpDirs), 3);
  EXPECT_EQ(Entries(m_oWindow.lbFtpFiles), (std::vector<std::string>{"index.html", "readme.txt"}));
  EXPECT_EQ(Text(m_oWindow.labFtpFileCnt), "2 files");
  EXPECT_TRUE(m_oApp.messages.empty()) << "a folder already in the tree is skipped silently";
}

// A node stands for a folder's full path: a name may occur in several
// folders, and a folder listed again adds nothing.
TEST_F(Listing, FoldersOfTheSameNameInDifferentPlacesAreNodesOfTheirOwn) {
  Dir("a/\r\nb/\r\n");
  Select("/a");
  Dir("docs/\r\n");
  EXPECT_EQ(Children(Node("/a")), std::vector<std::string>{"/a/docs=docs"});
  Select("/b");
  Dir("docs/\r\nDocs/\r\ndocs/\r\nother.txt\r\n");
  // Keys are case-sensitive: Docs is a folder of its own.
  EXPECT_EQ(Children(Node("/b")), (std::vector<std::string>{"/b/docs=docs", "/b/Docs=Docs"}));
  EXPECT_EQ(Node("/a/docs")->parent(), Node("/a"));
  EXPECT_EQ(Children(Node("/a")), std::vector<std::string>{"/a/docs=docs"});
  EXPECT_EQ(Entries(m_oWindow.lbFtpFiles), std::vector<std::string>{"other.txt"});
  EXPECT_EQ(Text(m_oWindow.labStatus), "FTP-DIR OK");
  EXPECT_TRUE(m_oApp.messages.empty());
  ClickNode("/b/docs");
  EXPECT_EQ(Text(m_oWindow.tbFtpPath), "/b/docs/");
  ClickNode("/a/docs");
  EXPECT_EQ(Text(m_oWindow.tbFtpPath), "/a/docs/");
}

TEST_F(Listing, ALineWithASlashInsideIsAFolderWithoutItsLastCharacter) {
  Dir("a/b\r\nc/\r\n");
  ASSERT_NE(Node("/a/"), nullptr);
  EXPECT_EQ(Node("/a/")->text(0).toStdString(), "a/");
  EXPECT_EQ(Children(Root()), (std::vector<std::string>{"/a/=a/", "/c=c"}));
  EXPECT_EQ(m_oWindow.lbFtpFiles->count(), 0);
}

TEST_F(Listing, AFailedListingOnlyReportsAndTurnsConnectRed) {
  // Before any good listing the FTP side stays disabled.
  Dir("ignored/\r\n", 7);
  ExpectConnectedControls(false);
  EXPECT_EQ(Root()->childCount(), 0);

  Dir("pub/\r\nreadme.txt\r\n");
  m_oApp.messages.clear();
  m_oApp.logs.clear();
  for (long lCode : {7L, -1L, 530L}) {
    SCOPED_TRACE(lCode);
    m_oApp.messages.clear();
    Dir("new/\r\nnew.txt\r\n", lCode);
    const std::string sError = "Error " + std::to_string(lCode);
    ASSERT_EQ(m_oApp.messages.size(), 1u);
    EXPECT_EQ(m_oApp.messages[0].m, 1);
    EXPECT_EQ(m_oApp.messages[0].sModule, "FTP-DIR failed");
    EXPECT_EQ(m_oApp.messages[0].sMsg, sError);
    EXPECT_EQ(Text(m_oWindow.labStatus), "FTP-DIR failed: " + sError);
    EXPECT_EQ(Colour(m_oWindow.cbConnect), kRed);
    EXPECT_EQ(Children(Root()), std::vector<std::string>{"/pub=pub"});
    EXPECT_EQ(Entries(m_oWindow.lbFtpFiles), std::vector<std::string>{"readme.txt"});
    EXPECT_EQ(Text(m_oWindow.labFtpFileCnt), "1 files");
    ExpectConnectedControls(true);
  }
  EXPECT_TRUE(m_oApp.logs.empty()) << "a failed listing logs no FTP-DIR OK";
  EXPECT_EQ(Text(m_oWindow.labStatus), "FTP-DIR failed: Error 530");
}

TEST_F(Listing, AnEmptyListingEmptiesTheListAndConfirmsTheConnection) {
  Dir("pub/\r\na.txt\r\nb.txt\r\n", 0);
  Dir("", 9);
  ASSERT_EQ(Colour(m_oWindow.cbConnect), kRed);
  m_oApp.logs.clear();
  Dir("");
  EXPECT_EQ(m_oWindow.lbFtpFiles->count(), 0);
  EXPECT_EQ(Text(m_oWindow.labFtpFileCnt), "0 files");
  EXPECT_EQ(Text(m_oWindow.labStatus), "FTP-DIR OK");
  EXPECT_EQ(Colour(m_oWindow.cbConnect), kGreen);
  ASSERT_EQ(m_oApp.logs.size(), 1u);
  EXPECT_EQ(m_oApp.logs[0].s, "FTP-DIR OK");
  ExpectConnectedControls(true);
  EXPECT_EQ(Children(Root()), std::vector<std::string>{"/pub=pub"});
}

TEST_F(Listing, AListingOfFortyThousandEntriesIsHandledWhole) {
  std::string sList;
  for (int i = 0; i < 2000; ++i) sList += "folder" + std::to_string(i) + "/\r\n";
  for (int i = 0; i < 38000; ++i) sList += "file" + std::to_string(i) + ".jpg\r\n";
  const auto start = std::chrono::steady_clock::now();
  Dir(sList);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(m_oApp.messages.empty());
  EXPECT_EQ(Text(m_oWindow.labStatus), "FTP-DIR OK");
  EXPECT_EQ(Root()->childCount(), 2000);
  EXPECT_NE(Node("/folder1999"), nullptr);
  ASSERT_EQ(m_oWindow.lbFtpFiles->count(), 38000);
  EXPECT_EQ(m_oWindow.lbFtpFiles->item(37999)->text().toStdString(), "file37999.jpg");
  EXPECT_EQ(Text(m_oWindow.labFtpFileCnt), "38000 files");
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 20) << "no work per line that grows";
}

TEST_F(Listing, NodeClicksSetTheFolderPath) {
  Dir("pub/\r\n");
  Select("/pub");
  Dir("incoming/\r\nmy folder/\r\n");
  ClickNode("/pub");
  EXPECT_EQ(Text(m_oWindow.tbFtpPath), "/pub/");
  ClickNode("/pub/incoming");
  EXPECT_EQ(Text(m_oWindow.tbFtpPath), "/pub/incoming/");
  ClickNode("/pub/my folder");
  EXPECT_EQ(Text(m_oWindow.tbFtpPath), "/pub/my folder/");
  EXPECT_EQ(NodeCount(m_oWindow.tvFtpDirs), 4) << "a folder click keeps the tree";
}

TEST_F(Listing, ARootClickRebuildsTheTree) {
  Dir("pub/\r\nincoming/\r\n");
  Select("/pub");
  Dir("deep/\r\n");
  m_oWindow.tbFtpPath->setText("/pub/deep/");
  ClickNode("ROOT");
  EXPECT_EQ(Text(m_oWindow.tbFtpPath), "/");
  ASSERT_EQ(m_oWindow.tvFtpDirs->topLevelItemCount(), 1);
  EXPECT_EQ(NodeCount(m_oWindow.tvFtpDirs), 1);
  EXPECT_EQ(Root()->text(0).toStdString(), "Root");
  EXPECT_EQ(frmMain::FtpNodeImage(Root()), "CloseFld");
  EXPECT_EQ(m_oWindow.tvFtpDirs->currentItem(), Root());
  EXPECT_EQ(Node("/pub"), nullptr);
  // The next listing fills the new tree from the top again.
  Dir("pub/\r\n");
  EXPECT_EQ(Children(Root()), std::vector<std::string>{"/pub=pub"});
}

TEST_F(Listing, FileClicksJoinTheFileToThePathsFolder) {
  Dir("index.html\r\nreadme.txt\r\n");
  m_oWindow.tbFtpPath->setText("/pub/");
  ClickFile(0);
  EXPECT_EQ(Text(m_oWindow.tbFtpPath), "/pub/index.html");
  ClickFile(1);
  EXPECT_EQ(Text(m_oWindow.tbFtpPath), "/pub/readme.txt");
  EXPECT_TRUE(m_oApp.messages.empty());
  // Moving through the list with the keyboard selects the same way.
  m_oWindow.lbFtpFiles->setFocus();
  QTest::keyClick(m_oWindow.lbFtpFiles, Qt::Key_Up);
  EXPECT_EQ(Text(m_oWindow.tbFtpPath), "/pub/index.html");
}

TEST_F(Listing, ConnectLogLineNeverHoldsCredentialsOfTheServerText) {
  m_oWindow.SetFtpUrlText("ftp://bob:topsecret@127.0.0.1:1/");
  m_oWindow.cbConnect_Click();
  ASSERT_FALSE(m_oApp.logs.empty());
  bool bConnectLine = false;
  for (const auto& line : m_oApp.logs) {
    EXPECT_EQ(line.s.find("topsecret"), std::string::npos) << line.s;
    if (line.s.rfind("FTP Connect to ftp://***@127.0.0.1:1/ user=", 0) == 0) bConnectLine = true;
  }
  EXPECT_TRUE(bConnectLine);
}

TEST_F(Listing, CollapseAndExpandSwitchTheFolderImage) {
  Dir("pub/\r\n");
  Select("/pub");
  Dir("incoming/\r\n");
  QTreeWidget* pTree = m_oWindow.tvFtpDirs;
  ASSERT_TRUE(Node("/pub")->isExpanded());
  EXPECT_EQ(frmMain::FtpNodeImage(Node("/pub")), "OpenFld");
  pTree->collapseItem(Node("/pub"));
  EXPECT_EQ(frmMain::FtpNodeImage(Node("/pub")), "CloseFld");
  pTree->collapseItem(Root());
  EXPECT_EQ(frmMain::FtpNodeImage(Root()), "CloseFld");
  pTree->expandItem(Root());
  EXPECT_EQ(frmMain::FtpNodeImage(Root()), "OpenFld");
  EXPECT_EQ(frmMain::FtpNodeImage(Node("/pub")), "CloseFld");
  pTree->expandItem(Node("/pub"));
  EXPECT_EQ(frmMain::FtpNodeImage(Node("/pub")), "OpenFld");
  EXPECT_EQ(frmMain::FtpNodeImage(Node("/pub/incoming")), "CloseFld");
}

// Without a connection the commands on a remote entry are refused as a put
// is; the window stays as it was.
TEST_F(Listing, RemoteCommandsWithoutAConnectionSayNotConnected) {
  Dir("a.txt\r\n");
  m_oWindow.tbFtpPath->setText("/a.txt");
  m_oWindow.tbFtpText->setText("b.txt");
  m_oApp.bAnswer = true;
  const std::string sStatus = Text(m_oWindow.labStatus);
  for (const auto& [pButton, sModule] :
       std::vector<std::pair<QPushButton*, std::string>>{{m_oWindow.cbReName, "FTP-RENAME failed"},
                                                         {m_oWindow.cbDelete, "FTP-DELETE failed"},
                                                         {m_oWindow.cbMkDir, "FTP-MKDIR failed"},
                                                         {m_oWindow.cbSize, "FTP-SIZE failed"}}) {
    SCOPED_TRACE(sModule);
    m_oApp.messages.clear();
    ASSERT_TRUE(pButton->isEnabled());
    pButton->click();
    ASSERT_EQ(m_oApp.messages.size(), 1u);
    EXPECT_EQ(m_oApp.messages[0].m, 1);
    EXPECT_EQ(m_oApp.messages[0].sModule, sModule);
    EXPECT_EQ(m_oApp.messages[0].sMsg, "Not connected");
    EXPECT_EQ(Colour(pButton), QApplication::palette().color(QPalette::Button));
  }
  EXPECT_TRUE(m_oApp.questions.empty()) << "nothing to delete without a connection";
  EXPECT_TRUE(m_oApp.boxes.empty());
  EXPECT_EQ(Text(m_oWindow.labStatus), sStatus);
  EXPECT_EQ(Entries(m_oWindow.lbFtpFiles), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Text(m_oWindow.tbFtpPath), "/a.txt");
}

// Get results that must leave the local side alone.
TEST_F(Listing, GetResultsThatWriteNothing) {
  TempFolder oFolder;
  const std::string sTarget = oFolder.Path() + "/a.bin";
  m_oWindow.labStatus->setText("before");
  m_oWindow.m_oFtpClient_GetEvent("data", "", true, 0);
  EXPECT_EQ(Text(m_oWindow.labStatus), "before");
  EXPECT_TRUE(m_oApp.messages.empty());
  EXPECT_EQ(Colour(m_oWindow.cbGet), QApplication::palette().color(QPalette::Button));

  m_oWindow.m_oFtpClient_GetEvent("first block", sTarget, false, 0);
  EXPECT_EQ(Text(m_oWindow.labStatus), "FTP-GET failed: File size exceeds max chunk size");
  EXPECT_EQ(Colour(m_oWindow.cbGet), kRed);
  EXPECT_TRUE(std::filesystem::is_empty(oFolder.Path()));
}

}  // namespace

namespace {

TEST_F(Listing, PutOfAFileThatCannotBeReadIsReportedAndSendsNothing) {
  // A regular file that refuses to be read, whoever asks.
  const std::string sUnreadable = "/proc/self/clear_refs";
  if (!std::filesystem::is_regular_file(sUnreadable)) GTEST_SKIP() << "no such file here";
  m_oWindow.tbLocalPath->setText(QString::fromStdString(sUnreadable));
  m_oWindow.tbFtpPath->setText("/pub/");
  m_oWindow.cbPut_Click();
  ASSERT_EQ(m_oApp.messages.size(), 1u);
  EXPECT_EQ(m_oApp.messages[0].m, 2);
  EXPECT_EQ(m_oApp.messages[0].sModule, "Put file to FTP server");
  EXPECT_EQ(m_oApp.messages[0].lErrNumber, 75);
  EXPECT_EQ(m_oApp.messages[0].sMsg, "Error 75: Path/File access error: " + sUnreadable);
  EXPECT_EQ(m_oWindow.FtpClient(), nullptr);
}

}  // namespace
