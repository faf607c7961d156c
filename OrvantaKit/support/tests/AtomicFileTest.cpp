/*
 * Checks writing a file in one step and making owner-only folders, on real files in a temporary
 * folder made for each test. The tests compare contents and mode bits, and count the folder's
 * entries so that a temporary file left beside the target shows up.
 */
#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/testing/TestFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace orvanta {
namespace {

using testing::modeOf;
using testing::TestFolder;

// A file that can't be opened reads as empty text, so comparing with non-empty text also proves
// the file is there.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Counts direct entries only: a folder with files in it counts as one.
std::size_t entries(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

TEST(AtomicFile, NewFileHasItsModeAndNothingIsLeftBeside) {
    TestFolder folder;
    const auto file = folder / "devices.json";
    writeFileAtomically(file, viewOf("first"), 0600);
    EXPECT_EQ(contents(file), "first");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(AtomicFile, ReplacingTakesTheNewModeNotTheOldFilesMode) {
    TestFolder folder;
    const auto file = folder / "host-state";
    // The first text is the longer one, so bytes left over from it would show after the second
    // write.
    writeFileAtomically(file, viewOf("old contents, longer"), 0644);
    writeFileAtomically(file, viewOf("new"), 0600);
    EXPECT_EQ(contents(file), "new");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(AtomicFile, FailedWriteLeavesTheTargetAndNoTemporaryFile) {
    TestFolder folder;
    // A folder in the target's place makes the final rename fail after everything was written.
    const auto target = folder / "busy";
    std::filesystem::create_directory(target);
    std::ofstream(target / "inside") << "kept";
    EXPECT_THROW(writeFileAtomically(target, viewOf("new"), 0600), std::system_error);
    EXPECT_EQ(contents(target / "inside"), "kept");
    // The one entry is the folder "busy" itself; a second would be a leftover temporary file.
    EXPECT_EQ(entries(folder.path()), 1u);

    // The parent folder is missing here, so the write has nowhere to start.
    EXPECT_THROW(writeFileAtomically(folder / "missing" / "file", viewOf("x"), 0600),
                 std::system_error);
}

TEST(AtomicFile, PrivateFoldersAreMadeOwnerOnlyAtEveryLevel) {
    TestFolder folder;
    const auto deep = folder / "Orvanta Host" / "secrets";
    createPrivateFolders(deep);
    EXPECT_EQ(modeOf(folder / "Orvanta Host"), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);
    createPrivateFolders(deep); // already there: fine

    // A plain file stands where a folder is wanted, first as the last level and then as a parent.
    std::ofstream(folder / "plain") << "x";
    EXPECT_THROW(createPrivateFolders(folder / "plain"), std::system_error);
    EXPECT_THROW(createPrivateFolders(folder / "plain" / "below"), std::system_error);
}

} // namespace
} // namespace orvanta
