/*
 * Checks the form without a window: it takes up the stored choices, passes each edit on to the
 * CoverSettings it shares with the fixture, and returns the text the field should hold. The
 * settings sit on a memory store, so a test can preset stored text before making the form and read
 * the result back afterwards.
 */
#include "Orvanta_Host/covers/CoverMessageForm.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

struct Fixture {
    Fixture() {
        // The callback holds this, so a fixture must stay where it was made; a copy would go on
        // counting in the old object.
        observation = settings->observe([this] { ++announced; });
    }

    std::shared_ptr<CoverSettings::MemoryStore> store =
        std::make_shared<CoverSettings::MemoryStore>();
    // Must be declared after store, which it is built from: members are initialised in order of
    // declaration.
    std::shared_ptr<CoverSettings> settings = std::make_shared<CoverSettings>(store);
    int announced = 0;
    CoverSettings::Observation observation;
};

TEST(CoverMessageForm, OpensWithTheStoredChoices) {
    Fixture empty;
    CoverMessageForm fresh(empty.settings);
    EXPECT_EQ(fresh.message(), "");
    EXPECT_TRUE(fresh.highlights());
    EXPECT_EQ(fresh.counter(), "0/80");

    Fixture stored;
    stored.store->setText(CoverSettings::messageKey, " Back\tat 3 ");
    stored.store->setText(CoverSettings::highlightsKey, "false");
    CoverMessageForm form(stored.settings);
    EXPECT_EQ(form.message(), "Back at 3");
    EXPECT_FALSE(form.highlights());
}

TEST(CoverMessageForm, FieldKeepsWhatWasTypedWhileTheSettingsKeepItClean) {
    Fixture f;
    CoverMessageForm form(f.settings);
    EXPECT_EQ(form.edit("  Back at  "), "  Back at  ");
    EXPECT_EQ(f.settings->message(), "Back at");
    // The counter follows the field, not the settings: 2 + 7 + 2 = 11 characters with the outer
    // blanks, while the stored message has 7.
    EXPECT_EQ(form.counter(), "11/80");
}

TEST(CoverMessageForm, CountsAndCutsCharactersNotCodeUnits) {
    Fixture f;
    CoverMessageForm form(f.settings);
    // "e" and a combining accent, a thumb with a skin tone, a flag: one character each.
    const QString accented = QString::fromUtf8("e\u0301");
    const QString thumb = QString::fromUtf8("👍🏽");
    const QString flag = QString::fromUtf8("🇳🇴");
    form.edit(accented + thumb + flag + " ok");
    // Three composed characters and the three of " ok" make 6, though the text is longer in UTF-16
    // code units.
    EXPECT_EQ(form.counter(), "6/80");

    // 43 thumbs of four code units and 42 accented letters of two make 85 characters in 256 units,
    // so a cut counted in units would keep far fewer than 80 characters.
    QString long85;
    for (int i = 0; i < 85; ++i)
        long85 += i % 2 ? accented : thumb;
    const QString kept = form.edit(long85);
    EXPECT_EQ(CoverMessageForm::characters(kept), 80);
    EXPECT_TRUE(long85.startsWith(kept));
    EXPECT_EQ(form.counter(), "80/80");
}

TEST(CoverMessageForm, EveryEditAndToggleIsWrittenAndAnnouncedOnce) {
    Fixture f;
    CoverMessageForm form(f.settings);
    form.edit("W");
    form.edit("Wo");
    form.setHighlights(false);
    // Two edits and one toggle; making the form announces nothing.
    EXPECT_EQ(f.announced, 3);
    EXPECT_EQ(f.settings->message(), "Wo");
    EXPECT_FALSE(f.settings->highlights());
}

} // namespace
} // namespace orvanta
