// halvane --demo: its sample images, and a run that touches nothing of the
// user's and leaves nothing behind.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/image_check.h"
#include "res/resource.h"
#include "sim/srecord.h"
#include "tests/support/read_setting.h"
#include "tests/wizard/wizard_fixture.h"
#include "widgets/styled_label.h"
#include "wizard/demo_session.h"

namespace halvane::test {
namespace {

// Sample images are generated and parsed back record by record, then the wizard is run once with
// --demo. Each case holds both the generator's arguments and the record types expected back, so
// the parsed records are judged by the case and not by stored text. The demo run reads the user's
// settings before the start, looks at folder, environment and window while the demo is up, and
// compares again after Stop.
struct ImageCase {
    unsigned address;
    std::size_t size;
    int dataType;
    int endType;
};

class SampleImage : public testing::TestWithParam<ImageCase> {};

TEST_P(SampleImage, IsAWholeValidImageAtItsAddress) {
    const ImageCase& c = GetParam();
    const std::string text = MakeSampleImage(c.address, c.size, 7);
    const auto problem = CheckImageData(text);
    // The streamed text is evaluated only on failure, so problem is dereferenced only when it
    // holds a value.
    EXPECT_FALSE(problem) << problem->line << ": " << problem->reason;

    std::istringstream lines(text);
    std::vector<sim::Record> records;
    for (std::string line; std::getline(lines, line);) {
        sim::Record record;
        ASSERT_EQ(sim::ParseRecord(line, record), sim::RecordError::None) << line;
        records.push_back(record);
    }
    // Must stop the test here: front() and back() need a record, and the loop below skips the
    // first and last as header and end.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.front().type, 0);
    EXPECT_EQ(records.back().type, c.endType);
    EXPECT_EQ(records.back().address, c.address);
    std::size_t bytes = 0;
    for (std::size_t i = 1; i + 1 < records.size(); ++i) {
        EXPECT_EQ(records[i].type, c.dataType);
        // Data must be contiguous: a gap or overlap shifts a record away from the sum of the bytes
        // before it.
        EXPECT_EQ(records[i].address, c.address + bytes);
        bytes += records[i].data.size();
    }
    EXPECT_EQ(bytes, c.size);
    // The same seed, the same image: the demo is the same every time.
    EXPECT_EQ(MakeSampleImage(c.address, c.size, 7), text);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ImageCase.
void PrintTo(const ImageCase& c, std::ostream* out) {
    *out << c.size << " bytes at 0x" << std::hex << c.address;
}

// Types 2 and 8 carry 24-bit addresses, 1 and 9 carry 16-bit ones. 40 bytes from 0xFFF0 end at
// 0x10017, so that image needs the wider pair although its start fits in 16 bits.
INSTANTIATE_TEST_SUITE_P(Images, SampleImage,
                         testing::Values(ImageCase{0x10000, 8192, 2, 8},  // main firmware
                                         ImageCase{0x0000, 3072, 1, 9},   // sensor
                                         ImageCase{0xFFF0, 40, 2, 8},     // crosses 64 KiB
                                         ImageCase{0x0000, 33, 1, 9}),    // a short last record
                         [](const testing::TestParamInfo<ImageCase>& info) {
                             // Names must be unique and alphanumeric; the first case becomes
                             // 8192BytesAt65536.
                             return std::to_string(info.param.size) + "BytesAt" +
                                    std::to_string(info.param.address);
                         });

TEST(WizardDemo, RunsOnItsOwnFolderAndLeavesNothing) {
    WizardTest t;
    t.WriteSettings();
    const std::string userSettings = ReadSetting(t.IniPath(), "SourceName", "FileName2", "");
    ASSERT_TRUE(t.Start({"--demo"}));
    const DemoSession* demo = t.App().Demo();
    ASSERT_NE(demo, nullptr);
    // Kept as a copy because the path is still needed after Stop.
    const std::string folder = demo->Folder();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(std::string(std::getenv("HALVANE_PORT_DIR")), folder + "/ports");
    EXPECT_EQ(std::string(std::getenv("HALVANE_HISTORY")), folder + "/history.jsonl");
    EXPECT_EQ(t.Frame().GetTitle(), "QZ305 - Halvane demo");

    auto& list = t.Control<wxListBox>(IDC_PORT_LIST);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetString(0), "COM3");
    t.Click(IDC_START);
    ASSERT_EQ(t.View().Step(), STEP_SELECT_FILES) << t.View().Message()->GetLabel();
    EXPECT_TRUE(t.Control<wxCheckBox>(IDC_CHECK_MAIN).GetValue());
    EXPECT_TRUE(t.Control<wxCheckBox>(IDC_CHECK_INT).GetValue());
    for (int id : {IDC_PATH_MAIN, IDC_PATH_INT}) {
        const std::string path = t.Control<wxStaticText>(id).GetLabelText().utf8_string();
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(path.rfind(folder + "/", 0), 0u) << path;
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }

    t.Stop();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(std::string(std::getenv("HALVANE_PORT_DIR")), t.Ports().Path());
    EXPECT_EQ(std::string(std::getenv("HALVANE_HISTORY")), t.HistoryPath());
    EXPECT_EQ(ReadSetting(t.IniPath(), "SourceName", "FileName2", ""), userSettings);
    std::ifstream config(WizardApp::ConfigFilePath());
    const std::string recent((std::istreambuf_iterator<char>(config)), {});
    EXPECT_EQ(recent.find(folder), std::string::npos) << recent;
}

}  // namespace
}  // namespace halvane::test
