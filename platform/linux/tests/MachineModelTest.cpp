/*
 * Checks how MachineModel::kindFrom goes through a list of files in order and answers with the
 * first Mac kind that one of them names. Missing files and unknown models are passed over, and a
 * list without a match gives nothing.
 */
#include "platform/linux/MachineModel.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orvanta {
namespace {

class MachineModelTest : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name, const std::string& content) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("machine-model-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

TEST_F(MachineModelTest, ReadsTheFirstSourceThatNamesAKind) {
    // The firmware's name ends in a line feed, the device tree's in a zero byte.
    const auto pc = file("product_name", "Standard PC (Q35 + ICH9, 2009)\n");
    const auto dmi = file("dmi", "MacBookPro16,1\n");
    // The length is given because a plain literal would end at the zero byte: 19 characters, the
    // zero and 4 of junk make 24. Reading must stop at the zero.
    const auto tree = file("model", std::string("Mac mini (M2, 2023)\0junk", 24));
    const auto missing = folder / "missing";
    // Both files name a kind; the earlier one wins, so the laptop hides the mini.
    EXPECT_EQ(MachineModel::kindFrom({dmi, tree}), MacKind::Case::laptop);
    EXPECT_EQ(MachineModel::kindFrom({missing, pc, tree}), MacKind::Case::mini);
    EXPECT_EQ(MachineModel::kindFrom({missing, pc}), std::nullopt);
    EXPECT_EQ(MachineModel::kindFrom({}), std::nullopt);
}

} // namespace
} // namespace orvanta
