// Archives that must not be changed: a volume, a locked archive, one stamped
// with another user's AV and one that needs a newer version to extract refuse a, m, f, u and d with their two
// lines and exit code 10, stay byte-identical, and can still be tested and
// extracted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/format.h"
#include "support/archive_builder.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"

namespace {

using zoktest::RunOptions;
using zoktest::RunResult;
using zoktest::runZokIn;
using zoktest::ScratchDir;

struct Refusal {
  const char* what;
  uint16_t main_flags;
  uint8_t extract_version;
  const char* line1;
  const char* line2;
  const char* av_text = "";
};

const Refusal kRefusals[] = {
    {"volume", zok::MULTI_VOLUME, 10, "Modify of volumes impossible.", "Change archive-options first."},
    {"locked", zok::LOCKED, 10, "Modify of locked archives impossible.", "Create new archive to do so."},
    {"newer", 0, 13, "Modify of archive requires higher version of ZOK.",
     "Call technical support or use given web-sites."},
    // Someone's stamp, intact; this user has no AV text at all.
    {"another_users_av", zok::HAS_AV, 10, "Authenticity verification-check error.",
     "AV has been manipulated or does not match yours.", "Registered to Someone Else"},
};

class ModifyCheck : public ::testing::TestWithParam<Refusal> {
 protected:
  RunResult zok(const std::vector<std::string>& args, int code) {
    SCOPED_TRACE(std::string(GetParam().what) + " " + args[0]);
    return runZokIn(dir, args, code);
  }
  ScratchDir dir;
};

TEST_P(ModifyCheck, ChangesAreRefusedAndTheArchiveStaysAsItWas) {
  const Refusal& c = GetParam();
  zoktest::writeArchiveBytes(dir.at("arc.zok"), {{"kept.txt", "kept data"}}, c.main_flags,
                              c.extract_version, c.av_text);
  const std::string before = dir.read("arc.zok");
  dir.write("kept.txt", "newer data for the archive");
  dir.write("new.txt", "a file to add");
  for (const char* command : {"a", "m", "f", "u", "d"}) {
    const std::string target = std::string(command) == "d" ? "kept.txt" : "*.txt";
    const RunResult r = zok({command, "-y", "arc.zok", target}, 10);
    EXPECT_NE(r.out.find(c.line1), std::string::npos) << command << "\n" << r.out;
    EXPECT_NE(r.out.find(c.line2), std::string::npos) << command << "\n" << r.out;
    EXPECT_EQ(dir.read("arc.zok"), before) << command;
  }
  // A refused move deletes nothing.
  EXPECT_TRUE(dir.exists("new.txt"));
  EXPECT_TRUE(dir.exists("kept.txt"));
  // Reading is still allowed.
  zok({"t", "arc.zok"}, 0);
  zok({"x", "-y", "arc.zok", dir.at("out") + "/"}, 0);
  EXPECT_EQ(dir.read("out/kept.txt"), "kept data");
}

INSTANTIATE_TEST_SUITE_P(Refusals, ModifyCheck, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.what); });

TEST(ModifyCheckNew, AnArchiveCreatedByTheCommandIsNotChecked) {
  ScratchDir dir;
  dir.write("a.txt", "a");
  const RunResult r = runZokIn(dir, {"a", "-y", "new.zok", "a.txt"}, 0);
  EXPECT_EQ(r.out.find("Modify of"), std::string::npos) << r.out;
}

}  // namespace
