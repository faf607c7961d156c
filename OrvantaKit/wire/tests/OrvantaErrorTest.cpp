/*
 * Checks how an error compares with another and which texts it gives. The text form names the
 * payload, the printed form drops that name, and the description is a sentence that several cases
 * may share. Payload errors come from static functions, while plain cases can be built straight
 * from the enum.
 */
#include "OrvantaKit/wire/OrvantaError.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using ErrorCase = OrvantaError::Case;

TEST(OrvantaError, EqualityComparesCaseAndPayload) {
    EXPECT_NE(OrvantaError::messageTooLarge(5), OrvantaError::messageTooLarge(6));
    EXPECT_NE(OrvantaError::keychain(-25300), OrvantaError::keychain(-25308));
    EXPECT_EQ(OrvantaError::keychain(-25300), OrvantaError::keychain(-25300));
    EXPECT_NE(OrvantaError(ErrorCase::deviceListInvalid), OrvantaError(ErrorCase::deviceListRolledBack));
    // Both carry 1, so only the case can tell them apart.
    EXPECT_NE(OrvantaError::hevcEncoderFailed(1), OrvantaError::hevcDecodeFailed(1));
}

TEST(OrvantaError, TextForm) {
    EXPECT_EQ(OrvantaError::malformedMessage().textForm(), "malformedMessage");
    EXPECT_EQ(OrvantaError::messageTooLarge(1048577).textForm(), "messageTooLarge(bytes: 1048577)");
    EXPECT_EQ(OrvantaError::keychain(-25308).textForm(), "keychain(status: -25308)");
    // String payloads are quoted in the text form, while numbers stand bare.
    EXPECT_EQ(OrvantaError::unknownMessage("Hello").textForm(), "unknownMessage(type: \"Hello\")");
    EXPECT_EQ(OrvantaError::dataChannelUnavailable("frames").textForm(),
              "dataChannelUnavailable(label: \"frames\")");
    // what() gives a C string, so STREQ compares the characters rather than the pointers.
    EXPECT_STREQ(OrvantaError::keychain(-1).what(), "keychain(status: -1)");
}

TEST(OrvantaError, PrintedFormLeavesTheLabelOut) {
    EXPECT_EQ(OrvantaError::hevcEncoderFailed(-16).printedForm(), "hevcEncoderFailed(-16)");
    // A zero payload is still printed, not treated as absent.
    EXPECT_EQ(OrvantaError::hevcDecodeFailed(0).printedForm(), "hevcDecodeFailed(0)");
    EXPECT_EQ(OrvantaError::dataChannelUnavailable("frames").printedForm(),
              "dataChannelUnavailable(\"frames\")");
    // With no payload there is no label to drop, so this equals the text form.
    EXPECT_EQ(OrvantaError::malformedMessage().printedForm(), "malformedMessage");
}

// The closing loop casts each number from 0 up to updateCheckWaitsForIdle, so a case declared
// after that one would go unchecked until the bound is moved.
TEST(OrvantaError, Descriptions) {
    // Two different cases share one sentence here, and the byte count does not show in it.
    EXPECT_EQ(OrvantaError::messageTooLarge(5).description(),
              OrvantaError::malformedMessage().description());
    EXPECT_EQ(OrvantaError::unknownMessage("x").description(),
              "The other device sent something this version can't read. Update Orvanta on both "
              "devices.");
    EXPECT_EQ(OrvantaError(ErrorCase::deviceListFull).description(),
              "This Mac already has 50 devices. Remove one on the Mac first.");
    EXPECT_EQ(OrvantaError(ErrorCase::deviceListInvalid).description(),
              OrvantaError(ErrorCase::deviceListRolledBack).description());
    EXPECT_EQ(OrvantaError(ErrorCase::notAPairingCode).description(), "That's not an Orvanta code.");
    EXPECT_EQ(OrvantaError(ErrorCase::identityKeyUnreadable).description(),
              OrvantaError::keychain(0).description());
    // Every case has a text of its own or a shared one; none is empty.
    for (int c = 0; c <= static_cast<int>(ErrorCase::updateCheckWaitsForIdle); ++c)
        EXPECT_FALSE(OrvantaError(static_cast<ErrorCase>(c)).description().empty()) << c;
}

} // namespace
} // namespace orvanta
