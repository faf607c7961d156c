/*
 * Checks how BlockDevices::rootOnCrypt reads lsblk's JSON and decides whether the root file system
 * rests on an encrypted volume. Input that is empty, malformed or of another shape must give
 * false, as must a tree nested too deeply.
 */
#include "platform/linux/BlockDevices.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(BlockDevices, TellsWhetherTheRootSitsOnAnEncryptedVolume) {
    // The trees are inverted: a device's children are what it sits on. In the second case "/" is
    // on an lvm volume whose child is a crypt device, so the answer is true; in the third the
    // crypt device carries /home alone, so it is false.
    const std::pair<const char*, bool> cases[] = {
        // The file system on the encrypted volume itself.
        {R"({"blockdevices":[{"type":"crypt","mountpoints":["/"],"children":[
             {"type":"part","mountpoints":[null],"children":[{"type":"disk","mountpoints":[null]}]}]},
           {"type":"part","mountpoints":["/boot"],"children":[{"type":"disk","mountpoints":[null]}]}]})",
         true},
        // Volumes of a group on an encrypted partition.
        {R"({"blockdevices":[{"type":"lvm","mountpoints":["/"],"children":[{"type":"crypt",
             "mountpoints":[null],"children":[{"type":"part","mountpoints":[null]}]}]}]})",
         true},
        // Only the home folder is encrypted.
        {R"({"blockdevices":[{"type":"part","mountpoints":["/"],"children":[{"type":"disk"}]},
           {"type":"crypt","mountpoints":["/home"],"children":[{"type":"part"}]}]})",
         false},
        // Several mount points, the older single "mountpoint".
        {R"({"blockdevices":[{"type":"crypt","mountpoints":["/var","/"]}]})", true},
        {R"({"blockdevices":[{"type":"crypt","mountpoint":"/"}]})", true},
        {R"({"blockdevices":[{"type":"part","mountpoints":["/"]}]})", false},
        {R"({"blockdevices":[]})", false},
        {"", false},
        {"garbage", false},
        {R"({"blockdevices":{"type":"crypt"}})", false},
        {R"([{"type":"crypt","mountpoints":["/"]}])", false},
    };
    for (const auto& [json, encrypted] : cases)
        EXPECT_EQ(BlockDevices::rootOnCrypt(json), encrypted) << json;
}

TEST(BlockDevices, ADeepTreeIsNotLsblks) {
    // The text is well-formed JSON with a crypt device 10,001 levels below the root's device, and
    // closes each bracket it opens. False therefore comes from the depth, not from a syntax error
    // or a missing crypt device.
    std::string deep = R"({"blockdevices":[{"type":"part","mountpoints":["/"],"children":[)";
    for (int i = 0; i < 10000; ++i)
        deep += R"({"type":"part","children":[)";
    deep += R"({"type":"crypt"})";
    for (int i = 0; i < 10000; ++i)
        deep += "]}";
    deep += "]}]}";
    EXPECT_FALSE(BlockDevices::rootOnCrypt(deep));
}

} // namespace
} // namespace orvanta
