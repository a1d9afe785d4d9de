// Writing an exported file: exactly the bytes, over an existing file, under any name, and
// the French error with the system's cause; a failed write never leaves a damaged file.
#include "app/commands.hpp"
#include "app/write_export.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace ardel::app {
namespace {

// Gives each test its own temporary directory, so entries() counts only what that test and
// write_export put there.
struct WriteExport : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so the template has to be a
    // writable array and not a pointer to a literal.
    char tmpl[] = "/tmp/ardel-export-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are restored before removal, because entries cannot be deleted from a directory
    // that its owner may not write. The error_code overloads keep a failed cleanup from throwing.
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Counts direct entries of every kind, without descending into subdirectories. A temporary file
  // left beside one export makes the result 2 instead of 1.
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }
};

TEST_F(WriteExport, WritesExactlyTheBytesUnderTheGivenName) {
  const std::string path = (dir / "Deux ans de vacances — épreuve.docx").string();
  // The zero byte would cut the data short if it were handled as a C string, and 0xff and 0x0a
  // would show any text conversion.
  std::vector<std::uint8_t> data = {0x50, 0x4b, 0x03, 0x04, 0x00, 0xff, 0x0a};
  ASSERT_TRUE(write_export(path, data).has_value());
  EXPECT_EQ(read(path), std::string(data.begin(), data.end()));

  // Over an existing, longer file: nothing of the old file remains.
  std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
  // Two bytes go over 4096, so a write that did not discard the old content would leave 4094 of
  // the old characters behind.
  ASSERT_TRUE(write_export(path, {'o', 'k'}).has_value());
  EXPECT_EQ(read(path), "ok");

  // An empty buffer empties the file.
  ASSERT_TRUE(write_export(path, {}).has_value());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(entries(), 1u);  // no temporary file left beside it
}

TEST_F(WriteExport, FailuresNameThePathAndTheSystemCause) {
  const std::string missing = (dir / "absent" / "livre.epub").string();
  auto r = write_export(missing, {1, 2, 3});
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 can match only at the start, so a result of 0 means that the message
  // begins with this prefix.
  EXPECT_EQ(r.error().rfind("écriture de " + missing + " : ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();

  // An existing directory as the target must fail as well. Only the prefix is checked here, not
  // the system's wording.
  auto folder = write_export(dir.string(), {1});
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().rfind("écriture de " + dir.string() + " : ", 0), 0u);
}

TEST_F(WriteExport, AFailedWriteKeepsTheEarlierExportIntact) {
  const fs::path path = dir / "roman.txt";
  std::ofstream(path, std::ios::binary) << "version précédente";
  // A child process whose file-size limit makes the write fail part way (EFBIG).
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default SIGXFSZ kills the process that crosses the limit. Ignored, it lets the write
    // return EFBIG, which write_export can then report.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is 1024 bytes and the export is 65536, so the write cannot complete. It is set in
    // the child only, and the test runner keeps its own limits.
    struct rlimit lim {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto r = write_export(path.string(), std::vector<std::uint8_t>(64 * 1024, 'n'));
    bool right = !r.has_value() && r.error().rfind("écriture de " + path.string() + " : ", 0) == 0 &&
                 r.error().find("too large") != std::string::npos;
    // The verdict travels as the exit code, because a failed expectation in the child would not
    // reach the parent's results. _exit also skips the exit handlers and stream buffers inherited
    // from the parent.
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // WEXITSTATUS means something only after a normal exit, so a child ended by a signal has to stop
  // the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure was not reported as expected";
  EXPECT_EQ(read(path), "version précédente");
  EXPECT_EQ(entries(), 1u);  // the unfinished copy is gone
}

TEST_F(WriteExport, AReadOnlyFileIsRefusedAndKeptAsItWas) {
  // Run as an ordinary user (an administrator may write anywhere): a child process that
  // gives up its rights when it has any.
  fs::permissions(dir, fs::perms::all);
  const fs::path path = dir / "définitif.txt";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed first: once setuid has given up root, the process may no longer change
    // its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    { std::ofstream(path, std::ios::binary) << "version finale"; }
    // The child creates the file itself and therefore owns it, and the inner block has closed the
    // stream by now. Codes 2 and 3 tell a failed preparation apart from a wrong answer, which is
    // 1.
    if (chmod(path.c_str(), 0444) != 0) _exit(3);
    // The directory stays writable, so the system would allow a rename over the file. The refusal
    // has to come from the file's own 0444 mode.
    auto r = write_export(path.string(), {'x'});
    bool right = !r.has_value() && r.error().rfind("écriture de " + path.string() + " : ", 0) == 0 &&
                 r.error().find("Permission denied") != std::string::npos;
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the read-only file was not refused as expected";
  EXPECT_EQ(read(path), "version finale");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(WriteExport, AReplacedFileKeepsItsPermissions) {
  const fs::path path = dir / "partagé.txt";
  std::ofstream(path, std::ios::binary) << "avant";
  // chmod ignores the umask, so each mode is set exactly. A file newly created under a common
  // umask of 022 could not come out as 0664, which shows whether the mode is carried over.
  for (mode_t mode : {0664, 0600, 0640}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(write_export(path.string(), {'a', 'p', 'r', 'e', 's'}).has_value());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits: 0100664 & 07777 gives 0664.
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(read(path), "apres");
  }
}

TEST_F(WriteExport, WritesThroughALinkAndIntoDevices) {
  const fs::path real = dir / "vrai.txt";
  std::ofstream(real) << "ancien";
  fs::create_symlink(real, dir / "lien.txt");
  ASSERT_TRUE(write_export((dir / "lien.txt").string(), {'n', 'e', 'u', 'f'}).has_value());
  // is_symlink looks at the link itself, so replacing the link with a regular file would fail here
  // even if the text were right.
  EXPECT_TRUE(fs::is_symlink(dir / "lien.txt"));
  EXPECT_EQ(read(real), "neuf");
  // A device is written in place, never replaced.
  ASSERT_TRUE(write_export("/dev/null", {1, 2, 3}).has_value());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(WriteExport, TheCommandRefusesBadBytesBeforeWritingAnything) {
  CommandTable table;
  register_export_commands(table);
  const Command* cmd = table.find("write_export");
  ASSERT_NE(cmd, nullptr);
  const std::string path = (dir / "out.txt").string();
  CommandContext ctx;
  // The first element is valid and 256 is one past the largest u8, so all the data must be checked
  // before the file is created.
  auto bad = cmd->body(Json{{"path", path}, {"data", Json::array({1, 256})}}, ctx);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            "invalid args `data` for command `write_export`: invalid value: integer `256`, expected u8");
  EXPECT_FALSE(fs::exists(path));
  auto no_path = cmd->body(Json{{"data", Json::array()}}, ctx);
  ASSERT_FALSE(no_path.has_value());
  EXPECT_EQ(no_path.error(),
            "invalid args `path` for command `write_export`: command write_export missing required key path");
  // 104 and 105 are the ASCII codes of "hi". Success answers JSON null.
  auto good = cmd->body(Json{{"path", path}, {"data", Json::array({104, 105})}}, ctx);
  ASSERT_TRUE(good.has_value());
  EXPECT_TRUE(good->is_null());
  EXPECT_EQ(read(path), "hi");
}

}  // namespace
}  // namespace ardel::app
