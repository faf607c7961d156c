#include "Orvanta_Host/about/AboutPanel.h"

#include "Orvanta_Host/testing/GuiTestApp.h"
#include "Orvanta_Host/windows/AppResources.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>

namespace orvanta {
namespace {

TEST(AboutPanel, CreditsNameEveryEntry) {
    const auto acknowledgements =
        Acknowledgements::parse("### A\nx\n## In Orvanta Host\n### B\ny\n");
    EXPECT_EQ(AboutPanel::credits(acknowledgements), "Acknowledgements\n\nA\n\nx\n\n\nB\n\ny");
    EXPECT_EQ(AboutPanel::credits(Acknowledgements()), "Acknowledgements\n\n");
}

TEST(AboutPanel, ShowsTheBuildAndTheCreditsMadeOnce) {
    test::guiApp();
    int reads = 0;
    AboutPanel panel("42, 3f2a91c-dirty <main>", [&] {
        ++reads;
        return Acknowledgements::parse("### Qt\nLGPL-3\n");
    });
    EXPECT_EQ(panel.window(), nullptr);
    panel.show();
    QDialog* made = panel.window();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->windowTitle(), "About Orvanta Host");
    const auto* version = made->findChild<QLabel*>(QStringLiteral("version"));
    EXPECT_EQ(version->text(), "Version 42, 3f2a91c-dirty <main>");
    EXPECT_EQ(version->textFormat(), Qt::PlainText);
    EXPECT_EQ(made->findChild<QPlainTextEdit*>()->toPlainText(),
              "Acknowledgements\n\nQt\n\nLGPL-3");
    test::saveShot(*made, "about");

    made->close();
    panel.show();
    EXPECT_EQ(panel.window(), made);
    EXPECT_TRUE(made->isVisible());
    EXPECT_EQ(reads, 1);
}

TEST(AboutPanel, TheProgramCarriesItsAcknowledgements) {
    const auto acknowledgements = AppResources::acknowledgements();
    std::vector<std::string> names;
    for (const auto& entry : acknowledgements.entries()) {
        names.push_back(entry.name);
        EXPECT_NE(entry.text, "") << entry.name;
    }
    const std::vector<std::string> expected = {"OpenSSL",   "ICU",         "nlohmann_json", "Qt",
                                               "GStreamer", "libnice",     "x265",          "x264",
                                               "Opus",      "libavcodec",  "libyuv",        "QCoro",
                                               "Avahi",     "libqrencode", "GoogleTest"};
    EXPECT_EQ(names, expected);
    // The shared module's own libraries are the ones a device app shows too.
    std::vector<std::string> shared;
    for (const auto& entry : acknowledgements.entries(false))
        shared.push_back(entry.name);
    EXPECT_EQ(shared, (std::vector<std::string>{"OpenSSL", "ICU", "nlohmann_json"}));
}

} // namespace
} // namespace orvanta
