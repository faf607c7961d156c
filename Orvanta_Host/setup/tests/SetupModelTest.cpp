/*
 * Pins down how SetupModel turns stored choices and reported facts into steps, and the exact words
 * that SetupTexts and RestartTexts give for them. Most model cases start either from doneModel(),
 * where every step is done and the case takes facts away, or from a copy that isn't installed.
 * Settings live in memory, so no case sees another's choices. The texts are compared whole, so a
 * changed wording fails here and has to be changed in both places.
 */
#include "Orvanta_Host/setup/SetupModel.h"

#include "OrvantaHostCore/environment/Settings.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Step = SetupModel::Step;
using LocalNetwork = SetupModel::LocalNetwork;

// Installed, with every fact but those the case sets false.
SetupModel doneModel(MemorySettings& settings) {
    // Stored before the model is made, because Local Network access is read from the settings at
    // construction; the other facts have setters below.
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
    // The keys are spelled out here instead of taken from SetupKeys: renaming one would lose the
    // choices owners have already stored, and this case would fail.
    settings.setBoolean("asked-screenRecording", true);
    // A key that is present but false must count as not asked, so the set below holds
    // screenRecording alone.
    settings.setBoolean("asked-accessibility", false);
    settings.setBoolean("localNetworkAllowed", true);
    settings.setBoolean("restartDecided", true);
    const SetupModel model(settings, true);
    EXPECT_EQ(model.asked(), std::set<HostPermission>{HostPermission::screenRecording});
    EXPECT_EQ(model.localNetwork(), LocalNetwork::allowed);
    EXPECT_TRUE(model.restartDecided());

    // The temporary settings are gone after this line, so the checks below rely on the constructor
    // having read what it needs. Missing keys mean nothing asked, no check made and no decision.
    const SetupModel fresh(MemorySettings{}, true);
    EXPECT_TRUE(fresh.asked().empty());
    EXPECT_EQ(fresh.localNetwork(), LocalNetwork::notYet);
    EXPECT_FALSE(fresh.restartDecided());
}

// Compares two models with the same facts, one installed and one not, so that only the install
// flag can explain the difference.
TEST(SetupModel, OutsideTheInstallFoldersSetupIsNeverComplete) {
    MemorySettings settings;
    SetupModel installed = doneModel(settings);
    EXPECT_TRUE(installed.complete());
    // An installed copy shows its first step done.
    EXPECT_EQ(installed.steps().front(), Step::applications);
    EXPECT_TRUE(installed.done().contains(Step::applications));
    EXPECT_EQ(SetupTexts::stepStatus(Step::applications, installed, "/usr/bin/orvanta-host"),
              "Installed");
    EXPECT_EQ(SetupTexts::symbol(Step::applications, installed), "checkmark.circle.fill");

    // Uses the same settings, in which doneModel() has left localNetworkAllowed true. With the
    // other facts set as well, applications is the single open step, and that alone keeps setup
    // from being complete.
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

// Matters because each report makes the window rebuild its whole content: a status that repeats
// known facts must not cause one.
TEST(SetupModel, OnlyARealChangeIsReported) {
    MemorySettings settings;
    SetupModel model = doneModel(settings);
    int changes = 0;
    // Attached after doneModel(), so the setters used there are not counted.
    model.onChange = [&] { ++changes; };
    // One device was already set, so the count stays 0. The first addAsked() makes it 1 and the
    // second, for the same permission, leaves it there.
    model.setPairedDevices(1);
    model.addAsked(HostPermission::accessibility);
    model.addAsked(HostPermission::accessibility);
    EXPECT_EQ(changes, 1);
    // The last device removed opens the step again.
    model.setPairedDevices(0);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(model.current(), Step::firstDevice);
}

// Screen recording is switched off, which makes it the first open step and therefore the current
// one. The remaining facts are then varied around it, and status and symbol are read for each row.
TEST(SetupTexts, EachRowSaysWhereItsStepStands) {
    MemorySettings settings;
    SetupModel model = doneModel(settings);
    model.setScreenRecording(false);
    // Two and then one device, to cover both the plural and the singular text.
    model.setPairedDevices(2);
    const std::string bundle = "/usr/bin/orvanta-host";
    // The current step has its hint, later open steps "Not yet", done ones their done text.
    model.setLoginEnabled(false);
    EXPECT_EQ(SetupTexts::stepStatus(Step::screenRecording, model, bundle),
              "Lets your devices see this computer's screen");
    EXPECT_EQ(SetupTexts::stepStatus(Step::startAtLogin, model, bundle), "Not yet");
    EXPECT_EQ(SetupTexts::symbol(Step::startAtLogin, model), "circle");
    EXPECT_EQ(SetupTexts::stepStatus(Step::accessibility, model, bundle), "Allowed");
    EXPECT_EQ(SetupTexts::stepStatus(Step::firstDevice, model, bundle), "2 devices");
    model.setPairedDevices(1);
    EXPECT_EQ(SetupTexts::stepStatus(Step::firstDevice, model, bundle), "1 device");
    EXPECT_EQ(SetupTexts::symbol(Step::firstDevice, model), "checkmark.circle.fill");

    // A running check says so, done or not.
    model.setLocalNetwork(LocalNetwork::checking);
    // Access was stored as allowed, yet the running check takes precedence in both the text and
    // the symbol.
    EXPECT_EQ(SetupTexts::stepStatus(Step::localNetwork, model, bundle), "Checking…");
    EXPECT_EQ(SetupTexts::symbol(Step::localNetwork, model), "progress");

    // A decided restart is done, with its own sign.
    model.setRestartReady(false);
    model.setRestartDecided(true);
    EXPECT_EQ(SetupTexts::stepStatus(Step::restart, model, bundle),
              "After this computer restarts, someone logs in at it");
    EXPECT_EQ(SetupTexts::symbol(Step::restart, model), "minus.circle");
    model.setRestartReady(true);
    EXPECT_EQ(SetupTexts::stepStatus(Step::restart, model, bundle), "Comes back by itself");
    EXPECT_EQ(SetupTexts::symbol(Step::restart, model), "checkmark.circle.fill");
}

// Asks for the labels of steps that are not current: buttonLabel() answers for any step, and it is
// the view that shows a button on the current row alone.
TEST(SetupTexts, TheButtonFollowsWhatWasAskedBefore) {
    MemorySettings settings;
    SetupModel model(settings, false);
    // Only the privacy page opens here. That is enough for the permission steps to offer their
    // settings once the permission has been asked for.
    model.opensSettings = [](SettingsPage page) { return page == SettingsPage::privacy; };
    model.revealsFiles = true;
    const std::string bundle = "/home/owner/src/build/orvanta-host";
    const std::string install = "Install it with scripts/install in its source folder (in "
                                "~/.local), then start Orvanta Host from the applications menu.";
    EXPECT_EQ(SetupTexts::buttonLabel(Step::applications, model, bundle), "Show in File Manager");
    EXPECT_EQ(SetupTexts::hint(Step::applications, model, bundle), install);
    // Asked to show the folder, nothing did: the hint says so, and where it is.
    model.setNothingOpened(true);
    EXPECT_EQ(SetupTexts::hint(Step::applications, model, bundle),
              "Nothing here opened its folder, /home/owner/src/build. " + install);
    // Files can still be revealed here, so it is the path alone that takes the button away.
    const std::string moved = "/private/var/folders/x/AppTranslocation/1/orvanta-host";
    EXPECT_EQ(SetupTexts::buttonLabel(Step::applications, model, moved), std::nullopt);

    EXPECT_EQ(SetupTexts::buttonLabel(Step::screenRecording, model, bundle), "Allow…");
    // Asking for one permission must not change the other's button: accessibility still says
    // Allow… below.
    model.addAsked(HostPermission::screenRecording);
    EXPECT_EQ(SetupTexts::buttonLabel(Step::screenRecording, model, bundle), "Open Settings…");
    EXPECT_EQ(SetupTexts::buttonLabel(Step::accessibility, model, bundle), "Allow…");

    EXPECT_EQ(SetupTexts::buttonLabel(Step::localNetwork, model, bundle), "Allow…");
    EXPECT_EQ(SetupTexts::hint(Step::localNetwork, model, bundle),
              "Lets your devices find this computer");
    // Before any answer the step offers a check. After a refusal there is no button, and the hint
    // names what the owner has to change.
    model.setLocalNetwork(LocalNetwork::denied);
    EXPECT_EQ(SetupTexts::buttonLabel(Step::localNetwork, model, bundle), std::nullopt);
    EXPECT_EQ(SetupTexts::hint(Step::localNetwork, model, bundle),
              "Turned off for Orvanta Host — let mDNS (UDP port 5353) through the firewall");

    EXPECT_EQ(SetupTexts::buttonLabel(Step::startAtLogin, model, bundle), "Turn On");
    EXPECT_EQ(SetupTexts::hint(Step::startAtLogin, model, bundle),
              "Opens by itself after you log in");
    // A copy on a data folder of its own never turns it on: no button, and the step says why.
    model.loginOffered = false;
    EXPECT_EQ(SetupTexts::buttonLabel(Step::startAtLogin, model, bundle), std::nullopt);
    EXPECT_EQ(SetupTexts::hint(Step::startAtLogin, model, bundle),
              "Not for a copy on a data folder of its own (--data-folder): start the usual one "
              "to turn it on");
    // Set back to true, so that the missing button below comes from the approval and not from the
    // data folder.
    model.loginOffered = true;
    model.setLoginNeedsApproval(true);
    EXPECT_EQ(SetupTexts::buttonLabel(Step::startAtLogin, model, bundle), std::nullopt);
    EXPECT_EQ(SetupTexts::buttonLabel(Step::restart, model, bundle), "Choose…");
    EXPECT_EQ(SetupTexts::buttonLabel(Step::firstDevice, model, bundle), "Show Code…");
}

// The model is left as constructed, with neither opensSettings nor revealsFiles set, so the case
// also fixes what those defaults lead to.
TEST(SetupTexts, WhatNothingHereOpensIsWrittenOutInsteadOfOffered) {
    MemorySettings settings;
    SetupModel model(settings, false);
    const std::string bundle = "/home/owner/src/build/orvanta-host";
    // No xdg-open: the folder can't be shown, and the hint says where to install.
    EXPECT_EQ(SetupTexts::buttonLabel(Step::applications, model, bundle), std::nullopt);
    // A permission asked once, with no settings program for it: its steps, no button.
    model.addAsked(HostPermission::screenRecording);
    model.addAsked(HostPermission::accessibility);
    for (const auto step : {Step::screenRecording, Step::accessibility})
        EXPECT_EQ(SetupTexts::buttonLabel(step, model, bundle), std::nullopt);
    EXPECT_EQ(SetupTexts::hint(Step::screenRecording, model, bundle),
              "Log in to an X11 session, then start Orvanta Host again");
    EXPECT_EQ(SetupTexts::hint(Step::accessibility, model, bundle),
              "Turn on the desktop's accessibility support, then start Orvanta Host again");
}

// The sentence about the display needs both a display that isn't built in and a screen that can
// lock. Studio with false, true gets it; the laptop fails the first condition and the last row the
// second.
TEST(SetupTexts, TheReadySentence) {
    struct Case {
        std::optional<std::string> name;
        bool builtIn;
        bool canLock;
        std::string sentence;
    };
    // A name that is missing and one that is empty must read the same, as "This computer".
    const std::vector<Case> cases{
        {"Studio", false, true, "Studio is ready. You can disconnect its display."},
        {"Ann's Laptop", true, true, "Ann's Laptop is ready."},
        {std::nullopt, true, true, "This computer is ready."},
        {"", false, true, "This computer is ready. You can disconnect its display."},
        // Unlocked after every session: its display must stay where someone can see that.
        {"Studio", false, false, "Studio is ready."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetupTexts::readyMessage(c.name, c.builtIn, c.canLock), c.sentence);
}

// Covers all four pairs of the two flags. Unlocking counts only where the screen can lock, so the
// last two rows expect the same sentence whatever unlockOffered says.
TEST(RestartTexts, AutomaticLoginPromisesOnlyTheLockAndUnlockThisDesktopKeeps) {
    struct Case {
        bool canLock;
        bool unlockOffered;
        std::string comesBack;
    };
    const Case cases[] = {
        {true, true,
         "It always comes back by itself and locks its screen at once; a paired device unlocks "
         "it."},
        {true, false, "It always comes back by itself and locks its screen at once."},
        {false, true, "It always comes back by itself, and nothing here can lock its screen."},
        {false, false, "It always comes back by itself, and nothing here can lock its screen."},
    };
    // The warning about the disk is added to every row, as it holds whichever way the screen
    // behaves. The flags are printed on failure, to show which row it was.
    for (const auto& c : cases)
        EXPECT_EQ(RestartTexts::autoLoginText(c.canLock, c.unlockOffered),
                  c.comesBack + " Its disk opens without a passphrase, so anyone who takes this "
                                "computer can read it.")
            << c.canLock << c.unlockOffered;
}

// The first argument says whether the disk is encrypted, the second whether a program here opens
// the login settings.
TEST(RestartTexts, AnEncryptedDiskOrNoLoginSettingsGetTheirStepsWrittenOut) {
    EXPECT_EQ(RestartTexts::autoLoginTitle(true),
              "Or unlock the disk by itself and turn automatic login on");
    EXPECT_EQ(RestartTexts::autoLoginTitle(false), "Or turn automatic login on");
    const std::string where = " in the login manager's settings (GDM: /etc/gdm3/daemon.conf, "
                              "LightDM: /etc/lightdm/lightdm.conf, SDDM: /etc/sddm.conf.d).";
    const std::string unlock = "Let the disk unlock by itself at start (a key in /etc/crypttab, "
                               "or the TPM with systemd-cryptenroll), then turn on automatic login";
    // Encrypted, with settings that open: the unlocking still has to be done by hand, but the list
    // of files gives way to a full stop, since the button leads there.
    EXPECT_EQ(RestartTexts::autoLoginSteps(true, true), unlock + ".");
    EXPECT_EQ(RestartTexts::autoLoginSteps(true, false), unlock + where);
    // The one pair with nothing to write out. The empty text matters, because the restart sheet
    // leaves out its steps label for it.
    EXPECT_EQ(RestartTexts::autoLoginSteps(false, true), "");
    EXPECT_EQ(RestartTexts::autoLoginSteps(false, false),
              "Turn on automatic login for your account" + where);
}

} // namespace
} // namespace orvanta
