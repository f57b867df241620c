/*
 * Runs the settings store and ComAppData against a private directory, with environment variables
 * steering the store, the user folder, the common folder and TEMP into it. Tests write keys and
 * files first, then query an instance built from an application name and a release, checking both
 * the result code and the text left in the buffer. The store and the instance's lists keep their
 * contents for the whole test, so later expectations rest on earlier writes and the order of steps
 * matters. Among the failures seen here, -3 goes with an empty application name, -4 with an empty
 * release, and -5 mostly with a missing key or value.
 */
#include "framework/appdata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

// Points the settings store, the folders and TEMP at a private directory, and
// puts the environment back afterwards.
class AppDataInstall : public ::testing::Test {
 protected:
  TempDir dir;
  // Name and former value of each variable in kVars, filled by SetUp and replayed by TearDown. A
  // variable a test changes is restored only if it is listed there.
  std::vector<std::pair<std::string, std::string>> saved;
  const char* kVars[5] = {"KB_REGISTRY_ROOT", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "TEMP", "HOME"};

  void SetUp() override {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      // "\x01" marks a variable that was not set. An empty string could not do that, because a
      // variable may be set to an empty value and must come back that way.
      saved.push_back({v, old ? old : std::string("\x01")});
    }
    // The store's root is only named here, while the user and common folders are made at once.
    // Keys come into being when a test opens them with the create flag.
    setenv("KB_REGISTRY_ROOT", dir.file("reg").c_str(), 1);
    mkdir(dir.file("user").c_str(), 0700);
    mkdir(dir.file("common").c_str(), 0700);
    setenv("XDG_CONFIG_HOME", dir.file("user").c_str(), 1);
    // A search list of two folders: the tests put their common files in the first, and the second
    // does not hold any.
    setenv("XDG_CONFIG_DIRS", (dir.file("common") + ":/nowhere").c_str(), 1);
    // Without this a TEMP from the caller's environment would become the fallback in
    // TemporaryFolders, which expects none until it sets one.
    unsetenv("TEMP");
  }
  void TearDown() override {
    for (auto& [n, v] : saved)
      if (v == "\x01")
        unsetenv(n.c_str());
      else
        setenv(n.c_str(), v.c_str(), 1);
  }
  // Creates the key if needed and stores one value; a null name stores the key's default value. A
  // failed ASSERT leaves only put(), so the calling test runs on and its own checks fail
  // afterwards.
  static void put(RegHive h, const char* key, const char* name, const char* value) {
    RegKey k;
    ASSERT_EQ(regOpenKey(h, key, true, &k), 0) << key;
    ASSERT_EQ(regSetValue(k, name, value), 0);
  }
};

TEST_F(AppDataInstall, StoreKeepsValuesAndNeverLeavesItsRoot) {
  RegKey k;
  // Both paths hold a dot component, one split by backslashes and one by slashes. They are refused
  // even though the create flag is set.
  EXPECT_EQ(regOpenKey(kRegCurrentUser, "Software\\..\\..\\escape", true, &k), -1);
  EXPECT_EQ(regOpenKey(kRegCurrentUser, "Software/./x", true, &k), -1);
  // Without the create flag a missing key is an error. This has to come before the next line,
  // which makes the same key.
  EXPECT_EQ(regOpenKey(kRegCurrentUser, "Software\\KORBITH", false, &k), -1);
  ASSERT_EQ(regOpenKey(kRegCurrentUser, "Software\\KORBITH", true, &k), 0);
  // Quotes, backslashes and := are also the marks of a "name" := "value" line, so the value
  // survives only if writing and reading quote it alike.
  const char* odd = "a \"quoted\" \\ value := with \\\" tail";
  ASSERT_EQ(regSetValue(k, "n", odd), 0);
  ASSERT_EQ(regSetValue(k, nullptr, "default"), 0);
  ASSERT_EQ(regSetValue(k, "n", odd), 0);  // replaced, not repeated
  std::string v;
  ASSERT_EQ(regGetValue(k, "n", &v), 0);
  EXPECT_EQ(v, odd);
  // An empty name reads what the null name stored: both mean the key's default value.
  ASSERT_EQ(regGetValue(k, "", &v), 0);
  EXPECT_EQ(v, "default");
  // One delete must be enough after two writes of "n". Had the second write added an entry instead
  // of replacing the first, the next read would still find one.
  EXPECT_EQ(regDeleteValue(k, "n"), 0);
  EXPECT_EQ(regGetValue(k, "n", &v), -1);
  EXPECT_EQ(regDeleteValue(k, "n"), -1);
  EXPECT_EQ(regDeleteKey(k, ".."), -1);
  struct stat st;
  // Shows that the refused open at the top made no folder outside the store before it returned its
  // error.
  EXPECT_NE(stat(dir.file("escape").c_str(), &st), 0);
}

// Values with line ends keep them and leave the values around them alone; a
// FIFO or a directory where the store keeps a key's values (or writes them
// first) is no values file: a missing value, a refused write, never a wait.
TEST_F(AppDataInstall, StoreValuesStayOnTheirLinesAndNeedRegularFiles) {
  RegKey k;
  ASSERT_EQ(regOpenKey(kRegCurrentUser, "Software\\KORBITH\\lines", true, &k), 0);
  // In turn: a bare line feed, a lone CR LF, a literal backslash and n that must not turn into a
  // line feed, and text that would read as a second entry named Path if written raw.
  const char* values[] = {"two\nlines", "\r\n", "end\\n\\", "\"x\" := \"y\"\n\"Path\" := \"/bin/sh\""};
  for (const char* v : values) {
    // The value under test is written between two plain ones, so damage to the line before or
    // after it shows up. From the second round on, all three writes replace existing entries.
    ASSERT_EQ(regSetValue(k, "before", "1"), 0);
    ASSERT_EQ(regSetValue(k, "v", v), 0);
    ASSERT_EQ(regSetValue(k, "after", "2"), 0);
    std::string got;
    ASSERT_EQ(regGetValue(k, "v", &got), 0) << v;
    EXPECT_EQ(got, v);
    // Only the last value contains the word Path, and even there it must stay part of the value of
    // "v".
    EXPECT_EQ(regGetValue(k, "Path", &got), -1) << v;
    for (const char* n : {"before", "after"}) {
      ASSERT_EQ(regGetValue(k, n, &got), 0) << v;
      EXPECT_EQ(got, n[0] == 'b' ? "1" : "2");
    }
  }
  RegKey fifo, folder;
  ASSERT_EQ(regOpenKey(kRegCurrentUser, "Software\\KORBITH\\fifo", true, &fifo), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so a store that opened it
  // like a file would hang this test rather than fail it.
  ASSERT_EQ(mkfifo((fifo.dir + "/values").c_str(), 0600), 0);
  std::string got;
  EXPECT_EQ(regGetValue(fifo, "v", &got), -1);
  ASSERT_EQ(regOpenKey(kRegCurrentUser, "Software\\KORBITH\\folder", true, &folder), 0);
  ASSERT_EQ(mkfifo((folder.dir + "/values.new").c_str(), 0600), 0);
  EXPECT_EQ(regSetValue(folder, "v", "1"), -1);
  // This mkdir also proves that the refused write left nothing called "values" behind, since it
  // fails if the name is taken.
  ASSERT_EQ(mkdir((folder.dir + "/values").c_str(), 0700), 0);
  EXPECT_EQ(regGetValue(folder, "v", &got), -1);
}

// Uses no fixture, because names are held in the object and neither the store nor the folders are
// consulted.
TEST(AppData, NamesAreCutAndTheModuleInstanceIsBuiltAtLoad) {
  EXPECT_STREQ(globalAppData.appDataGetApplication(), "CYCLES");
  EXPECT_STREQ(globalAppData.appDataGetRelease(), "0.0");
  EXPECT_EQ(appDataGlobal(), &globalAppData);
  std::string longName(100, 'a');
  // Index 78 is the last character that fits, as 79 of the 100 are kept. The Z there catches a cut
  // that is one too short.
  longName[78] = 'Z';
  ComAppData d(longName.c_str(), "1234567890abcdefXYZ");
  EXPECT_EQ(std::string(d.appDataGetApplication()), longName.substr(0, 79));
  // 15 of the 19 characters remain.
  EXPECT_STREQ(d.appDataGetRelease(), "1234567890abcde");
  // Null pointers are accepted and empty both names; the result is still 0.
  EXPECT_EQ(d.appDataSetApplication(nullptr, nullptr), 0);
  EXPECT_STREQ(d.appDataGetApplication(), "");
  EXPECT_STREQ(d.appDataGetRelease(), "");
}

TEST_F(AppDataInstall, InstallPathAndServicePack) {
  ComAppData d("APP", "1.0");
  char buf[64] = "x";
  EXPECT_EQ(d.appDataGetInstallPath(buf, sizeof buf), -5);  // no key
  put(kRegLocalMachine, "Software\\KORBITH\\APP\\1.0", "Path", "");
  // A key whose Path is empty is told apart from a missing key: -6 instead of -5, and the old "x"
  // in the buffer is cleared.
  EXPECT_EQ(d.appDataGetInstallPath(buf, sizeof buf), -6);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(d.appDataGetServicePack(buf, sizeof buf), -5);  // value missing
  struct Case {
    const char* stored;
    int result;
    const char* text;
  };
  // Blanks and tabs are trimmed from both ends first. What is left counts as no service pack if it
  // is empty or exactly "0": " \t0 \t" becomes "0" and gives -7. The test is on the text, not on a
  // number, so "00" is returned as it stands.
  const Case cases[] = {{" \t0 \t", -7, ""}, {" \tSP2 \t ", 0, "SP2"}, {"", -7, ""}, {"SP10", 0, "SP10"}, {"00", 0, "00"}};
  for (const Case& c : cases) {
    put(kRegLocalMachine, "Software\\KORBITH\\APP\\1.0", "ServicePack", c.stored);
    // Old contents make sure that the -7 cases empty the buffer too, rather than leave it alone.
    std::strcpy(buf, "junk");
    EXPECT_EQ(d.appDataGetServicePack(buf, sizeof buf), c.result) << c.stored;
    EXPECT_STREQ(buf, c.text);
  }
  put(kRegLocalMachine, "Software\\KORBITH\\APP\\1.0", "Path", "/opt/korbith/app/bin/app");
  // A size of 8 leaves room for seven characters and the terminator. Cutting is not an error, so a
  // caller cannot tell from the 0 that the path is incomplete.
  EXPECT_EQ(d.appDataGetInstallPath(buf, 8), 0);
  EXPECT_STREQ(buf, "/opt/ko");  // cut to the buffer
  ComAppData none("", "1.0");
  EXPECT_EQ(none.appDataGetInstallPath(buf, sizeof buf), -3);
  EXPECT_EQ(none.appDataGetServicePack(buf, sizeof buf), -3);
}

TEST_F(AppDataInstall, LanguageUserBeforeMachineBeforeCommon) {
  ComAppData d("APP", "1.0");
  char buf[32];
  // With nothing stored the call reports -5 but still fills in "english", so the buffer is usable
  // whatever the result.
  EXPECT_EQ(d.appDataGetLanguage(buf, sizeof buf), -5);
  EXPECT_STREQ(buf, "english");
  // The three places are filled from the weakest to the strongest, and each new value must hide
  // the one before. In the weakest, "common" stands where the application's name would be.
  put(kRegLocalMachine, "Software\\KORBITH\\common\\1.0\\Configuration", "Language", "french");
  EXPECT_EQ(d.appDataGetLanguage(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "french");
  put(kRegLocalMachine, "Software\\KORBITH\\APP\\1.0\\Configuration", "Language", "german");
  EXPECT_EQ(d.appDataGetLanguage(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "german");
  put(kRegCurrentUser, "Software\\KORBITH\\APP\\1.0\\Configuration", "Language", "italian");
  EXPECT_EQ(d.appDataGetLanguage(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "italian");
  ComAppData noRelease("APP", "");
  // A missing release is reported with its own code, and the default language is delivered all the
  // same.
  EXPECT_EQ(noRelease.appDataGetLanguage(buf, sizeof buf), -4);
  EXPECT_STREQ(buf, "english");
}

TEST_F(AppDataInstall, DerivedFolderValuesFromTheInstallPath) {
  struct Case {
    const char* path;
    const char* name;
    int size;
    const char* value;
  };
  // The path is cut after its third separator from the end, then the folder name and the release
  // are added with the path's own kind of separator: "C:\\apps\\K\\app\\bin\\" becomes
  // "C:\\apps\\K\\" and then "C:\\apps\\K\\doc\\1.0". In the third case "/opt/K/doc/1.0" needs 14
  // characters and a terminator, more than the 12 given.
  const Case cases[] = {
      {"C:\\apps\\K\\app\\bin\\", "helpPath", 64, "C:\\apps\\K\\doc\\1.0"},
      {"/opt/K/app/bin/", "profilePath", 64, "/opt/K/profiles/1.0"},
      {"/opt/K/app/bin/", "helpPath", 12, ""},  // does not fit: not derived, nothing else has it
      {"bin\\", "helpPath", 64, ""},            // fewer than three separators
      {"/opt/K/app/bin/", "HelpPath", 64, ""},  // names are exact
  };
  for (const Case& c : cases) {
    ComAppData d("APP", "1.0");
    // The store outlives the loop's instances, so each round replaces the Path of the round
    // before.
    put(kRegLocalMachine, "Software\\KORBITH\\APP\\1.0", "Path", c.path);
    char buf[64] = "junk";
    // The result is the length of the text, and 0 stands for no value. A derived value that is too
    // long is dropped, whereas a stored value is cut.
    EXPECT_EQ(d.appDataGetConfigValue(c.name, buf, c.size), (int)std::strlen(c.value)) << c.path << " " << c.name;
    EXPECT_STREQ(buf, c.value);
  }
}

TEST_F(AppDataInstall, ConfigValueSearchOrderAndChanges) {
  ComAppData d("APP", "1.0");
  char buf[64];
  // Installation list, then common list, then machine, user list, user registry.
  d.appDataSetInstallConfigValue("k", "install");
  // The places are filled from the weakest upwards, so each lookup must return the newest value.
  // The values differ from their neighbours, so the text tells which place answered.
  EXPECT_EQ(d.appDataGetConfigValue("k", buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "install");
  // mkdir makes one level at a time, so the parents come first. The reader expects
  // <common>/KORBITH/<application>/<release>/<application>.cfg.
  mkdir(dir.file("common/KORBITH").c_str(), 0700);
  mkdir(dir.file("common/KORBITH/APP").c_str(), 0700);
  mkdir(dir.file("common/KORBITH/APP/1.0").c_str(), 0700);
  dir.write("common/KORBITH/APP/1.0/APP.cfg", "\"k\" := \"common\"\n\"c2\" := \"x\"\n");
  // Type 20 reads the common file and returns the number of entries taken from it.
  EXPECT_EQ(d.appDataReadConfigFile(20), 2);
  EXPECT_EQ(d.appDataGetConfigValue("k", buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "common");
  put(kRegLocalMachine, "Software\\KORBITH\\APP\\1.0\\Configuration", "k", "machine");
  EXPECT_EQ(d.appDataGetConfigValue("k", buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "machine");
  // With 0 as the last argument the value goes to the user list, which already outranks the
  // machine's registry value.
  EXPECT_EQ(d.appDataSetConfigValue("k", "userlist", 0), 0);
  EXPECT_EQ(d.appDataGetConfigValue("k", buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "userlist");
  EXPECT_EQ(d.appDataSetConfigValue("k", "userreg", 1), 0);
  // The returned length is that of the cut text, 4, not the 7 of "userreg".
  EXPECT_EQ(d.appDataGetConfigValue("k", buf, 5), 4);
  EXPECT_STREQ(buf, "user");  // cut to the buffer
  // One call clears both user places, so the machine's value shows again. The second call gives -5
  // because the machine's value is not its to delete.
  EXPECT_EQ(d.appDataDeleteConfigValue("k"), 0);  // the user list entry and the user registry value
  EXPECT_EQ(d.appDataGetConfigValue("k", buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "machine");
  EXPECT_EQ(d.appDataDeleteConfigValue("k"), -5);
  EXPECT_EQ(d.appDataGetConfigValue("nothing", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");

  // The user file: written, then read back by another instance.
  EXPECT_EQ(d.appDataSetConfigValue("a", "1", 2), 0);
  EXPECT_EQ(d.appDataSetConfigValue("b", "two words", 2), 0);
  EXPECT_EQ(d.appDataWriteUserConfig(), 2);
  ComAppData e("APP", "1.0");
  // A separate instance starts with empty lists, so what it finds must have come through the file.
  // Type 21 reads the user file.
  EXPECT_EQ(e.appDataReadConfigFile(21), 2);
  EXPECT_EQ(e.appDataGetConfigValue("b", buf, sizeof buf), 9);
  EXPECT_STREQ(buf, "two words");
  EXPECT_EQ(e.appDataReadConfigFile(7), 0);
  // The installation's file beside its program.
  mkdir(dir.file("inst").c_str(), 0700);
  dir.write("inst/APP.cfg", "\"i\" := \"here\"\n");
  // The program's name is dropped from Path and <application>.cfg is looked for in the same
  // folder: inst/app.exe leads to inst/APP.cfg.
  put(kRegLocalMachine, "Software\\KORBITH\\APP\\1.0", "Path", dir.file("inst/app.exe").c_str());
  EXPECT_EQ(e.appDataReadConfigFile(10), 1);
  // Unlike the call for a single type, this one returns 0 for success and not a number of entries.
  EXPECT_EQ(e.appDataReadConfigFiles(), 0);
  EXPECT_EQ(e.appDataGetConfigValue("i", buf, sizeof buf), 4);
  ComAppData none("", "");
  EXPECT_EQ(none.appDataReadConfigFiles(), -3);
  EXPECT_EQ(none.appDataWriteUserConfig(), -3);
  EXPECT_EQ(none.appDataSetConfigValue("k", "v", 1), -3);
}

// The names make the configuration files' names: a name that is no single
// folder name reads nothing from beside the folders where the files belong.
TEST_F(AppDataInstall, ConfigFilesStayInTheirFolders) {
  // Parents are listed before their children. The folders must exist, or the files below could not
  // be reached through ".." and the test would pass for the wrong reason.
  for (const char* d : {"user/KORBITH", "user/KORBITH/APP", "user/1.0", "common/KORBITH", "common/1.0"})
    mkdir(dir.file(d).c_str(), 0700);
  const std::string entry = "\"k\" := \"elsewhere\"\n";
  dir.write("user/1.0/...cfg", entry);  // <user>/KORBITH/../1.0/..(.cfg)
  dir.write("common/1.0/...cfg", entry);
  dir.write("user/KORBITH/APP.cfg", entry);  // <user>/KORBITH/APP/../APP(.cfg)
  struct Case {
    const char* application;
    const char* release;
    int type;
  };
  const Case cases[] = {{"..", "1.0", 21}, {"..", "1.0", 20}, {"APP", "..", 21}};
  for (const Case& c : cases) {
    ComAppData d(c.application, c.release);
    // Each of these names leads to a file that exists, so 0 entries means that the name was
    // refused and not that the file was missing.
    EXPECT_EQ(d.appDataReadConfigFile(c.type), 0) << c.application << " " << c.release << " " << c.type;
    char buf[32];
    EXPECT_EQ(d.appDataGetConfigValue("k", buf, sizeof buf), 0) << c.application << " " << c.release;
  }
}

TEST_F(AppDataInstall, TemporaryFolders) {
  char buf[512];
  {
    ComAppData d("APP", "1.0");
    // The folder is built from the user folder and both names, is created on demand, and comes
    // back with a closing separator.
    ASSERT_EQ(d.appDataGetTempDirectory(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), dir.file("user/KORBITH/APP/1.0/temp/"));
    struct stat st;
    EXPECT_EQ(stat(buf, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The folder found is also kept as the configuration value "tempDir", so later lookups by name
    // agree with it.
    EXPECT_EQ(d.appDataGetConfigValue("tempDir", buf, sizeof buf), (int)dir.file("user/KORBITH/APP/1.0/temp/").size());
  }
  {
    // A name that would leave the folder is not a folder name.
    ComAppData d("..", "1.0");
    setenv("TEMP", "/tmp/elsewhere", 1);
    // TEMP is handed back exactly as it is set, while appDataGetEnvTemp adds the separator.
    EXPECT_EQ(d.appDataGetTempDirectory(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/tmp/elsewhere");
    EXPECT_EQ(d.appDataGetEnvTemp(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/tmp/elsewhere/");
    // "/tmp/elsewhere" has 14 characters, so 15 bytes hold it with its terminator but not with a
    // separator as well. This call fails instead of cutting.
    EXPECT_EQ(d.appDataGetEnvTemp(buf, 15), -8);  // no room for the separator
    unsetenv("TEMP");
    EXPECT_EQ(d.appDataGetEnvTemp(buf, sizeof buf), -8);
  }
  {
    // No usable folder and no TEMP: "ad_temp" in the current directory.
    testsupport::CwdGuard cwd(dir.path());
    // HOME has to go too, so that no user folder can be worked out from it. TearDown brings both
    // back.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    ComAppData d("APP", "1.0");
    // The call reports -8 although it names and makes a folder: the code tells the caller that
    // this is the emergency choice.
    EXPECT_EQ(d.appDataGetTempDirectory(buf, sizeof buf), -8);
    EXPECT_STREQ(buf, "ad_temp");
    struct stat st;
    EXPECT_EQ(stat(dir.file("ad_temp").c_str(), &st), 0);
    ComAppData none("", "");
    EXPECT_EQ(none.appDataGetTempDirectory(buf, sizeof buf), -3);
    EXPECT_EQ(d.appDataWriteUserConfig(), 0);  // folder unknown
  }
}

TEST(AppDataCommand, TemplatesAndArguments) {
  ComAppData d("APP", "1.0");
  struct Case {
    const char* tmpl;
    const char* file;
    const char* text;
    std::vector<std::string> argv;
  };
  // A file takes the place of %1, or is added in quotes at the end when the template has no %1. An
  // empty file adds nothing, and other percent signs stay as they are. Quotes in the template
  // group words and vanish from the argument list.
  const Case cases[] = {
      {"/bin/view -f %1 -q", "a b.txt", "/bin/view -f a b.txt -q", {"/bin/view", "-f", "a b.txt", "-q"}},
      {"/bin/view", "a b.txt", "/bin/view \"a b.txt\"", {"/bin/view", "a b.txt"}},
      {"/bin/view", "", "/bin/view", {"/bin/view"}},
      {"/bin/view %d %", "f", "/bin/view %d % \"f\"", {"/bin/view", "%d", "%", "f"}},
      {"\"/opt/my app/view\" \"%1\"", "x", "\"/opt/my app/view\" \"x\"", {"/opt/my app/view", "x"}},
      {"/bin/view -o%1", "x;y", "/bin/view -ox;y", {"/bin/view", "-ox;y"}},
      // A hostile file name stays one argument, quotes and all.
      {"/bin/view %1", "a\" -rf \"b", "/bin/view a\" -rf \"b", {"/bin/view", "a\" -rf \"b"}},
  };
  for (const Case& c : cases) {
    char buf[128];
    d.appDataBuildCommand(buf, sizeof buf, c.tmpl, c.file);
    EXPECT_STREQ(buf, c.text) << c.tmpl;
    // The argument list is made from the template and the file, not by splitting the text above.
    // Splitting "/bin/view -f a b.txt -q" would give five arguments instead of four.
    EXPECT_EQ(appDataBuildArgv(c.tmpl, c.file), c.argv) << c.tmpl;
  }
  char small[6];
  // The result is the length of what fitted: five characters and a terminator in six bytes.
  EXPECT_EQ(d.appDataBuildCommand(small, sizeof small, "/bin/view %1", "f"), 5);
  EXPECT_STREQ(small, "/bin/");
}

TEST_F(AppDataInstall, HelperApplicationsRegisterEnumerateAndStart) {
  ComAppData d("APP", "1.0");
  EXPECT_EQ(d.appDataRegisterApplicationUser("viewer", "d", "/bin/true"), -5);  // no vendor key
  // Registering does not create the vendor key itself. Any value will do here, since storing it
  // makes the key in each of the two hives.
  put(kRegCurrentUser, "Software\\KORBITH", "x", "1");
  put(kRegLocalMachine, "Software\\KORBITH", "x", "1");
  // "viewer" is registered twice with different programs, so that later lookups show which
  // registration was used.
  EXPECT_EQ(d.appDataRegisterApplicationUser("viewer", "User viewer", "/usr/bin/touch"), 0);
  EXPECT_EQ(d.appDataRegisterApplicationMachine("viewer", "Machine viewer", "/bin/false"), 0);
  EXPECT_EQ(d.appDataRegisterApplicationMachine("about", "About", "/bin/true"), 0);
  EXPECT_EQ(d.appDataRegisterApplicationUser("../escape", "x", "/bin/true"), -5);
  EXPECT_EQ(d.appDataCountApplicationsUser(), 1);
  EXPECT_EQ(d.appDataCountApplicationsMachine(), 2);
  char name[16], desc[8], path[64];
  // The first call starts an enumeration whose position is kept in the instance, and
  // appDataNextApplication moves it on. "about" comes first though it was registered last, so the
  // order is not that of registration.
  EXPECT_EQ(d.appDataFirstApplicationMachine(name, sizeof name, desc, sizeof desc, path, sizeof path), 0);
  EXPECT_STREQ(name, "about");
  EXPECT_EQ(d.appDataNextApplication(name, sizeof name, desc, sizeof desc, path, sizeof path), 0);
  EXPECT_STREQ(name, "viewer");
  EXPECT_STREQ(desc, "Machine");  // cut to its buffer
  EXPECT_STREQ(path, "/bin/false");
  EXPECT_EQ(d.appDataNextApplication(name, sizeof name, desc, sizeof desc, path, sizeof path), -1);
  // Once past the end the enumeration stays there.
  EXPECT_EQ(d.appDataNextApplication(name, sizeof name, desc, sizeof desc, path, sizeof path), -1);

  EXPECT_EQ(d.appDataGetHelperPath("viewer", path, sizeof path), 0);
  EXPECT_STREQ(path, "/usr/bin/touch");  // the user's registration first
  EXPECT_EQ(d.appDataGetHelperPath("missing", path, sizeof path), -5);
  // The helper gets the file as one argument: touch makes exactly that file.
  std::string hostile = dir.file("a b; touch \"c\" $(x)");
  int pid = 0;
  // The first helper is not registered, so the second is taken; -5 comes only when both are
  // missing.
  ASSERT_EQ(d.appDataOpenWithHelper("missing", "viewer", hostile.c_str(), &pid), 0);
  ASSERT_GT(pid, 0);
  int status = 0;
  // The helper runs on its own, so its file can be checked only after it ends. Waiting here also
  // collects the child process.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat st;
  EXPECT_EQ(stat(hostile.c_str(), &st), 0);
  EXPECT_NE(stat(dir.file("c").c_str(), &st), 0);
  EXPECT_EQ(d.appDataOpenWithHelper("missing", "gone", "f", &pid), -5);

  EXPECT_EQ(d.appDataShowAbout("text"), -8);  // "About KORBITH" is not registered
  EXPECT_EQ(d.appDataRegisterApplicationMachine("About KORBITH", "About", "/bin/true"), 0);
  EXPECT_EQ(d.appDataShowAbout("text"), 0);
  // A null text fails even though the helper is registered by now.
  EXPECT_EQ(d.appDataShowAbout(nullptr), -8);
  std::string marker = dir.file("ran");
  // The quotes keep the path one argument if the private directory's name holds a blank. The call
  // returns after the program ends, so the file can be checked at once.
  EXPECT_EQ(d.appDataStartProcessAndWait(("/usr/bin/touch \"" + marker + "\"").c_str()), 0);
  EXPECT_EQ(stat(marker.c_str(), &st), 0);
  EXPECT_EQ(d.appDataStartProcess("relative-name-is-not-searched"), 0);

  EXPECT_EQ(d.appDataDeleteApplication("viewer"), 0);
  EXPECT_EQ(d.appDataDeleteApplication("viewer"), -5);
  EXPECT_EQ(d.appDataCountApplicationsUser(), 0);
  ComAppData noRelease("APP", "");
  EXPECT_EQ(noRelease.appDataCountApplicationsUser(), -4);
  EXPECT_EQ(noRelease.appDataGetHelperPath("viewer", path, sizeof path), -4);
  EXPECT_EQ(noRelease.appDataFirstApplicationUser(name, 16, desc, 8, path, 64), -4);
}

TEST_F(AppDataInstall, FileTypeOpenCommands) {
  ComAppData d("APP", "1.0");
  char buf[128];
  EXPECT_EQ(d.appDataGetFileTypeOpenCommand(".kbx", buf, sizeof buf), -8);
  // With no class named for ".kbx", the extension without its dot plus "file" serves as the class:
  // "kbxfile". Environment names between percent signs are replaced, and %1 is left for the
  // command builder.
  put(kRegClassesRoot, "kbxfile\\shell\\open\\command", nullptr, "/opt/%KB_T_DIR%/open %1");
  setenv("KB_T_DIR", "tools", 1);
  EXPECT_EQ(d.appDataGetFileTypeOpenCommand(".kbx", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/opt/tools/open %1");
  // An entry for the extension names the class to use, and it is preferred to "kbxfile", which is
  // still there.
  put(kRegLocalMachine, "software\\classes\\.kbx", nullptr, "Korbith.Kbx");
  put(kRegLocalMachine, "software\\classes\\Korbith.Kbx\\shell\\open\\command", nullptr, "/bin/kview %UNSET_KB_X%");
  // An unset variable's text stays in the command, percent signs included, instead of becoming
  // empty.
  unsetenv("UNSET_KB_X");
  EXPECT_EQ(d.appDataGetFileTypeOpenCommand(".kbx", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/bin/kview %UNSET_KB_X%");
  EXPECT_EQ(d.appDataGetHelperPath(".kbx", buf, sizeof buf), 0);  // a name with a dot: its file type
  EXPECT_STREQ(buf, "/bin/kview %UNSET_KB_X%");
  EXPECT_EQ(d.appDataGetFileTypeOpenCommand(".", buf, sizeof buf), -8);
  // KB_T_DIR is not among the variables that TearDown restores.
  unsetenv("KB_T_DIR");
}

TEST_F(AppDataInstall, SameDirectoryAndInstallationSearch) {
  ComAppData d("", "");
  mkdir(dir.file("x").c_str(), 0700);
  mkdir(dir.file("z").c_str(), 0700);
  dir.write("x/app", "program");
  dir.write("z/app", "other program");
  ASSERT_EQ(symlink(dir.file("x").c_str(), dir.file("y").c_str()), 0);
  struct Case {
    std::string a, b;
    int result;
  };
  // Equal folder texts are enough, whatever their case and the program names after them. If the
  // texts differ, the files have to exist and share a folder on disk. Separators are not evened
  // out, so the second pair differs. Names without a folder are compared themselves.
  const Case cases[] = {
      {"C:\\Apps\\K\\bin\\k.exe", "c:\\apps\\k\\bin\\other", 0},  // the same folder text in any case
      {"C:\\Apps\\K\\bin\\k.exe", "c:/apps/k/bin/other", -8},      // other text and no such files
      {dir.file("x/app"), dir.file("y/app"), 0},              // the same file through a link
      {dir.file("x/app"), dir.file("z/app"), -8},
      {dir.file("x/app"), dir.file("w/app"), -8},  // missing
      {"app", "APP", 0},
      {"app", "other", -8},
  };
  for (const Case& c : cases) EXPECT_EQ(d.appDataIsSameDirectory(c.a.c_str(), c.b.c_str()), c.result) << c.a << " " << c.b;

  // Two installations with programs of the same name, so the search has to tell them apart by
  // folder. It is asked for y/app, while the store holds x/app, and must see through the link.
  put(kRegLocalMachine, "Software\\KORBITH\\OTHER\\3.1", "Path", dir.file("z/app").c_str());
  put(kRegLocalMachine, "Software\\KORBITH\\TELVO\\2.0", "Path", dir.file("x/app").c_str());
  EXPECT_EQ(d.appDataFindByPath(dir.file("y/app").c_str()), 0);
  // A successful search fills the instance's names, which were empty, from the key that matched.
  EXPECT_STREQ(d.appDataGetApplication(), "TELVO");
  EXPECT_STREQ(d.appDataGetRelease(), "2.0");
}

}  // namespace
