#pragma once

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/ColorTables.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/LoginWindow.h"
#include "platform/sim/SimPasteboard.h"
#include "platform/sim/SimScene.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

class SimStream;

// The simulated desktop: displays (with the virtual displays the host makes), apps and their
// windows, Spaces and their hot keys, the lock screen, the cursor, an input sink that records
// every posted event, and a capture that draws each display's picture (a moving pattern under a
// row of blocks carrying a frame counter and the time, see FrameMark) and plays a tone. It stands
// in for the system wherever no display server is at hand, and tests drive it to play the system's
// part. It behaves consistently: a posted mouse event moves the cursor, an opened app comes to the
// front, a re-moded display takes its new size.
//
// Time comes from its binder (`bind`): `now` in seconds and `after`, which runs work later on
// the main thread; the desktop knows no scheduler. Work asked for before binding waits for it.
// Changes and timed work happen on the main thread; reads may come from any thread: one lock
// guards the whole state. Held by shared pointer; timed work holds it weakly.
class SimDesktop final : public DisplayServer,
                         public Spaces,
                         public SessionLock,
                         public EventSink,
                         public Workspace,
                         public WindowServer,
                         public CaptureService,
                         public Accessibility,
                         public ColorTables,
                         public LoginWindow,
                         public std::enable_shared_from_this<SimDesktop> {
public:
    struct Timing {
        std::function<double()> now;
        // Must never run the work before it returns.
        std::function<void(double seconds, std::function<void()> work)> after;
        // Runs work soon on the main thread; callable from any thread. Without it, changes
        // made through the accessibility interface off the main thread must not be timed.
        std::function<void(std::function<void()> work)> post{};
    };

    static std::shared_ptr<SimDesktop> make(SimScene scene = SimScene::standard());
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

    void bind(Timing timing);
    // The services of this desktop by role, all this object but the pasteboard.
    Desktop services();
    // The general pasteboard, which tests copy onto.
    const std::shared_ptr<SimPasteboard>& pasteboard() const { return pasteboard_; }

    // DisplayServer
    std::optional<std::vector<DisplayID>> onlineDisplays() const override;
    std::optional<DisplayFacts> display(DisplayID id) const override;
    DisplayID mainDisplay() const override;
    bool virtualDisplaysPresent() const override;
    VirtualDisplaySupport virtualDisplaySupport() const override;
    std::optional<DisplayID>
    makeVirtualDisplay(const VirtualDisplayDescriptor& descriptor) override;
    bool applyVirtualSettings(DisplayID id, const VirtualDisplaySettings& settings) override;
    void releaseVirtualDisplay(DisplayID id) override;

    // Spaces
    bool spacesReadable() const override;
    std::optional<DisplaySpaces> displaySpaces(DisplayID display) const override;
    std::optional<std::vector<std::uint64_t>> windowSpaces(WindowNumber window) const override;
    std::optional<bool> hotKeyEnabled(const std::string& id) const override;

    // SessionLock
    bool isLocked() const override;
    bool lock() override;
    void wake() override;

    // EventSink. Input is delivered as it is posted: nothing waits in a queue, and what is held
    // is let go by the events posted for it.
    void post(const InputEvent& event) override;
    void releaseEverything() override {}
    void releaseKeys() override {}
    void dropQueued(std::function<void()> settled) override { settled(); }
    std::optional<Point> pointerLocation() const override;
    std::uint64_t modifierFlags() const override;
    double doubleClickInterval() const override;
    std::optional<KeyRepeat> keyRepeat() const override;
    std::optional<CursorImage> cursorImage() const override;

    // Workspace
    std::vector<RunningApp> runningApps() const override;
    std::optional<Pid> frontmostApp() const override;
    std::optional<Image> appIcon(Pid pid) const override;
    std::optional<std::size_t> accessibleWindowCount(Pid pid) const override;
    void unhide(Pid pid) override;
    void open(Pid pid, std::function<void(std::optional<std::string> error)> done) override;

    // WindowServer
    std::optional<std::vector<ServerWindow>> windowList(bool onScreenOnly) const override;

    // CaptureService. Streams draw and play on the binder's timer, at most 60 pictures a second.
    bool recordingAllowed() const override;
    std::variant<std::vector<ShareableDisplay>, std::string> shareableDisplays() override;
    std::variant<std::shared_ptr<CaptureStream>, std::string>
    makeStream(DisplayID display, const CaptureConfiguration& configuration,
               std::weak_ptr<CaptureOutput> output, CaptureQueue screenQueue,
               CaptureQueue soundQueue) override;
    // ColorTables: every online display has a table of 256 entries, its profile's ramp until
    // something else is written.
    std::size_t capacity(DisplayID display) const override;
    std::optional<ColorTable> read(DisplayID display) const override;
    bool write(DisplayID display, const ColorTable& table) override;
    void restoreProfiles() override;

    // Accessibility
    AXElement application(Pid pid, double timeout) override;
    AXRead read(AXElement element, const std::string& attribute) override;
    AXRead readParameterized(AXElement element, const std::string& attribute,
                             const AXValue& parameter) override;
    int write(AXElement element, const std::string& attribute, const AXValue& value) override;
    int perform(AXElement element, const std::string& action) override;
    AXElement systemWide(double timeout) override;
    // The front element whose frame holds the point, else the front window on screen there.
    AXRead elementAtPosition(Point point) override;
    std::optional<Pid> owner(AXElement element) override;
    bool windowNumbersKnown() const override;
    int windowNumber(AXElement window, WindowNumber& number) override;
    std::optional<std::function<void()>> observeWindows(Pid pid, WindowNotice notice) override;
    std::function<void()> observeApps(AppNotice launched, AppNotice activated) override;
    // The element of a window, whether or not it is there.
    static AXElement windowElement(Pid pid, WindowNumber number);
    // The accessibility element of a `SimElement`, whether or not it is there.
    static AXElement elementOf(Pid pid, std::uint32_t number);

    // LoginWindow: the lock screen on the main display, while locked.
    std::optional<Pid> loginWindowProcess() const override;
    LockScreenSearch::Tree tree(Rect screen) const override;
    LockScreenSearch::UnderPoint elementAt(Point point) const override;
    bool passwordFieldHasFocus() const override;
    void pressLeftArrow() override;
    bool type(const SecretText& text) override;
    std::function<void()> observeLock(std::function<void(bool locked)> handler) override;

    // The login window's process id while the lock screen shows.
    static constexpr Pid loginWindowPid = 88;

    // What tests and the scene set, and what they read back.

    // The whole state as it stands.
    SimScene scene() const;
    std::vector<SimDisplay> displays() const;
    // Adds a display, or replaces the one with its id.
    void putDisplay(SimDisplay display);
    void setOnline(DisplayID id, bool online);
    void setAsleep(DisplayID id, bool asleep);
    void setMirrored(DisplayID id, bool mirrored);
    void scriptVirtualDisplays(SimVirtualScript script);
    // The virtual displays made and not yet gone, in the order they were made.
    std::vector<SimDisplay> virtualDisplays() const;

    // Adds an app, or replaces the one with its pid.
    void putApp(SimApp app);
    void removeApp(Pid pid);
    void setFront(std::optional<Pid> pid);
    // Puts a window in front of all others, or replaces the one with its number in place.
    void putWindow(SimWindow window);
    void removeWindow(WindowNumber number);
    void setWindowListReadable(bool readable);
    // One window as it stands; none when it is gone.
    std::optional<SimWindow> window(WindowNumber number) const;
    // Changes a window's frame as its user would (dragging it), with the notices that follow.
    void moveWindow(WindowNumber number, Rect bounds);
    void setWindowNumbersKnown(bool known);
    // How often an app's icon was asked for.
    std::size_t iconReads() const;

    void setSpacesReadable(bool readable);
    void setHotKey(const std::string& id, std::optional<bool> enabled);
    // Shows another of the display's Spaces, as the user would from Mission Control.
    void showSpace(DisplayID display, std::uint64_t space);

    // Keeps the lock and the colour tables in `file` from now on, so they outlive this process
    // as the system's would; what the file already holds wins over the scene. A file that
    // cannot be read is started afresh.
    void keepStateIn(std::filesystem::path file);

    void setLocked(bool locked);
    void setLockScreen(SimLockScreen lockScreen);
    // How many texts reached the lock screen's field, and how many reached no field at all.
    std::size_t textsTyped() const;
    // From a lock request until the lock screen shows; none: it never does.
    void scriptLock(std::optional<double> after);
    std::size_t lockRequests() const;
    std::size_t wakes() const;

    // Switching it off stops every running stream with an error, as the system does.
    void setScreenRecording(bool allowed);
    void failCaptureStarts(int count);
    void setStill(DisplayID id, bool still);
    void setCapturable(DisplayID id, bool capturable);
    void setSilent(bool silent);
    // Every running stream of that display gets a sample with this status and no picture.
    void sendFrameStatus(DisplayID id, int status);
    // Every running stream stops with this error.
    void stopCaptures(const std::string& error);
    std::size_t runningCaptures() const;
    // A display whose table cannot be read, or refuses what is written.
    void scriptColorTable(DisplayID display, bool readable, bool writable);
    std::size_t profileRestores() const;

    // Adds an element in front of the others, or replaces the one with its number in place.
    // Typing (text, Return, Delete) posted into the input stream or to the focused element's
    // app goes into the focused element while the screen is unlocked; a click into a text
    // element focuses it and brings its app to the front.
    void putElement(SimElement element);
    // One element as it stands; none when it is gone.
    std::optional<SimElement> simElement(std::uint32_t number) const;
    void setFocus(std::optional<std::uint32_t> number);

    void setCursor(Point location);
    // The cursor's picture; it starts as a 16 × 16 pt arrow kept at twice that in pixels, its
    // tip the hot spot.
    void setCursorImage(std::optional<CursorImage> image);
    static CursorImage arrowCursor();
    // Every event posted, in order.
    std::vector<InputEvent> posted() const;
    void clearPosted();
    // The modifier flags the system holds, as if a key of the Mac's own keyboard were down; a
    // posted flags change to the input stream sets them too.
    void setModifierFlags(std::uint64_t flags);
    void setDoubleClickInterval(double seconds);
    // None: keys do not repeat.
    void setKeyRepeat(std::optional<KeyRepeat> repeat);

private:
    friend class SimStream;
    explicit SimDesktop(SimScene scene);

    // Runs the work on the main thread after `seconds`, holding the desktop weakly; called with
    // the lock held.
    void later(double seconds, std::function<void(SimDesktop&)> work);
    // The lock changed: the lock screen starts afresh and the change is announced; called with
    // the lock held.
    void lockChangedLocked();
    // The lock screen's elements in walk order; called with the lock held.
    std::vector<LockScreenSearch::Element> lockScreenElementsLocked() const;
    void lockScreenClickLocked(Point point);
    // A click outside the lock screen: a text element under it takes the keyboard. Called with
    // the lock held.
    void focusClickLocked(Point point);
    // A key typed into the focused element, when it takes it. Called with the lock held.
    void typeLocked(const InputEvent& event);
    SimElement* findElement(std::uint32_t number);
    // The focused element, when it and its app are there.
    SimElement* focusedLocked();
    // Writes the state file, when there is one; called with the lock held.
    void saveStateLocked() const;
    SimDisplay* findDisplay(DisplayID id);
    const SimDisplay* findDisplay(DisplayID id) const;
    const SimApp* findApp(Pid pid) const;
    SimApp* findApp(Pid pid);
    DisplayFacts factsOf(const SimDisplay& display) const;
    DisplayID mainLocked() const;
    // Made and not yet released.
    bool isMade(DisplayID id) const;
    void landMode(DisplayID id, VirtualDisplayMode mode, bool hiDPI);
    // As `later`, from any thread; called with the lock held.
    void laterFromAnyThread(double seconds, std::function<void(SimDesktop&)> work);
    SimWindow* findWindow(WindowNumber number);
    // Window notices and app notices are delivered on the main thread, outside the lock;
    // called with the lock held.
    void noticeWindow(const SimWindow& window, const std::string& notice);
    void noticeApp(Pid pid, bool launched);
    void bringForward(SimWindow& window);
    void setFullScreenLocked(WindowNumber number, bool on);
    // What a menu-bar item, menu or menu item element stands for; called with the lock held.
    struct MenuEntry {
        std::string title;
        std::optional<std::string> commandKey;
        std::optional<std::int64_t> modifiers;
        std::optional<std::string> mark;
        // The window the item brings forward; none for the other items.
        std::optional<WindowNumber> window;
        bool minimizes = false;
    };
    std::vector<std::pair<std::string, std::vector<MenuEntry>>> menusOf(const SimApp& app) const;
    DisplayID displayUnder(Point point) const;
    // A display that goes away leaves its windows on the main display; called with the lock
    // held, once the display is offline.
    void windowsLeave(DisplayID id);
    // Control with Left or Right Arrow, down in the input stream: the display under the pointer
    // shows the Space next to its current one, unless the user turned that hot key off. Called
    // with the lock held.
    void spaceKeyLocked(const InputEvent& event);
    // Called with the lock held: the display shows the Space and the windows on its Spaces
    // follow, those of the shown Space on screen, the others off.
    void showSpaceLocked(SimDisplay& display, std::uint64_t space);
    // A Space id no display or window uses yet; called with the lock held.
    std::uint64_t freshSpaceLocked() const;
    // A window that lands on another display joins the Space that display shows, as the
    // system's windows do; called with the lock held.
    void joinSpaceUnder(SimWindow& window);

    mutable std::mutex mutex_;
    SimScene state_;
    std::optional<Timing> timing_;
    std::vector<std::pair<double, std::function<void()>>> waiting_;
    std::vector<DisplayID> virtualOrder_;
    DisplayID nextVirtual_ = 0;
    bool windowListReadable_ = true;
    mutable std::size_t iconReads_ = 0;
    std::size_t lockRequests_ = 0;
    std::size_t wakes_ = 0;
    std::vector<InputEvent> posted_;
    std::vector<std::weak_ptr<SimStream>> streams_;
    std::uint64_t modifierFlags_ = 0;
    // The Mac's defaults.
    double doubleClickInterval_ = 0.5;
    std::optional<KeyRepeat> keyRepeat_ = KeyRepeat{0.375, 0.09};
    std::optional<CursorImage> cursorImage_ = arrowCursor();
    std::map<DisplayID, ColorTable> colorTables_;
    std::map<DisplayID, std::pair<bool, bool>> colorTableScript_; // readable, writable
    std::size_t profileRestores_ = 0;
    std::optional<std::filesystem::path> stateFile_;
    struct WindowObserver {
        Pid pid = 0;
        WindowNotice notice;
    };
    struct AppObserver {
        AppNotice launched;
        AppNotice activated;
    };
    std::uint64_t nextObserver_ = 1;
    std::map<std::uint64_t, WindowObserver> windowObservers_;
    std::map<std::uint64_t, AppObserver> appObservers_;

    bool fieldShown_ = false;
    bool fieldFocused_ = false;
    std::size_t textsTyped_ = 0;
    std::size_t nextLockObserver_ = 0;
    std::map<std::size_t, std::function<void(bool)>> lockObservers_;
    const std::shared_ptr<SimPasteboard> pasteboard_ = std::make_shared<SimPasteboard>();
};

} // namespace orvanta
