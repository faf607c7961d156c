#include "Orvanta_Host/setup/SetupModel.h"

#include "OrvantaHostCore/environment/Settings.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Step = SetupModel::Step;
using LocalNetwork = SetupModel::LocalNetwork;

// Installed, with every fact but those the case sets false.
SetupModel doneModel(MemorySettings& settings) {
    settings.setBoolean(SetupKeys::localNetworkAllowed, true);
    SetupModel model(settings, true);
    model.setScreenRecording(true);
    model.setAccessibility(true);
    model.setLoginEnabled(true);
    model.setRestartReady(true);
    model.setPairedDevices(1);
    return model;
}

TEST(SetupModel, TheStoredChoicesComeFromTheSettings) {
    MemorySettings settings;
    settings.setBoolean("asked-screenRecording", true);
    settings.setBoolean("asked-accessibility", false);
    settings.setBoolean("localNetworkAllowed", true);
    settings.setBoolean("restartDecided", true);
    const SetupModel model(settings, true);
    EXPECT_EQ(model.asked(), std::set<HostPermission>{HostPermission::screenRecording});
    EXPECT_EQ(model.localNetwork(), LocalNetwork::allowed);
    EXPECT_TRUE(model.restartDecided());

    const SetupModel fresh(MemorySettings{}, true);
    EXPECT_TRUE(fresh.asked().empty());
    EXPECT_EQ(fresh.localNetwork(), LocalNetwork::notYet);
    EXPECT_FALSE(fresh.restartDecided());
}

TEST(SetupModel, OutsideTheInstallFoldersSetupIsNeverComplete) {
    MemorySettings settings;
    SetupModel installed = doneModel(settings);
    EXPECT_TRUE(installed.complete());
    EXPECT_EQ(installed.steps().front(), Step::screenRecording);

    SetupModel loose(settings, false);
    loose.setScreenRecording(true);
    loose.setAccessibility(true);
    loose.setLoginEnabled(true);
    loose.setRestartReady(true);
    loose.setPairedDevices(1);
    EXPECT_EQ(loose.steps().size(), 7u);
    EXPECT_EQ(loose.current(), Step::applications);
    EXPECT_FALSE(loose.complete());
}

TEST(SetupModel, OnlyARealChangeIsReported) {
    MemorySettings settings;
    SetupModel model = doneModel(settings);
    int changes = 0;
    model.onChange = [&] { ++changes; };
    model.setPairedDevices(1);
    model.addAsked(HostPermission::accessibility);
    model.addAsked(HostPermission::accessibility);
    EXPECT_EQ(changes, 1);
    // The last device removed opens the step again.
    model.setPairedDevices(0);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(model.current(), Step::firstDevice);
}

TEST(SetupTexts, EachRowSaysWhereItsStepStands) {
    MemorySettings settings;
    SetupModel model = doneModel(settings);
    model.setScreenRecording(false);
    model.setPairedDevices(2);
    const std::string bundle = "/usr/bin/orvanta-host";
    // The current step has its hint, later open steps "Not yet", done ones their done text.
    model.setLoginEnabled(false);
    EXPECT_EQ(SetupTexts::stepStatus(Step::screenRecording, model, bundle),
              "Lets your devices see this Mac's screen");
    EXPECT_EQ(SetupTexts::stepStatus(Step::startAtLogin, model, bundle), "Not yet");
    EXPECT_EQ(SetupTexts::symbol(Step::startAtLogin, model), "circle");
    EXPECT_EQ(SetupTexts::stepStatus(Step::accessibility, model, bundle), "Allowed");
    EXPECT_EQ(SetupTexts::stepStatus(Step::firstDevice, model, bundle), "2 devices");
    model.setPairedDevices(1);
    EXPECT_EQ(SetupTexts::stepStatus(Step::firstDevice, model, bundle), "1 device");
    EXPECT_EQ(SetupTexts::symbol(Step::firstDevice, model), "checkmark.circle.fill");

    // A running check says so, done or not.
    model.setLocalNetwork(LocalNetwork::checking);
    EXPECT_EQ(SetupTexts::stepStatus(Step::localNetwork, model, bundle), "Checking…");
    EXPECT_EQ(SetupTexts::symbol(Step::localNetwork, model), "progress");

    // A decided restart is done, with its own sign.
    model.setRestartReady(false);
    model.setRestartDecided(true);
    EXPECT_EQ(SetupTexts::stepStatus(Step::restart, model, bundle),
              "After this Mac restarts, someone logs in at it");
    EXPECT_EQ(SetupTexts::symbol(Step::restart, model), "minus.circle");
    model.setRestartReady(true);
    EXPECT_EQ(SetupTexts::stepStatus(Step::restart, model, bundle), "Comes back by itself");
    EXPECT_EQ(SetupTexts::symbol(Step::restart, model), "checkmark.circle.fill");
}

TEST(SetupTexts, TheButtonFollowsWhatWasAskedBefore) {
    MemorySettings settings;
    SetupModel model(settings, false);
    const std::string bundle = "/home/owner/src/build/orvanta-host";
    EXPECT_EQ(SetupTexts::buttonLabel(Step::applications, model, bundle), "Show in Finder");
    EXPECT_EQ(SetupTexts::hint(Step::applications, model, bundle),
              "Drag Orvanta Host into Applications, then open it from there.");
    const std::string moved = "/private/var/folders/x/AppTranslocation/1/orvanta-host";
    EXPECT_EQ(SetupTexts::buttonLabel(Step::applications, model, moved), std::nullopt);
    EXPECT_EQ(SetupTexts::hint(Step::applications, model, moved),
              "Open the Orvanta Host disk image (or your Downloads folder) and drag Orvanta "
              "Host into Applications.");

    EXPECT_EQ(SetupTexts::buttonLabel(Step::screenRecording, model, bundle), "Allow…");
    model.addAsked(HostPermission::screenRecording);
    EXPECT_EQ(SetupTexts::buttonLabel(Step::screenRecording, model, bundle),
              "Open System Settings…");
    EXPECT_EQ(SetupTexts::buttonLabel(Step::accessibility, model, bundle), "Allow…");

    EXPECT_EQ(SetupTexts::buttonLabel(Step::localNetwork, model, bundle), "Allow…");
    EXPECT_EQ(SetupTexts::hint(Step::localNetwork, model, bundle),
              "Lets your iPhone and iPad find this Mac");
    model.setLocalNetwork(LocalNetwork::denied);
    EXPECT_EQ(SetupTexts::buttonLabel(Step::localNetwork, model, bundle), "Open System Settings…");
    EXPECT_EQ(SetupTexts::hint(Step::localNetwork, model, bundle), "Turned off for Orvanta Host");

    EXPECT_EQ(SetupTexts::buttonLabel(Step::startAtLogin, model, bundle), "Turn On");
    model.setLoginNeedsApproval(true);
    EXPECT_EQ(SetupTexts::buttonLabel(Step::startAtLogin, model, bundle), "Open System Settings…");
    EXPECT_EQ(SetupTexts::buttonLabel(Step::restart, model, bundle), "Choose…");
    EXPECT_EQ(SetupTexts::buttonLabel(Step::firstDevice, model, bundle), "Show Code…");
}

TEST(SetupTexts, TheReadySentence) {
    struct Case {
        std::optional<std::string> name;
        bool builtIn;
        std::string sentence;
    };
    const std::vector<Case> cases{
        {"Studio", false, "Studio is ready. You can disconnect its display."},
        {"Ann's Laptop", true, "Ann's Laptop is ready."},
        {std::nullopt, true, "This Mac is ready."},
        {"", false, "This Mac is ready. You can disconnect its display."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetupTexts::readyMessage(c.name, c.builtIn), c.sentence);
}

TEST(RestartTexts, FileVaultDecidesTheSecondWay) {
    EXPECT_EQ(RestartTexts::autoLoginTitle(true), "Or turn FileVault off and automatic login on");
    EXPECT_EQ(RestartTexts::autoLoginButton(true), "Open FileVault Settings…");
    EXPECT_EQ(RestartTexts::autoLoginURL(true),
              "x-apple.systempreferences:com.apple.preference.security?FileVault");
    EXPECT_EQ(RestartTexts::autoLoginTitle(false), "Or turn automatic login on");
    EXPECT_EQ(RestartTexts::autoLoginButton(false), "Open Users & Groups…");
    EXPECT_EQ(RestartTexts::autoLoginURL(false),
              "x-apple.systempreferences:com.apple.Users-Groups-Settings.extension");
}

} // namespace
} // namespace orvanta
