// The self-extracting programs create the names zok x creates and refuse
// the ones it refuses, and their summary counts the files they wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"

namespace {

using zoktest::Input;
using zoktest::RunOptions;
using zoktest::RunResult;
using zoktest::ScratchDir;
using zoktest::StoredEntry;
using zoktest::treeOf;

// The programs: the static modules and the host builds of their code.
const char* const kPrograms[] = {ZOK_SFX_HOST_SENIOR, ZOK_SFX_HOST_JUNIOR, "static senior", "static junior"};

class SfxNames : public ::testing::TestWithParam<const char*> {
 protected:
  // Puts the module in front of the archive and runs it in `dir`.
  RunResult runProgram(const std::string& archive, const std::vector<std::string>& args) {
    const std::string which = GetParam();
    RunOptions o;
    o.cwd = dir.path();
    std::vector<std::string> full = args;
    const std::string module = which.rfind("static ", 0) == 0 ? which.substr(7) : "senior";
    const std::string program =
        zoktest::readFile(std::string(ZOK_SFX_MODULE_DIR) + "/zok_sfx_" + module) + archive;
    if (which.rfind("static ", 0) == 0) {
      dir.write("arc.exe", program);
      chmod(dir.at("arc.exe").c_str(), 0755);
      o.binary = dir.at("arc.exe");
    } else {
      dir.write("arc.bin", program);
      full.insert(full.begin(), "--a=" + dir.at("arc.bin"));
      o.binary = which;
    }
    return zoktest::runZok(full, o);
  }
  ScratchDir dir;
};

// Each name alone in an archive beside a plain file: what zok x makes of it
// (written under which name, or refused with which exit code) is what the
// program makes of it, and the program's summary counts what it wrote.
TEST_P(SfxNames, TheProgramsApplyTheRulesOfZokX) {
  const std::string names[] = {
      "line\nbreak.txt", "carriage\rreturn.txt", "both\r\n.txt", "dir\nname/inside.txt",
      "escape\x1b[31m.txt", "bell\x07.txt", "tab\there.txt", "del\x7f.txt",
      "csi\xc2\x9b" "31m.txt", "plain name.txt",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string archive = dir.at("one.zok");
    zoktest::writeArchiveBytes(archive, {{"first.txt", "first"}, {name, "the named file"}});
    const RunResult x = zoktest::runZokIn(dir, {"x", "-y", "one.zok", "by-zok/"});
    ASSERT_TRUE(x.exit_code == 0 || x.exit_code == 10) << x.out;
    const RunResult sfx = runProgram(zoktest::readFile(archive), {"-y", "by-sfx"});
    EXPECT_EQ(sfx.exit_code, x.exit_code) << sfx.out;
    const std::vector<std::string> written = treeOf(dir.at("by-zok"));
    EXPECT_EQ(treeOf(dir.at("by-sfx")), written) << sfx.out;
    size_t files = 0;
    for (const std::string& entry : written) {
      if (entry.back() != '/') ++files;
    }
    EXPECT_NE(sfx.out.find("extracted: " + std::to_string(files) + " files"), std::string::npos) << sfx.out;
    if (x.exit_code == 10) {
      // Refused: named, and nothing of the name is left on the disk.
      EXPECT_NE(sfx.out.find("cannot be handled, left out"), std::string::npos) << sfx.out;
    }
    std::filesystem::remove_all(dir.at("by-zok"));
    std::filesystem::remove_all(dir.at("by-sfx"));
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, SfxNames, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string name = info.param;
                           if (name.rfind("static ", 0) == 0) return "static_" + name.substr(7);
                           return std::string(name.find("junior") != std::string::npos ? "host_junior"
                                                                                        : "host_senior");
                         });

}  // namespace
